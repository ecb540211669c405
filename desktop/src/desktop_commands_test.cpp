#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "commands.h"
#include "tray/tray_test_support.h"

namespace zorvane::desktop {
namespace {

// Every name the page may call on this program. The table holds those whose
// modules are built; it must never hold anything else.
const std::set<std::string> kProgramCommands = {
    "resolved_appearance", "appearance_theme", "set_appearance_theme", "detail_sections",
    "set_detail_section", "sidebar_collapsed", "set_sidebar_collapsed", "sidebar_width",
    "set_sidebar_width", "read_zorvane_json", "write_zorvane_json", "terminate_pid", "path_status",
    "log_event", "hostname", "launch_args", "open_external_url", "open_zorvane_path",
    "request_clipboard_sharing", "clipboard_sharing", "request_accessibility",
    "accessibility_granted", "open_screen_recording_settings", "screen_recording_granted",
    "service_status", "service_start", "service_stop", "service_restart", "startup_link_enabled",
    "set_startup_link",
    "open_kivra_viewer", "kivra_viewer_installed", "agent_cli_start", "agent_cli_cancel",
    "stage_issue_screenshot", "stage_issue_video", "discard_issue_screenshots", "quib_tools",
    "set_quib_tool", "quib_hold_off", "fleet_state", "quib_mcp_command", "probe_file",
    "stage_clipboard_image"};

TEST(CommandTable, HoldsOnlyProgramCommandsEachOnceAndFindsEach) {
  std::set<std::string> seen;
  for (const auto& entry : command_table()) {
    const std::string name(entry.name);
    EXPECT_TRUE(kProgramCommands.count(name)) << name << " is no command of this program";
    EXPECT_TRUE(seen.insert(name).second) << name << " is in the table twice";
    EXPECT_EQ(find_command(name), &entry) << name;
  }
}

struct NameCase {
  const char* label;
  std::string name;
};

class UnknownName : public ::testing::TestWithParam<NameCase> {};

TEST_P(UnknownName, IsNotFound) { EXPECT_EQ(find_command(GetParam().name), nullptr) << GetParam().name; }

INSTANTIATE_TEST_SUITE_P(
    Names, UnknownName,
    ::testing::Values(NameCase{"wrong_case", "Read_zorvane_json"},
                      NameCase{"all_capitals", "HOSTNAME"},
                      NameCase{"trailing_blank", "read_zorvane_json "},
                      NameCase{"leading_blank", " hostname"},
                      NameCase{"trailing_nul", std::string("hostname\0", 9)},
                      NameCase{"prefix", "read_zorvane"}, NameCase{"longer", "hostnames"},
                      NameCase{"one_letter_more", "service_stops"}, NameCase{"empty", ""},
                      NameCase{"too_short", "host"},
                      NameCase{"too_long", "open_screen_recording_settings_"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- arguments nested past the limit -----------------------------------------

class DeepArguments : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/deep-arguments-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    setenv("ZORVANE_DATA_ROOT", root.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZORVANE_DATA_ROOT");
    std::filesystem::remove_all(root);
  }
  Result<std::string> call(const std::string& name, const std::string& args) {
    auto answer = invoke_handler(app, shell::Invocation{name, shell::JsonBody{args}, "main"});
    if (auto* work = std::get_if<shell::BlockingWork>(&answer)) return work->work();
    return std::get<Result<std::string>>(std::move(answer));
  }
  static std::string nest(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  }
  std::filesystem::path root;
  testing::WindowlessApp app;
};

TEST_F(DeepArguments, AreRefusedNamingTheCommandWhateverItTakes) {
  const std::string deep = R"({"path":"deep.json","json":)" + nest(100'000) + "}";
  for (const char* name : {"write_zorvane_json", "hostname", "log_event"}) {
    auto answer = call(name, deep);
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(),
              fmt::format("the arguments of command `{}` nest deeper than 512 levels", name));
  }
  EXPECT_FALSE(std::filesystem::exists(root / "deep.json"));
}

TEST_F(DeepArguments, AValueAtTheLimitIsWrittenInProportionToItsText) {
  // The arguments' object is the first level; the value may nest 511 more.
  auto written = call("write_zorvane_json", R"({"path":"deep.json","json":)" + nest(511) + "}");
  ASSERT_TRUE(written) << written.error();
  const auto size = std::filesystem::file_size(root / "deep.json");
  EXPECT_GT(size, 1022u);
  // Indented, the text grows with the square of its depth: bounded here.
  EXPECT_LT(size, 2'000'000u);
  EXPECT_FALSE(call("write_zorvane_json", R"({"path":"deep.json","json":)" + nest(512) + "}"));
}

TEST_F(DeepArguments, ThePathProbeIsHandedToThePoolForBlockingWork) {
  auto answer = invoke_handler(app, shell::Invocation{"path_status", shell::JsonBody{R"({"path":"/"})"}, "main"});
  auto* work = std::get_if<shell::BlockingWork>(&answer);
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(work->work().value_or("?"), R"("folder")");
  // An argument error answers at once, on the worker.
  auto refused = invoke_handler(app, shell::Invocation{"path_status", shell::JsonBody{"{}"}, "main"});
  ASSERT_TRUE(std::holds_alternative<Result<std::string>>(refused));
  EXPECT_FALSE(std::get<Result<std::string>>(refused));
}

}  // namespace
}  // namespace zorvane::desktop

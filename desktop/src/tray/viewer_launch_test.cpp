/*
 * Checks the path from a configuration file to a running viewer: which host is chosen, the link
 * built from it, where the viewer is looked for, and the process started with that link. Each test
 * that needs files works in a temporary folder, so the host depends on what the test wrote there.
 * The launch tests start a real helper program, which writes what it was given to the file named
 * by ZORVANE_TEST_RECORD; the test waits for that file and reads it back. Launching answers before
 * the child has done its work, so whatever the child does is polled for.
 */
#include "tray/viewer_launch.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zorvane/common/service_hosts.h"
#include "zorvane/testing/files.h"
#include "zorvane/testing/log_capture.h"

namespace zorvane::desktop {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The process id in the lock name keeps test programs that run at the same time from waiting on
// each other's lock.
JsonFileOptions test_lock() {
  JsonFileOptions options;
  options.lock_name = fmt::format("/zorvane-viewer-launch-test-{}", ::getpid());
  return options;
}

void write_config(const fs::path& root, std::string_view text) {
  fs::create_directories(root / "config");
  write_file(root / "config" / "config.json", text);
}

// Waits for an event of another process; the bound only stops a broken test.
template <typename Check>
bool eventually(Check check) {
  // 1000 rounds of 10 ms give the event at least 10 seconds.
  for (int i = 0; i < 1000; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, so that an event during the final sleep still counts.
  return check();
}

struct HostCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  const char* config;  // nullptr: no file at all
  std::string_view host;
};

// GoogleTest prints a parameter through this, so a failure shows the case's name instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const HostCase& c) { return out << c.name; }

class ViewerHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(ViewerHost, ComesFromTheConfiguration) {
  TempDir root;
  if (GetParam().config) write_config(root.path(), GetParam().config);
  EXPECT_EQ(viewer_service_host(root.path(), test_lock()), GetParam().host);
}

// A known host in api_base wins over environment, whatever its scheme, port, path or letter case:
// dev.zorvane.com:5001 with "production" still gives the development host. With an unknown host,
// environment decides, and it must match exactly: "Development" and "dev" both fall back to
// production. The last case lacks its closing brace, so nothing of the file is used, not even the
// readable environment.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewerHost,
    ::testing::Values(
        HostCase{"no_file", nullptr, kProductionHost},
        HostCase{"dev_api_base_http_port",
                 R"({"firebase":{"api_base":"http://dev.zorvane.com:5001/x"},"environment":"production"})",
                 kDevelopmentHost},
        HostCase{"production_in_capitals",
                 R"({"firebase":{"api_base":"https://APP.ZORVANE.COM"},"environment":"development"})",
                 kProductionHost},
        HostCase{"other_host_environment_development",
                 R"({"firebase":{"api_base":"https://elsewhere.example"},"environment":"development"})",
                 kDevelopmentHost},
        HostCase{"environment_capitalised", R"({"environment":"Development"})", kProductionHost},
        HostCase{"environment_dev", R"({"environment":"dev"})", kProductionHost},
        HostCase{"invalid_json_with_development", R"({"environment":"development")",
                 kProductionHost}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ViewerLaunch, LinkIsTheKivraPageOfTheHost) {
  EXPECT_EQ(viewer_link(kProductionHost), "https://app.zorvane.com/kivra");
}

TEST(ViewerLaunch, UnreadableConfigurationLogsNothingOfItsOwn) {
  TempDir root;
  write_config(root.path(), "{ not json");
  testing::CapturedLog log;
  EXPECT_EQ(viewer_service_host(root.path(), test_lock()), kProductionHost);
  // Lines logged by the JSON reader are allowed; only the tail of kViewerLaunchTarget must not
  // appear.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("::viewer_launch]"), std::string::npos) << line;
  }
}

TEST(ViewerLaunch, FindsOnlyARegularFileBesideTheProgram) {
  TempDir folder;
  const auto program = folder.path() / "zorvane-desktop";
  const auto viewer = folder.path() / "zorvane-kivra-viewer";
  EXPECT_FALSE(kivra_viewer_path_beside(program).has_value()) << "nothing there";
  EXPECT_FALSE(kivra_viewer_path_beside(std::nullopt).has_value()) << "no program path";

  fs::create_directory(viewer);
  EXPECT_FALSE(kivra_viewer_path_beside(program).has_value()) << "a folder is no viewer";
  fs::remove(viewer);

  // The lookup checks the file's type and not its content or permissions, so any text will do.
  write_file(folder.path() / "real-viewer", "#!");
  fs::create_symlink(folder.path() / "real-viewer", viewer);
  // The answer is the link's own path, not the path of the file it leads to.
  EXPECT_EQ(kivra_viewer_path_beside(program), viewer) << "a link to a file counts";
  fs::remove(folder.path() / "real-viewer");
  EXPECT_FALSE(kivra_viewer_path_beside(program).has_value()) << "a dangling link does not";
}

TEST(ViewerLaunch, NoViewerBesideTheTestProgram) {
  // The test binary's folder holds no viewer, so the real lookup answers
  // nothing and the launch says so before starting anything.
  EXPECT_FALSE(kivra_viewer_present());
  TempDir root;
  // The link is built and checked before the viewer is, so getting this error also shows that the
  // production link passed.
  auto started = launch_kivra_viewer_from(root.path(), std::nullopt, test_lock());
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "zorvane kivra is not installed");
}

TEST(ViewerLaunch, StartsTheViewerWithTheOneLinkNullStreamsAndNoTerminal) {
  TempDir root;
  write_config(root.path(), R"({"environment":"development"})");
  const auto record = root.path() / "record.json";
  // Set before the launch, because the child gets its environment when it starts.
  testing::ScopedEnv env("ZORVANE_TEST_RECORD", record.string());

  auto started = launch_kivra_viewer_from(root.path(), fs::path(ZORVANE_TEST_RECORD_ARGS), test_lock());
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_GT(*started, 0);

  ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
  auto seen = nlohmann::json::parse(read_file(record));
  EXPECT_EQ(seen["args"], nlohmann::json::array({"https://dev.zorvane.com/kivra"}));
  EXPECT_EQ(seen["null_streams"], nlohmann::json::array({true, true, true}));
  EXPECT_EQ(seen["session_leader"], true) << "no terminal of this program";

  // The waiting thread reaps the ended viewer: no zombie stays behind.
  const auto proc = fs::path("/proc") / std::to_string(*started);
  // A process that ended but was not waited for keeps its /proc entry, so the entry going away
  // proves the reaping.
  EXPECT_TRUE(eventually([&] { return !fs::exists(proc); }));
}

TEST(ViewerLaunch, EachLaunchStartsAProcessOfItsOwn) {
  TempDir root;
  const auto record = root.path() / "record.json";
  testing::ScopedEnv env("ZORVANE_TEST_RECORD", record.string());
  auto first = launch_kivra_viewer_from(root.path(), fs::path(ZORVANE_TEST_RECORD_ARGS), test_lock());
  auto second = launch_kivra_viewer_from(root.path(), fs::path(ZORVANE_TEST_RECORD_ARGS), test_lock());
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
  // Both viewers write the same record, but with no configuration both get the production link, so
  // it does not matter whose record is read.
  EXPECT_EQ(nlohmann::json::parse(read_file(record))["args"],
            nlohmann::json::array({"https://app.zorvane.com/kivra"}));
}

TEST(ViewerLaunch, AViewerThatCannotRunIsReported) {
  TempDir root;
  const auto viewer = root.path() / "zorvane-kivra-viewer";
  write_file(viewer, "not a program");  // no execute permission
  auto started = launch_kivra_viewer_from(root.path(), viewer, test_lock());
  ASSERT_FALSE(started.ok());
  // The rest of the message is the system's own error text, so only the fixed beginning is
  // compared.
  EXPECT_TRUE(started.error().starts_with("could not start zorvane kivra: ")) << started.error();
}

}  // namespace
}  // namespace zorvane::desktop

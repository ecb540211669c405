#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "commands.h"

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
    "service_status", "service_start", "service_stop", "startup_link_enabled", "set_startup_link",
    "open_kivra_viewer", "kivra_viewer_installed", "agent_cli_start", "agent_cli_cancel",
    "stage_issue_screenshot", "stage_issue_video", "discard_issue_screenshots", "quib_tools",
    "set_quib_tool", "quib_hold_off", "fleet_state", "quib_mcp_command"};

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
                      NameCase{"not_on_this_host", "service_restart"}, NameCase{"empty", ""},
                      NameCase{"too_short", "host"},
                      NameCase{"too_long", "open_screen_recording_settings_"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zorvane::desktop

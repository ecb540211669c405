/*
 * Checks the permission table in three steps: its shape and size, the verdict on single calls, and
 * the label globs underneath. The calls run against the table built from the real host constants,
 * so a changed host or command list shows up here. Refused calls must also carry the exact refusal
 * text, with the command as the table spells it.
 */
#include "zorvane/viewer_config/command_permissions.h"

#include <gtest/gtest.h>

#include "zorvane/common/service_hosts.h"

namespace zorvane::viewer::config {
namespace {

// Built on first use and shared by the tests, which is sound because the table is const and
// check_command does not alter it.
const CommandPermissions& table() {
  static const CommandPermissions made = viewer_command_permissions(kProductionHost, kDevelopmentHost);
  return made;
}

// Counts the grants by kind, so that adding or dropping a command in any of the lists fails here
// until the totals are changed too.
TEST(CommandPermissions, TableHoldsTheTwoGrantSets) {
  std::size_t local = 0, remote = 0, both = 0, remote_only = 0;
  for (const auto& [command, grants] : table().grants) {
    bool has_local = false, has_remote = false;
    for (const auto& g : grants) {
      (g.local ? local : remote)++;
      (g.local ? has_local : has_remote) = true;
      // With no web view patterns, a grant can be met through the window label alone.
      EXPECT_TRUE(g.web_view_patterns.empty());
      const std::vector<std::string> windows =
          g.local ? std::vector<std::string>{"main"} : std::vector<std::string>{"main", "kivra-*"};
      EXPECT_EQ(g.window_patterns, windows);
    }
    // Each bool adds 0 or 1, so these count commands, while local and remote count grants.
    both += has_local && has_remote;
    remote_only += !has_local && has_remote;
    if (has_local && has_remote) {
      EXPECT_TRUE(grants.front().local) << command;
    }
  }
  // 88 local-only and 4 shared commands give 92 local grants; 9 remote commands on two hosts give
  // 18. The 5 remote-only commands bring the 92 names to 97.
  EXPECT_EQ(table().grants.size(), 97u);
  EXPECT_EQ(local, 92u);
  EXPECT_EQ(remote, 18u);
  EXPECT_EQ(both, 4u);
  EXPECT_EQ(remote_only, 5u);
  EXPECT_TRUE(table().denied.empty());
  // A remote-only command has no local grant in front, so index 0 is production and index 1
  // development.
  const auto& close = table().grants.at("window:close");
  EXPECT_EQ(close[0].url_pattern, "https://app.zorvane.com/*");
  EXPECT_EQ(close[1].url_pattern, "https://dev.zorvane.com/*");
}

struct CallCase {
  const char* name;
  const char* command;
  bool local;
  const char* url;
  const char* window;
  bool allowed;
};
// GoogleTest prints a parameter through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const CallCase& c) { return out << c.name; }

class CheckCommand : public ::testing::TestWithParam<CallCase> {};

TEST_P(CheckCommand, AllowsOnlyWhatTheTableGrants) {
  const auto& c = GetParam();
  // One label serves as both window and web view, as in the check that viewer_context installs.
  auto checked = check_command(table(), c.command, CallingPage{c.local, c.url, c.window, c.window});
  EXPECT_EQ(checked.ok(), c.allowed);
  if (!c.allowed) {
    EXPECT_EQ(checked.error(), fmt::format("Command {} not allowed by ACL", c.command));
  }
}

// Carries a path, a query and a fragment, so each allowed case that uses it also shows that these
// do not affect the match.
constexpr const char* kPage = "https://app.zorvane.com/kivra/s1/m1?x=1#f";
// Passed for completeness: with the local flag set, the verdict does not depend on this address.
constexpr const char* kLocal = "zorvane://localhost/index.html";

// Most refusals change one thing about a call that would pass: the label's case or dash, the
// scheme, port, user or host, or the command. The last case fails because a local grant names
// "main" alone, although product pages may make the same call in that window.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckCommand,
    ::testing::Values(
        CallCase{"product_page_closes_main", "window:close", false, kPage, "main", true},
        CallCase{"product_page_drags_session", "window:start_dragging", false, kPage, "kivra-a/b:c", true},
        CallCase{"development_page_themes", "window:set_theme", false, "https://dev.zorvane.com/", "kivra-x", true},
        CallCase{"start_page_listens", "event:listen", false, "https://app.zorvane.com/kivra", "main", true},
        CallCase{"capital_prefix", "window:close", false, kPage, "Kivra-x", false},
        CallCase{"no_dash", "window:close", false, kPage, "kivrax", false},
        CallCase{"other_label", "window:minimize", false, kPage, "settings", false},
        CallCase{"sign_in_page", "window:close", false, "https://accounts.google.com/signin", "main", false},
        CallCase{"sign_in_listens", "event:listen", false, "https://accounts.google.com/", "kivra-a/b", false},
        CallCase{"product_over_http", "window:close", false, "http://app.zorvane.com/", "main", false},
        CallCase{"product_other_port", "window:close", false, "https://app.zorvane.com:8443/", "main", false},
        CallCase{"product_with_user", "window:close", false, "https://u@app.zorvane.com/", "main", false},
        CallCase{"product_sub_domain", "window:close", false, "https://x.app.zorvane.com/", "main", false},
        CallCase{"product_resizes", "window:set_size", false, kPage, "main", false},
        CallCase{"product_maximizes_directly", "window:maximize", false, kPage, "main", false},
        CallCase{"product_opens_window", "webview:create_webview_window", false, kPage, "main", false},
        CallCase{"product_reads_title", "window:title", false, kPage, "main", false},
        CallCase{"product_writes_log", "log:log", false, kPage, "main", false},
        CallCase{"unknown_command", "nothing:here", false, kPage, "main", false},
        CallCase{"local_toggles_like_a_drag_region", "window:internal_toggle_maximize", true, kLocal, "main", true},
        CallCase{"local_asks_maximized", "window:is_maximized", true, kLocal, "main", true},
        CallCase{"local_reads_title", "window:title", true, kLocal, "main", true},
        CallCase{"local_cannot_close", "window:close", true, kLocal, "main", false},
        CallCase{"local_cannot_drag", "window:start_dragging", true, kLocal, "main", false},
        CallCase{"local_in_session_window", "window:is_maximized", true, kLocal, "kivra-a/b", false}));

// Has no print operator, so the test adds pattern and label to its failure message.
struct GlobCase {
  const char* pattern;
  const char* label;
  bool matches;
};
class LabelPattern : public ::testing::TestWithParam<GlobCase> {};

TEST_P(LabelPattern, MatchesTheWholeLabel) {
  EXPECT_EQ(label_pattern_matches(GetParam().pattern, GetParam().label), GetParam().matches)
      << GetParam().pattern << " " << GetParam().label;
}

// Covers a pattern without a star, a star that matches nothing, anchoring at both ends, and two
// stars. In "aXbYbZc" the second star has to run past a later "b" to reach the "c"; without that
// "c" the same walk must fail.
INSTANTIATE_TEST_SUITE_P(Cases, LabelPattern,
                         ::testing::Values(GlobCase{"main", "main", true},
                                           GlobCase{"main", "main2", false},
                                           GlobCase{"main", "Main", false},
                                           GlobCase{"kivra-*", "kivra-", true},
                                           GlobCase{"kivra-*", "kivra-a/b:c", true},
                                           GlobCase{"kivra-*", "Kivra-x", false},
                                           GlobCase{"kivra-*", "kivrax", false},
                                           GlobCase{"kivra-*", "xkivra-a", false},
                                           GlobCase{"a*b*c", "aXbYbZc", true},
                                           GlobCase{"a*b*c", "aXbYbZ", false}));

}  // namespace
}  // namespace zorvane::viewer::config

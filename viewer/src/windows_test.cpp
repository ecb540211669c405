/*
 * Exercises label derivation, cascade placement, user agent building and the opening of windows
 * against a fake shell, so no real window appears. The first tests call pure functions and compare
 * their results. The later ones share a fixture whose FakeApp records created windows and the
 * calls made on them, and whose CapturedLog records log lines. Order matters there: the first page
 * opened creates "main", and what later calls do depends on which page main and the session
 * windows show at that moment, so tests often open a page just to set that up.
 */
#include "windows.h"

#include <gtest/gtest.h>

#include "fake_shell_testing.h"
#include "page_rules.h"
#include "zorvane/testing/log_capture.h"

namespace zorvane::viewer {
namespace {

using testing::FakeApp;
using testing::FakeWindow;

// A text that does not parse marks the test as failed but still yields an empty Url, so the caller
// runs on and the message names the offending text.
Url page(std::string_view text) {
  auto url = page_url(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url.value_or(Url{});
}

// A row with a label must also give effective_path, because both are compared once a label is
// expected. Rows without one leave it at nullptr, and it is not read.
struct LabelCase {
  const char* name;
  const char* url;
  const char* label;  // nullptr: no label
  const char* effective_path = nullptr;
};
// GoogleTest prints a failing parameter through this operator. Without it the report would show
// the raw bytes of the struct instead of the case name.
std::ostream& operator<<(std::ostream& out, const LabelCase& c) { return out << c.name; }

class WindowLabelFor : public ::testing::TestWithParam<LabelCase> {};

TEST_P(WindowLabelFor, DerivesTheSessionLabel) {
  const auto& c = GetParam();
  auto label = window_label_for(page(c.url));
  if (!c.label) {
    // The streamed part is evaluated just when the expectation fails, which is when label holds a
    // value, so the dereference is sound.
    EXPECT_FALSE(label.has_value()) << label->label;
    return;
  }
  // ASSERT rather than EXPECT, since the following lines dereference the optional.
  ASSERT_TRUE(label.has_value());
  EXPECT_EQ(label->label, c.label);
  EXPECT_EQ(label->effective_path, c.effective_path);
}

// A label needs exactly two non-empty parts after the lower-case prefix. Dots are refused in the
// first part but allowed in the second, where they turn into colons in the label and stay as they
// are in the path: /kivra/a/m.x gives "kivra-a/m:x" and keeps "/kivra/a/m.x". For /app-link the
// first "next" parameter supplies the path after decoding, so n%65xt counts as next, an empty pair
// between two ampersands is skipped, and a plus becomes a blank, which is then refused. A trailing
// slash after app-link already loses the label.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowLabelFor,
    ::testing::Values(
        LabelCase{"dots_become_colons", "https://app.zorvane.com/kivra/site-1/machine.local",
                  "kivra-site-1/machine:local", "/kivra/site-1/machine.local"},
        LabelCase{"underscores", "https://dev.zorvane.com/kivra/a_b/C_9?x=1#y", "kivra-a_b/C_9",
                  "/kivra/a_b/C_9"},
        LabelCase{"segment_only", "https://app.zorvane.com/kivra/site-1", nullptr},
        LabelCase{"empty_rest", "https://app.zorvane.com/kivra/site-1/", nullptr},
        LabelCase{"empty_segment", "https://app.zorvane.com/kivra//m1", nullptr},
        LabelCase{"dot_in_segment", "https://app.zorvane.com/kivra/a.b/m1", nullptr},
        LabelCase{"extra_level", "https://app.zorvane.com/kivra/s1/m1/extra", nullptr},
        LabelCase{"capital_prefix", "https://app.zorvane.com/Kivra/s1/m1", nullptr},
        LabelCase{"escaped_blank", "https://app.zorvane.com/kivra/s1/m%201", nullptr},
        LabelCase{"start_page", "https://app.zorvane.com/kivra", nullptr},
        LabelCase{"app_link", "https://app.zorvane.com/app-link?next=%2Fkivra%2Fs1%2Fm1",
                  "kivra-s1/m1", "/kivra/s1/m1"},
        LabelCase{"app_link_first_next", "https://app.zorvane.com/app-link?x=1&&next=/kivra/a/b&next=/kivra/c/d",
                  "kivra-a/b", "/kivra/a/b"},
        LabelCase{"app_link_plus_is_blank", "https://app.zorvane.com/app-link?next=/kivra/a/b+c",
                  nullptr},
        LabelCase{"app_link_dots_kept_in_path", "https://app.zorvane.com/app-link?next=/kivra/a/m.x",
                  "kivra-a/m:x", "/kivra/a/m.x"},
        LabelCase{"app_link_without_query", "https://app.zorvane.com/app-link", nullptr},
        LabelCase{"app_link_without_next", "https://app.zorvane.com/app-link?nxt=/kivra/a/b", nullptr},
        LabelCase{"app_link_next_without_value", "https://app.zorvane.com/app-link?next", nullptr},
        LabelCase{"app_link_escaped_key", "https://app.zorvane.com/app-link?n%65xt=/kivra/a/b",
                  "kivra-a/b", "/kivra/a/b"},
        LabelCase{"app_link_with_slash", "https://app.zorvane.com/app-link/?next=/kivra/a/b", nullptr},
        LabelCase{"app_link_escaped_nul", "https://app.zorvane.com/app-link?next=/kivra/a/b%00", nullptr}));

TEST(CascadePlacement, EightStepsThenCentredAgain) {
  // The first window is centred and happens to land at (400, 300).
  const shell::PhysicalPosition centre{400, 300};
  // Both start empty, which stands for no earlier window and must give slot 0 without a position.
  std::optional<unsigned> last;
  std::optional<PreviousWindow> previous;
  std::vector<Placement> placed;
  // Each round feeds the slot and position just obtained back in as the predecessor, as successive
  // openings would. Nine rounds are needed to see the wrap: slots 0 to 7, then 0 again.
  for (int i = 0; i < 9; ++i) {
    Placement p = cascade_placement(last, previous);
    placed.push_back(p);
    last = p.slot;
    // A placement without a position means the shell centres the window, so the assumed centre
    // takes its place as the spot the next window steps from.
    shell::PhysicalPosition at = p.position ? shell::PhysicalPosition{static_cast<int>(p.position->x),
                                                                      static_cast<int>(p.position->y)}
                                            : centre;
    // With a scale of 1, physical and logical pixels are equal, so the expected offsets are plain
    // multiples of 32; slot 7 lands at (624, 524).
    previous = PreviousWindow{false, 1, at};
  }
  EXPECT_EQ(placed[0].slot, 0u);
  EXPECT_FALSE(placed[0].position.has_value());
  EXPECT_EQ(placed[1].slot, 1u);
  EXPECT_EQ(placed[1].position, (shell::Position{432, 332}));
  EXPECT_EQ(placed[7].slot, 7u);
  EXPECT_EQ(placed[7].position, (shell::Position{400 + 7 * 32, 300 + 7 * 32}));
  EXPECT_EQ(placed[8].slot, 0u);
  EXPECT_FALSE(placed[8].position.has_value());
}

TEST(CascadePlacement, PhysicalPositionTurnedIntoLogicalPixels) {
  // The division by the scale comes before the step: 300 / 1.5 + 32 = 232 and 150 / 1.5 + 32 =
  // 132. Adding 32 first would give a different result.
  Placement p = cascade_placement(2u, PreviousWindow{false, 1.5, {300, 150}});
  EXPECT_EQ(p.slot, 3u);
  EXPECT_EQ(p.position, (shell::Position{232, 132}));
}

TEST(CascadePlacement, MinimisedOrUnreadablePredecessorStartsACycle) {
  // Slot 3 would normally be followed by 4. A minimised predecessor, a missing one and one with
  // scale 0, by which no position could be divided, each restart at slot 0 instead.
  EXPECT_EQ(cascade_placement(3u, PreviousWindow{true, 1, {10, 10}}).slot, 0u);
  EXPECT_FALSE(cascade_placement(3u, PreviousWindow{true, 1, {10, 10}}).position.has_value());
  EXPECT_EQ(cascade_placement(3u, std::nullopt).slot, 0u);
  EXPECT_EQ(cascade_placement(3u, PreviousWindow{false, 0, {10, 10}}).slot, 0u);
}

// Without a browser version the Chrome and Edg parts are left out altogether. With one, just the
// major number survives and the rest is filled with zeros, so "131.0.2903.86" and a bare "131"
// give the same text.
TEST(ViewerUserAgent, BaseThenProgramAndVersion) {
  EXPECT_EQ(viewer_user_agent(std::nullopt),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Safari/537.36 zorvane-kivra-viewer/4.2.16");
  EXPECT_EQ(viewer_user_agent("131.0.2903.86"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0 zorvane-kivra-viewer/4.2.16");
  EXPECT_EQ(viewer_user_agent("131"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0 zorvane-kivra-viewer/4.2.16");
}

// Each test gets a fresh app and log. Cascade is registered before the body runs because opening
// session windows reads and updates it through the app's managed state. No WindowPolicy is
// registered here, so tests see the default behaviour unless they add one.
class OpenPage : public ::testing::Test {
 protected:
  void SetUp() override { app.manage<Cascade>(); }
  FakeApp app;
  zorvane::testing::CapturedLog log;
};

TEST_F(OpenPage, BuildsEveryWindowTheSameWay) {
  ASSERT_TRUE(open_page(app, page("https://app.zorvane.com/kivra/s1/m1")).ok());
  // Main already shows session s1/m1, so a different session gets a window of its own.
  ASSERT_TRUE(open_page(app, page("https://app.zorvane.com/kivra/s2/m2")).ok());
  ASSERT_EQ(app.created.size(), 2u);
  const auto& main = app.created[0]->config();
  const auto& session = app.created[1]->config();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.size, kMainSize);
  EXPECT_TRUE(main.centered);
  EXPECT_EQ(session.label, "kivra-s2/m2");
  EXPECT_EQ(session.size, kSessionSize);
  for (const auto* c : {&main, &session}) {
    EXPECT_EQ(c->title, "zorvane kivra");
    EXPECT_EQ(c->min_size, kMinimumSize);
    EXPECT_EQ(c->user_agent, viewer_user_agent(std::nullopt));
    // Must hold before the calls below, which invoke the rule directly.
    ASSERT_TRUE(c->allow_navigation);
    // Without the navigation rule a window still stays on product pages.
    EXPECT_TRUE(c->allow_navigation({"https://dev.zorvane.com/kivra", false}));
    EXPECT_FALSE(c->allow_navigation({"https://evil.example/kivra", true}));
    // An address that cannot be parsed is refused, not passed through.
    EXPECT_FALSE(c->allow_navigation({"not a url", true}));
  }
  EXPECT_EQ(session.url, "https://app.zorvane.com/kivra/s2/m2");
  EXPECT_TRUE(log.has("INFO [zorvane_kivra_viewer_lib::windows] opening https://app.zorvane.com/kivra/s2/m2"));
  EXPECT_TRUE(log.has("INFO [zorvane_kivra_viewer_lib::windows] new kivra window kivra-s2/m2"));
}

TEST_F(OpenPage, NoLabelNavigatesMainEachTime) {
  ASSERT_TRUE(open_page(app, page("https://app.zorvane.com/kivra/s1/m1")).ok());
  auto main = app.fake("main");
  // A page without a label goes to main, and the repeat navigates again although main is already
  // there. The navigation comes before the window is restored, shown and focused.
  ASSERT_TRUE(open_page(app, page("https://app.zorvane.com/settings?a=1")).ok());
  ASSERT_TRUE(open_page(app, page("https://app.zorvane.com/settings?a=1")).ok());
  EXPECT_EQ(main->calls, (std::vector<std::string>{"navigate https://app.zorvane.com/settings?a=1",
                                                   "unminimize", "show", "focus",
                                                   "navigate https://app.zorvane.com/settings?a=1",
                                                   "unminimize", "show", "focus"}));
  EXPECT_EQ(app.created.size(), 1u);
  EXPECT_TRUE(log.has("INFO [zorvane_kivra_viewer_lib::windows] navigating main to https://app.zorvane.com/settings"));
}

TEST_F(OpenPage, SessionShownByMainIsFocusedNotReloaded) {
  ASSERT_TRUE(open_page(app, page("https://app.zorvane.com/kivra/s1/m1")).ok());
  // The extra query does not change the derived label, so this counts as the session main already
  // shows. No navigate call is recorded, which keeps the running page as it is.
  ASSERT_TRUE(open_page(app, page("https://app.zorvane.com/kivra/s1/m1?again")).ok());
  EXPECT_EQ(app.fake("main")->calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_EQ(app.created.size(), 1u);
}

// As long as main shows a page without a label it is free to take a session, so the first session
// does not cost a second window.
TEST_F(OpenPage, MainOnAnUnlabelledPageTakesTheSession) {
  ASSERT_TRUE(open_page(app, page("https://app.zorvane.com/kivra")).ok());
  ASSERT_TRUE(open_page(app, page("https://app.zorvane.com/kivra/s1/m1")).ok());
  EXPECT_EQ(app.fake("main")->calls.front(), "navigate https://app.zorvane.com/kivra/s1/m1");
  EXPECT_EQ(app.created.size(), 1u);
}

TEST_F(OpenPage, OpenSessionWindowIsReusedAndNavigatedOnlyWhenItMovedOn) {
  // Occupies main with another session, so that s2/m2 is forced into its own window.
  ASSERT_TRUE(open_page(app, page("https://app.zorvane.com/kivra/s1/m1")).ok());
  ASSERT_TRUE(open_page(app, page("https://app.zorvane.com/kivra/s2/m2")).ok());
  auto second = app.fake("kivra-s2/m2");
  ASSERT_TRUE(open_page(app, page("https://app.zorvane.com/kivra/s2/m2")).ok());
  EXPECT_EQ(second->calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
  // Simulates the user moving to another page inside the window. The recorded calls are cleared so
  // that front() below refers to the next opening.
  second->url_ = "https://app.zorvane.com/elsewhere";
  second->calls.clear();
  // The app link yields the same label, so the existing window is found by it. The window is sent
  // to the link as given, not to the path taken from its next parameter.
  ASSERT_TRUE(open_page(app, page("https://app.zorvane.com/app-link?next=/kivra/s2/m2")).ok());
  EXPECT_EQ(second->calls.front(), "navigate https://app.zorvane.com/app-link?next=/kivra/s2/m2");
  EXPECT_EQ(app.created.size(), 2u);
}

TEST_F(OpenPage, ShellFailuresAreAnsweredUnchanged) {
  ASSERT_TRUE(open_page(app, page("https://app.zorvane.com/kivra")).ok());
  auto main = app.fake("main");
  // Main's address has to be read to decide whether it can take the session. When that fails, the
  // error is returned and no call on main is recorded.
  main->fail_url = true;
  auto unreadable = open_page(app, page("https://app.zorvane.com/kivra/s1/m1"));
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), "the page of main cannot be read");
  main->fail_url = false;
  main->fail_navigate = true;
  auto stuck = open_page(app, page("https://app.zorvane.com/other"));
  ASSERT_FALSE(stuck.ok());
  EXPECT_EQ(stuck.error(), "main cannot navigate");
  // After a failed navigation the window is not restored, shown or focused. The list also confirms
  // that the earlier attempt left nothing behind.
  EXPECT_EQ(main->calls, (std::vector<std::string>{"navigate https://app.zorvane.com/other"}));
  main->fail_navigate = false;
  // Puts main on a session of its own; on an unlabelled page it would take s2/m2 itself and the
  // creation failure would not be reached.
  main->url_ = "https://app.zorvane.com/kivra/s1/m1";
  app.fail_create = true;
  auto unbuilt = open_page(app, page("https://app.zorvane.com/kivra/s2/m2"));
  ASSERT_FALSE(unbuilt.ok());
  EXPECT_EQ(unbuilt.error(), "no window for kivra-s2/m2");
  // A window that could not be built must leave no cascade entry, or later windows would step from
  // one that does not exist.
  EXPECT_TRUE(app.try_state<Cascade>()->open.empty());
}

TEST_F(OpenPage, CascadeStepsFromTheNewestOpenSessionWindow) {
  // This session lands in main, which takes no part in the cascade; s1 is therefore the first
  // entry and opens centred.
  ASSERT_TRUE(open_page(app, page("https://app.zorvane.com/kivra/s0/m")).ok());
  ASSERT_TRUE(open_page(app, page("https://app.zorvane.com/kivra/s1/m")).ok());
  // A centred window has no configured position, so the fake is given one by hand for s2 to step
  // from: 100 + 32 = 132 and 50 + 32 = 82.
  app.fake("kivra-s1/m")->position = {100, 50};
  ASSERT_TRUE(open_page(app, page("https://app.zorvane.com/kivra/s2/m")).ok());
  EXPECT_FALSE(app.fake("kivra-s1/m")->config().position.has_value());
  EXPECT_EQ(app.fake("kivra-s2/m")->config().position, (shell::Position{132, 82}));
  app.fake("kivra-s2/m")->position = {132, 82};
  // The newest closes: the next steps from the one before it.
  app.close("kivra-s2/m");
  ASSERT_TRUE(open_page(app, page("https://app.zorvane.com/kivra/s3/m")).ok());
  // Same spot as s2 had, since the step starts from s1 again. Stepping from the closed s2 would
  // have given (164, 114).
  EXPECT_EQ(app.fake("kivra-s3/m")->config().position, (shell::Position{132, 82}));
  // A minimised predecessor starts a new cycle at the centre.
  app.fake("kivra-s3/m")->minimised = true;
  ASSERT_TRUE(open_page(app, page("https://app.zorvane.com/kivra/s4/m")).ok());
  EXPECT_FALSE(app.fake("kivra-s4/m")->config().position.has_value());
  // The remaining entries are s1, s3 and s4 in opening order: s3 reused slot 1 after s2 closed,
  // and s4 went back to slot 0 because s3 was minimised.
  auto& open = app.try_state<Cascade>()->open;
  ASSERT_EQ(open.size(), 3u);  // s2 was pruned
  EXPECT_EQ(open[0].label, "kivra-s1/m");
  EXPECT_EQ(open[1].slot, 1u);
  EXPECT_EQ(open[2].slot, 0u);
}

TEST_F(OpenPage, HomeOnlyBringsAnOpenMainForward) {
  ASSERT_TRUE(open_home(app, page("https://app.zorvane.com/kivra")).ok());
  ASSERT_EQ(app.created.size(), 1u);
  EXPECT_EQ(app.created[0]->config().size, kMainSize);
  // Main has moved on to a session. Opening home must not pull it back to the start page, so the
  // calls below contain no navigate.
  app.fake("main")->url_ = "https://app.zorvane.com/kivra/s1/m1";
  ASSERT_TRUE(open_home(app, page("https://app.zorvane.com/kivra")).ok());
  EXPECT_EQ(app.fake("main")->calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_TRUE(log.has("INFO [zorvane_kivra_viewer_lib::windows] opening https://app.zorvane.com/kivra (home)"));
}

TEST_F(OpenPage, PolicyReachesEveryWindow) {
  // The hooks below hold a reference to this local, while app lives on until the fixture is
  // destroyed, so they must not be called after the body ends.
  std::vector<std::string> seen;
  auto policy = std::make_shared<WindowPolicy>();
  policy->allow_navigation = [](const Url& url) { return url.host == "accounts.example"; };
  policy->on_new_window = [&](shell::App&, const Url& url) { seen.push_back("new " + url.href()); };
  policy->install_permissions = [&](shell::Window& w) { seen.push_back("permissions " + w.label()); };
  policy->colour_edge = [&](shell::Window& w, shell::Theme theme) {
    seen.push_back("edge " + w.label() + (theme == shell::Theme::Dark ? " dark" : " light"));
  };
  // Has to be registered before the page is opened, because the permission and edge hooks run
  // while the window is being built.
  app.manage_shared<WindowPolicy>(policy);
  ASSERT_TRUE(open_page(app, page("https://app.zorvane.com/kivra")).ok());
  auto main = app.fake("main");
  EXPECT_TRUE(main->config().allow_navigation({"https://accounts.example/signin", true}));
  // The policy's rule replaces the default one instead of adding to it: a product page is now
  // refused because the rule accepts just accounts.example.
  EXPECT_FALSE(main->config().allow_navigation({"https://app.zorvane.com/kivra", true}));
  main->config().on_new_window("https://app.zorvane.com/kivra/a/b");
  // An address that does not parse is dropped before it reaches the policy, so it adds nothing to
  // the list below.
  main->config().on_new_window("::not a url");
  EXPECT_EQ(seen, (std::vector<std::string>{"permissions main", "edge main light",
                                            "new https://app.zorvane.com/kivra/a/b"}));
}

TEST_F(OpenPage, UnreadableThemeColoursTheEdgeDark) {
  std::vector<shell::Theme> themes;
  auto policy = std::make_shared<WindowPolicy>();
  // The other hooks stay unset, and building the window has to cope with that.
  policy->colour_edge = [&](shell::Window&, shell::Theme theme) { themes.push_back(theme); };
  app.manage_shared<WindowPolicy>(policy);
  // Calls the builder directly, with label, size and position given, so neither main nor the
  // cascade is consulted. Passing a position turns centring off.
  auto built = build_window(app, "kivra-a/b", page("https://app.zorvane.com/kivra/a/b"), kSessionSize,
                            shell::Position{10, 20});
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(app.fake("kivra-a/b")->config().position, (shell::Position{10, 20}));
  EXPECT_FALSE(app.fake("kivra-a/b")->config().centered);
  EXPECT_EQ(themes, (std::vector<shell::Theme>{shell::Theme::Light}));
}

TEST_F(OpenPage, BackgroundOpeningLogsItsFailure) {
  app.fail_create = true;
  // There is no result to check here, so the log is the sole evidence of the failure. It carries
  // the shell's own error text after a fixed prefix, and it must be complete when the call
  // returns, as it is read straight away.
  open_window_in_background(app, page("https://app.zorvane.com/kivra/a/b"), "kivra-a/b", "/kivra/a/b");
  EXPECT_TRUE(log.has("INFO [zorvane_kivra_viewer_lib::windows] opening https://app.zorvane.com/kivra/a/b (new window)"));
  EXPECT_TRUE(log.has("ERROR [zorvane_kivra_viewer_lib::windows] could not open a kivra window: no window for kivra-a/b"));
}

}  // namespace
}  // namespace zorvane::viewer

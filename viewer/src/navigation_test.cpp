/*
 * Exercises the navigation rules at three levels: the yes-or-no answer for a URL, the text handed
 * to a browser, and the full handling of a new-window request. The first two are tables of named
 * cases run through one assertion each. The third uses a fake app with a recording opener and a
 * captured log, so a test can tell a viewer window, a browser call and a warning apart. Session
 * windows appear on another thread, so those tests must poll before they look at the result.
 */
#include "navigation.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "fake_shell_testing.h"
#include "windows.h"
#include "page_rules.h"
#include "zorvane/platform/opener.h"
#include "zorvane/testing/log_capture.h"

namespace zorvane::viewer {
namespace {

using testing::FakeApp;

// A text that does not parse fails the test but does not stop it; the empty Url lets the caller
// carry on.
Url parsed(std::string_view text) {
  auto url = parse_url(text);
  EXPECT_TRUE(url.ok()) << text;
  return url ? *url : Url{};
}

struct NavigationCase {
  const char* name;
  const char* url;
  bool allowed;
};
// GoogleTest prints a parameter through this operator, so a failure shows the case's name instead
// of raw bytes.
std::ostream& operator<<(std::ostream& out, const NavigationCase& c) { return out << c.name; }

class AllowNavigation : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(AllowNavigation, KeepsWindowsOnProductAndSignInPages) {
  EXPECT_EQ(allow_navigation(parsed(GetParam().url)), GetParam().allowed) << GetParam().url;
}

// The refusals come in near misses of an accepted address, each changing one part such as scheme,
// port, user or host. The bare hosted domain fails for want of a label before its dot, and the
// glued name fails because the character before the domain is not a dot. An explicit 443 is
// accepted since parsing drops it, while 8443 stays and refuses the page.
INSTANTIATE_TEST_SUITE_P(
    Cases, AllowNavigation,
    ::testing::Values(
        NavigationCase{"production_page", "https://app.zorvane.com/kivra/s1/m1?x=1#f", true},
        NavigationCase{"development_default_port", "https://dev.zorvane.com:443/settings", true},
        NavigationCase{"product_other_port", "https://app.zorvane.com:8443/kivra", false},
        NavigationCase{"product_over_http", "http://app.zorvane.com/kivra", false},
        NavigationCase{"product_with_user", "https://someone@app.zorvane.com/kivra", false},
        NavigationCase{"sign_in", "https://accounts.google.com/o/oauth2/auth?x=1", true},
        NavigationCase{"sign_in_default_port", "https://accounts.google.com:443/", true},
        NavigationCase{"sign_in_capitals", "https://Accounts.GOOGLE.com/", true},
        NavigationCase{"sign_in_other_port", "https://accounts.google.com:8443/", false},
        NavigationCase{"sign_in_over_http", "http://accounts.google.com/", false},
        NavigationCase{"sign_in_sub_domain", "https://evil.accounts.google.com/", false},
        NavigationCase{"sign_in_name_glued", "https://xaccounts.google.com/", false},
        NavigationCase{"sign_in_with_user", "https://me:pw@accounts.google.com/", false},
        NavigationCase{"hosted_app", "https://zorvane-prod.firebaseapp.com/__/auth/handler", true},
        NavigationCase{"hosted_app_deeper", "https://a.b.firebaseapp.com/", true},
        NavigationCase{"hosted_app_bare_domain", "https://firebaseapp.com/", false},
        NavigationCase{"hosted_app_glued", "https://evilfirebaseapp.com/", false},
        NavigationCase{"hosted_app_with_user", "https://u@x.firebaseapp.com/", false},
        NavigationCase{"hosted_app_port", "https://x.firebaseapp.com:444/", false},
        NavigationCase{"other_site", "https://example.com/", false},
        NavigationCase{"blank", "about:blank", false},
        NavigationCase{"mail", "mailto:someone@example.com", false},
        NavigationCase{"local_file", "file:///etc/passwd", false}));

// One field serves both outcomes, so a case passes only with the exact link or the exact refusal
// text.
struct LinkCase {
  const char* name;
  std::string text;
  std::string expected;  // the link, or the refusal
};
std::ostream& operator<<(std::ostream& out, const LinkCase& c) { return out << c.name; }

class WebLinkForBrowser : public ::testing::TestWithParam<LinkCase> {};

TEST_P(WebLinkForBrowser, TrimsAndRefuses) {
  auto link = web_link_for_browser(GetParam().text);
  EXPECT_EQ(link ? *link : link.error(), GetParam().expected);
}

// The Unicode case has white space of one, two and three bytes, so it covers each length the
// trimming tries. "https:/example.com" lacks the second slash and is refused as non-web before
// control characters are considered. The literal with \x01 is split before "b" because a hex
// escape would otherwise take the b as another digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebLinkForBrowser,
    ::testing::Values(
        LinkCase{"capitals_kept", "https://Example.com/Path?Q=A#B", "https://Example.com/Path?Q=A#B"},
        LinkCase{"scheme_case_free", "HTTP://example.com/", "HTTP://example.com/"},
        LinkCase{"unicode_white_space_trimmed", "\xE2\x80\x83 https://example.com/x\t\xC2\xA0",
                 "https://example.com/x"},
        LinkCase{"mail", "mailto:someone@example.com", "refusing to open a non-web link"},
        LinkCase{"script", "javascript:alert(1)", "refusing to open a non-web link"},
        LinkCase{"file", "file:///etc/passwd", "refusing to open a non-web link"},
        LinkCase{"scheme_only_prefix", "https:/example.com", "refusing to open a non-web link"},
        LinkCase{"control_inside", std::string("https://example.com/a\x01" "b"),
                 "refusing to open a link containing control characters"},
        LinkCase{"c1_control_inside", "https://example.com/a\xC2\x85" "b",
                 "refusing to open a link containing control characters"},
        LinkCase{"line_break_inside", "https://example.com/a\nb",
                 "refusing to open a link containing control characters"}));

// Stands in for the desktop: it opens nothing, and answers with whatever failure the test has set,
// or with success while none is set.
class FakeOpener final : public platform::Opener {
 public:
  std::optional<platform::OpenFailure> open_uri(const std::string& uri) override {
    // Recorded before the answer, so an attempt that fails is still listed.
    opened.push_back(uri);
    return failure;
  }
  std::optional<platform::OpenFailure> open_path(const std::string&) override { return failure; }
  std::optional<platform::OpenFailure> open_in_text_editor(const std::string&) override {
    return failure;
  }
  std::vector<std::string> opened;
  std::optional<platform::OpenFailure> failure;
};

// Cascade must be managed before a window is opened, since wait_for reads it through a pointer it
// does not test. The opener is shared with the app, so the test sees the same list that
// on_new_window fills.
class OnNewWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    app.manage<Cascade>();
    app.manage_shared<platform::Opener>(opener);
  }
  // The session window is opened on a thread of its own, whose last touch
  // of the app is its cascade entry.
  std::shared_ptr<testing::FakeWindow> wait_for(const std::string& label) {
    auto* cascade = app.try_state<Cascade>();
    // Up to 500 rounds of 10 ms give the thread about five seconds; a null result means the label
    // did not turn up in that time.
    for (int i = 0; i < 500; ++i) {
      {
        // The lock is released before the sleep, as the opening thread needs the same mutex to add
        // its entry.
        std::lock_guard lock(cascade->mutex);
        for (const auto& entry : cascade->open) {
          if (entry.label == label) return app.fake(label);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }
  FakeApp app;
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  zorvane::testing::CapturedLog log;
};

TEST_F(OnNewWindow, SessionPageOfAProductOriginOpensItsOwnWindow) {
  // The dot in m.1 becomes a colon in the window label, while the URL the window loads keeps the
  // dot.
  on_new_window(app, parsed("https://dev.zorvane.com/kivra/s1/m.1"));
  auto window = wait_for("kivra-s1/m:1");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->config().url, "https://dev.zorvane.com/kivra/s1/m.1");
  // Looked at after the wait, when the request has taken the window road and the browser must not
  // have been asked as well.
  EXPECT_TRUE(opener->opened.empty());
}

TEST_F(OnNewWindow, SessionShownByMainStillGetsASeparateWindow) {
  // The session is first shown in the main window, so the label lookup below succeeds only if a
  // second window is made.
  ASSERT_TRUE(open_page(app, page_url("https://app.zorvane.com/kivra/s1/m1").value()).ok());
  ASSERT_EQ(app.created.size(), 1u);
  on_new_window(app, parsed("https://app.zorvane.com/kivra/s1/m1"));
  EXPECT_TRUE(wait_for("kivra-s1/m1"));
  EXPECT_TRUE(app.fake("main"));
}

TEST_F(OnNewWindow, OtherLinksGoToTheBrowserWithTheirCase) {
  on_new_window(app, parsed("https://example.com/kivra/s1/m1"));
  // This is a product page but not a session page, so it has no viewer window of its own and goes
  // to the browser.
  on_new_window(app, parsed("https://app.zorvane.com/Settings?Tab=A"));
  on_new_window(app, parsed("http://Example.com/Path?Q=B"));
  // Parsing lowers the host, so Example.com arrives as example.com, but the path and query keep
  // their capitals. The other two show that a session-like path on a foreign host earns no window,
  // and that links are passed on in order.
  EXPECT_EQ(opener->opened, (std::vector<std::string>{"https://example.com/kivra/s1/m1",
                                                      "https://app.zorvane.com/Settings?Tab=A",
                                                      "http://example.com/Path?Q=B"}));
  EXPECT_TRUE(app.created.empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(OnNewWindow, NonWebLinksAndBrowserFailuresAreWarnings) {
  // Refused by the link rules before an opener is fetched, which is why only the second address is
  // in the opened list below.
  on_new_window(app, parsed("mailto:someone@example.com"));
  opener->failure = platform::OpenFailure{true, "no application for https links"};
  on_new_window(app, parsed("https://example.com/"));
  EXPECT_EQ(opener->opened, (std::vector<std::string>{"https://example.com/"}));
  // Comparing the whole list also proves that each request logs exactly one line, in the order of
  // the calls.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "WARN [zorvane_kivra_viewer_lib::windows] refusing to open a non-web link",
                "WARN [zorvane_kivra_viewer_lib::windows] could not open a link (no application for https links)"}));
}

}  // namespace
}  // namespace zorvane::viewer

/*
 * Runs decide_permission over a table of requests and checks both the answer and the exact log
 * output. Each row is one request with the state of the page's frames; the single test body below
 * serves them all, and no web view is needed.
 */
#include "permissions_windows.h"

#include <gtest/gtest.h>

#include "zorvane/testing/log_capture.h"

namespace zorvane::viewer {
namespace {

// The frames field comes last and has a default, so rows without a foreign frame can leave it out.
struct RequestCase {
  const char* name;
  PermissionKind kind;
  const char* page;
  PermissionAnswer answer;
  const char* debug_line;  // nullptr: nothing logged
  Frames frames = Frames::Product;
};
// GoogleTest prints a failing parameter with this operator, so a failure shows the row's name
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const RequestCase& c) { return out << c.name; }

class DecidePermission : public ::testing::TestWithParam<RequestCase> {};

TEST_P(DecidePermission, ProductPagesReadTheClipboardUnasked) {
  const auto& c = GetParam();
  // The capture has to exist before the call, or the line would be missed.
  zorvane::testing::CapturedLog log;
  EXPECT_EQ(decide_permission(c.kind, c.page, c.frames), c.answer);
  if (c.debug_line) {
    // Comparing the whole list also fails when a second line is logged or the level or target
    // changes.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               std::string("DEBUG [zorvane_kivra_viewer_lib::permissions_windows] ") +
                               c.debug_line}));
  } else {
    EXPECT_TRUE(log.lines().empty());
  }
}

constexpr auto kClip = PermissionKind::ClipboardRead;
constexpr auto kOther = PermissionKind::Other;
constexpr auto kAllow = PermissionAnswer::Allow;
constexpr auto kLeave = PermissionAnswer::LeaveToEngine;

// The http and port 8443 rows show that scheme and port count as well as the host. The sign-in row
// with a foreign frame expects the line without the frame's reason, which pins the product check
// inside that branch. The rows of the other kind expect no log line even on a product page, since
// the kind is tested before anything is logged.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecidePermission,
    ::testing::Values(
        RequestCase{"production", kClip, "https://app.zorvane.com/kivra/s1/m1?x#y", kAllow,
                    "clipboard read on https://app.zorvane.com allowed"},
        RequestCase{"development", kClip, "https://dev.zorvane.com/", kAllow,
                    "clipboard read on https://dev.zorvane.com allowed"},
        RequestCase{"sign_in", kClip, "https://accounts.google.com/x", kLeave,
                    "clipboard read on https://accounts.google.com left to webview2"},
        RequestCase{"product_over_http", kClip, "http://app.zorvane.com/", kLeave,
                    "clipboard read on http://app.zorvane.com left to webview2"},
        RequestCase{"product_other_port", kClip, "https://app.zorvane.com:8443/", kLeave,
                    "clipboard read on https://app.zorvane.com:8443 left to webview2"},
        RequestCase{"empty_page", kClip, "", kLeave,
                    "clipboard read on an unreadable origin left to webview2"},
        RequestCase{"opaque_origin", kClip, "about:blank", kLeave,
                    "clipboard read on null left to webview2"},
        // The engine does not say which frame asks: with one of another
        // origin in the page, the page's grant is lent to nobody.
        RequestCase{"production_with_a_foreign_frame", kClip, "https://app.zorvane.com/", kLeave,
                    "clipboard read on https://app.zorvane.com left to webview2: a frame of another origin is in the page",
                    Frames::Foreign},
        RequestCase{"sign_in_with_a_foreign_frame", kClip, "https://accounts.google.com/x", kLeave,
                    "clipboard read on https://accounts.google.com left to webview2", Frames::Foreign},
        RequestCase{"other_kind_on_product", kOther, "https://app.zorvane.com/", kLeave, nullptr},
        RequestCase{"other_kind_with_a_foreign_frame", kOther, "https://app.zorvane.com/", kLeave, nullptr,
                    Frames::Foreign},
        RequestCase{"other_kind_elsewhere", kOther, "https://example.com/", kLeave, nullptr}));

}  // namespace
}  // namespace zorvane::viewer

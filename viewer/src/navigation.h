#pragma once
// Where a viewer window may go, and what becomes of a page's request for a
// new window. Windows stay on product pages and the identity provider's
// sign-in pages; a session page asked for in a new window gets its own
// viewer window; any other web link goes to the default browser. The web
// view itself never opens a window.
#include <optional>
#include <string>
#include <string_view>

#include "zorvane/common/url.h"
#include "zorvane/shell/app.h"

namespace zorvane::viewer {

// True lets the navigation go on. Pure: no state, no log.
bool allow_navigation(const Url& url);

// The page asked to open `url` in a new window. Answers nothing (the web
// view's own window is always denied); a session page opens on a thread of
// its own, a web link goes to the default browser (the app's managed
// platform::Opener, else the desktop's), anything else is a warning.
void on_new_window(shell::App& app, const Url& url);

// The link as the browser gets it (white space trimmed, case kept), or the
// refusal's text.
Result<std::string> web_link_for_browser(std::string_view text);

}  // namespace zorvane::viewer

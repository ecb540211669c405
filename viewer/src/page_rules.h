#pragma once
// Which texts are the product's own web pages. The viewer opens, keeps and
// trusts nothing else, so every rule here errs on the side of "no page".
// Pure functions: no state, no log, callable from any thread.
#include <optional>
#include <string>
#include <string_view>

#include "zorvane/common/url.h"

namespace zorvane::viewer {

inline constexpr std::string_view kDeepLinkScheme = "zorvane-kivra";

// True when the text holds a control character (U+0000–U+001F,
// U+007F–U+009F) or is not valid UTF-8.
bool has_control_character(std::string_view text);

// The parsed page when `text` is an https URL on one of the two product
// hosts exactly, with no port (443 is the default and drops out), no user
// name and no password. A control character anywhere refuses the text,
// although the URL rules would silently drop a tab or a line break.
std::optional<Url> page_url(std::string_view text);

// The product page that a "zorvane-kivra://{host}{path}?{query}#{fragment}"
// link stands for: the https page with the same parts, judged by page_url.
// No user info, no port (this scheme has no default, so 443 too is refused)
// and a host that is not empty.
std::optional<Url> deep_link_page_url(std::string_view text);

// Origin and path, for log lines: no user info, query or fragment.
std::string page_text(const Url& url);

}  // namespace zorvane::viewer

/*
 * Decides by elimination whether a text is a product page. page_url is the one gate: it scans the
 * raw text, parses it and then checks the parts. deep_link_page_url checks the link's own parts,
 * rewrites them as https text and sends that through the same gate.
 */
#include "page_rules.h"

#include <glib.h>

#include "zorvane/common/web_origin.h"

namespace zorvane::viewer {

bool has_control_character(std::string_view text) {
  const char* end = nullptr;
  // A text that is not UTF-8 has no code points to judge, and a web view
  // would read it differently from us: it is no page either.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end)) return true;
  // Stepping by whole characters relies on the validation above.
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

std::optional<Url> page_url(std::string_view text) {
  // Must look at the raw text, since parsing would already have dropped tabs and line breaks.
  if (has_control_character(text)) return std::nullopt;
  auto url = parse_url(text);
  if (!url) return std::nullopt;
  if (!url->username.empty() || !url->password.empty()) return std::nullopt;
  if (!url->host) return std::nullopt;
  if (url->scheme != "https") return std::nullopt;
  if (!web_origin_of_host(*url->host)) return std::nullopt;
  if (url->port) return std::nullopt;
  return std::move(*url);
}

std::optional<Url> deep_link_page_url(std::string_view text) {
  if (has_control_character(text)) return std::nullopt;
  auto link = parse_url(text);
  if (!link || link->scheme != kDeepLinkScheme) return std::nullopt;
  if (!link->username.empty() || !link->password.empty()) return std::nullopt;
  if (!link->host || link->host->empty()) return std::nullopt;
  // The rebuilt page leaves out port and user info, so they must be refused here or they would
  // vanish unnoticed.
  if (link->port) return std::nullopt;
  std::string page = "https://" + *link->host + link->path;
  // A present but empty query keeps its question mark, so "/k?#" stays "/k?#".
  if (link->query) page += "?" + *link->query;
  if (link->fragment) page += "#" + *link->fragment;
  return page_url(page);
}

std::string page_text(const Url& url) { return url.origin() + url.path; }

}  // namespace zorvane::viewer

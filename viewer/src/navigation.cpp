/*
 * Decides whether a window may follow a navigation and routes a page's wish for a new window. The
 * navigation check first asks page_url, then admits the sign-in host and hosted app sub-domains
 * over plain https. A new-window request that has a window label and is a product page opens on a
 * detached thread; the rest must pass web_link_for_browser before an opener gets it, and refusals
 * and opener failures end as warnings.
 */
#include "navigation.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "page_rules.h"
#include "windows.h"
#include "zorvane/common/log.h"
#include "zorvane/common/service_hosts.h"
#include "zorvane/platform/opener.h"

namespace zorvane::viewer {
namespace {

// The size test comes first because the unsigned subtraction would wrap for a text shorter than
// the tail.
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The Unicode White_Space characters, as UTF-8, longest forms first where
// they share a prefix.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  auto c = static_cast<unsigned char>(text[at]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto rest = text.substr(at);
  static constexpr std::string_view kWide[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto w : kWide) {
    // substr stops at the end of the text, so a sequence cut short there matches nothing.
    if (rest.substr(0, w.size()) == w) return w.size();
  }
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = white_space_at(text, 0);
    if (!n) break;
    text.remove_prefix(n);
  }
  // From the end: try each start of a character that could end the text.
  bool trimmed = true;
  while (trimmed && !text.empty()) {
    trimmed = false;
    // No listed form is longer than three bytes. For a text ending in C2 A0, length 1 finds
    // nothing at A0, then length 2 matches and both bytes go; the outer loop repeats for the next
    // character.
    for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
      std::size_t at = text.size() - len;
      if (white_space_at(text, at) == len) {
        text.remove_suffix(len);
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

}  // namespace

bool allow_navigation(const Url& url) {
  if (page_url(url.href())) return true;
  // The default port drops out in parsing, so a port still present here is a different one.
  if (url.scheme != "https" || url.port || !url.host) return false;
  // Someone else's name in front of the host would make the address read
  // like the sign-in page while meaning another account.
  if (!url.username.empty() || !url.password.empty()) return false;
  const std::string& host = *url.host;
  if (host == kSignInHost) return true;
  // The extra one counts the dot, so at least one character must stand before it.
  return host.size() > kHostedAppDomain.size() + 1 &&
         ends_with(host, fmt::format(".{}", kHostedAppDomain));
}

Result<std::string> web_link_for_browser(std::string_view text) {
  std::string link(trim_white_space(text));
  std::string lowered = link;
  // Only this copy is lowered, for the scheme test; the caller gets the link with its case kept.
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered.rfind("https://", 0) != 0 && lowered.rfind("http://", 0) != 0) {
    return fail("refusing to open a non-web link");
  }
  // Checked after trimming, so a tab at the end is dropped while one in the middle refuses the
  // link.
  if (has_control_character(link)) return fail("refusing to open a link containing control characters");
  return link;
}

void on_new_window(shell::App& app, const Url& url) {
  const std::string href = url.href();
  if (auto label = window_label_for(url); label && page_url(href)) {
    try {
      // The URL is copied into the closure because the caller's reference may end before the
      // thread reads it.
      std::thread([&app, url, label = *label] {
        open_window_in_background(app, url, label.label, label.effective_path);
      }).detach();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "could not start a new-window thread: %s\n", e.what());
      std::abort();
    }
    return;
  }
  auto link = web_link_for_browser(href);
  if (!link) {
    log::warn(kWindowsTarget, "{}", link.error());
    return;
  }
  std::shared_ptr<platform::Opener> opener;
  if (auto* managed = app.try_state<platform::Opener>()) {
    // An empty owner makes this pointer non-owning, so letting it go does not delete the app's
    // opener.
    opener = std::shared_ptr<platform::Opener>(std::shared_ptr<void>(), managed);
  } else {
    opener = platform::default_opener();
  }
  if (auto failed = opener->open_uri(*link)) {
    log::warn(kWindowsTarget, "could not open a link ({})", failed->message);
  }
}

}  // namespace zorvane::viewer

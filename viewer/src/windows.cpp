/*
 * Chooses the window for a product page and builds it when there is none. window_label_for turns a
 * page's address into a label, and open_page compares that label with the open windows and with
 * what "main" shows before it navigates, focuses or creates. Session windows go through
 * open_new_window, which takes its place from the app's Cascade state and records itself there
 * once built. Both kinds of window are made by build_window, which reads the app's WindowPolicy.
 * Failures travel back as results; only open_window_in_background ends them in the log.
 */
#include "windows.h"

#include <algorithm>

#include <fmt/format.h>

#include "page_rules.h"
#include "permissions_windows.h"
#include "zorvane/common/log.h"
#include "zorvane/viewer_config/app_config.h"

namespace zorvane::viewer {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// True for an empty text, so callers test for that separately.
bool all_of(std::string_view text, std::string_view extra) {
  for (char c : text) {
    if (!is_ascii_alnum(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// application/x-www-form-urlencoded: '+' is a blank, escapes are bytes, a
// broken escape stays as written.
std::string form_decode(std::string_view text) {
  std::string spaced(text);
  // Has to come before the percent decoding: an escaped plus, "%2B", would otherwise become a
  // blank too.
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return percent_decode(spaced);
}

// The first matching key wins. A key without "=" gives an empty string, which differs from nullopt
// for a key that is absent. Keys are decoded before they are compared, so an escaped spelling of
// the name matches as well.
std::optional<std::string> form_value(std::string_view query, std::string_view wanted) {
  std::size_t start = 0;
  // The last piece sets start to size + 1, which ends the loop; an empty query makes one pass over
  // an empty piece.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      std::string key = form_decode(piece.substr(0, eq));
      if (key == wanted) {
        return eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Static because build_window holds a reference to whichever policy it picks.
const WindowPolicy& default_policy() {
  static const WindowPolicy policy{};
  return policy;
}

// All three readings are needed for a placement, so one failure gives none, and the new window is
// centred instead of failing to open.
std::optional<PreviousWindow> read_previous(shell::App& app, const std::string& label) {
  auto window = app.window(label);
  if (!window) return std::nullopt;
  auto minimised = window->is_minimized();
  auto scale = window->scale_factor();
  auto outer = window->outer_position();
  if (!minimised || !scale || !outer) return std::nullopt;
  return PreviousWindow{*minimised, *scale, *outer};
}

// The path of the page a window shows now.
Result<std::string> current_path(shell::Window& window) {
  auto shown = window.url();
  if (!shown) return Error{shown.error()};
  auto parsed = parse_url(*shown);
  if (!parsed) return fail("window {} shows {}, which is no URL: {}", window.label(), *shown, parsed.error());
  return parsed->path;
}

Status navigate_main(shell::Window& main, const Url& url) {
  log::info(kWindowsTarget, "navigating main to {}", page_text(url));
  // A failed navigation returns before the focus, so the window is not brought forward with the
  // wrong page.
  if (auto went = main.navigate(url.href()); !went) return went;
  return focus_window(main);
}

Status create_main(shell::App& app, const Url& url) {
  auto built = build_window(app, kMainLabel, url, kMainSize, std::nullopt);
  if (!built) return Error{built.error()};
  return {};
}

}  // namespace

// "/kivra/s1/m.2" gives the label "kivra-s1/m:2". A further slash or any other character in the
// last part gives no label, so "/kivra/s1/m1/x" is no session page. The query plays no part except
// for "/app-link", where "next=%2Fkivra%2Fs1%2Fm1" is judged as "/kivra/s1/m1".
std::optional<SessionLabel> window_label_for(const Url& url) {
  std::string path = url.path;
  if (path == "/app-link") {
    auto next = form_value(url.query.value_or(""), "next");
    if (!next) return std::nullopt;
    path = std::move(*next);
  }
  constexpr std::string_view kPrefix = "/kivra/";
  if (path.size() < kPrefix.size() || !path.starts_with(kPrefix)) return std::nullopt;
  std::string_view after = std::string_view(path).substr(kPrefix.size());
  std::size_t slash = after.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view segment = after.substr(0, slash);
  std::string_view rest = after.substr(slash + 1);
  if (segment.empty() || !all_of(segment, "-_")) return std::nullopt;
  if (rest.empty() || !all_of(rest, "-_.")) return std::nullopt;
  std::string label = "kivra-" + std::string(segment) + "/";
  // A colon is not accepted in the path itself, so this swap cannot make two different paths share
  // a label.
  for (char c : rest) label += c == '.' ? ':' : c;
  // The pieces above are views into path, so it may be moved only now that the label is complete.
  return SessionLabel{std::move(label), std::move(path)};
}

// With last slot 0 and the previous window at physical (300, 150) on a scale of 1.5, the logical
// corner is (200, 100) and the new window goes to (232, 132) in slot 1. After slot 7 the next is
// 0, which is centred. A centred fallback also returns slot 0, so the cycle restarts from there.
Placement cascade_placement(std::optional<unsigned> last_slot,
                            const std::optional<PreviousWindow>& previous) {
  if (!last_slot) return {};
  const unsigned next = (*last_slot + 1) % kCascadeSlots;
  // The scale test is written so that NaN fails it as well as zero and negative values, which
  // keeps the divisions below sound.
  if (next == 0 || !previous || previous->minimised || !(previous->scale_factor > 0)) return {};
  const double x = previous->outer.x / previous->scale_factor + kCascadeStep;
  const double y = previous->outer.y / previous->scale_factor + kCascadeStep;
  return Placement{shell::Position{x, y}, next};
}

std::string viewer_user_agent(const std::optional<std::string>& runtime_version) {
  std::string base;
  if (runtime_version) {
    // Only the part before the first dot is kept, so "131.5.2" yields "131"; without a dot the
    // whole text is used.
    std::string major = runtime_version->substr(0, runtime_version->find('.'));
    base = fmt::format(
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/{}.0.0.0 Safari/537.36 Edg/{}.0.0.0",
        major, major);
  } else {
    base = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Safari/537.36";
  }
  return fmt::format("{} {}/{}", base, config::kExecutableName, config::kVersion);
}

Result<std::shared_ptr<shell::Window>> build_window(shell::App& app, std::string_view label,
                                                    const Url& url, shell::Size size,
                                                    std::optional<shell::Position> position) {
  const WindowPolicy* managed = app.try_state<WindowPolicy>();
  const WindowPolicy& policy = managed ? *managed : default_policy();

  shell::WindowConfig config;
  config.label = std::string(label);
  config.url = url.href();
  config.title = std::string(kWindowTitle);
  config.size = size;
  config.min_size = kMinimumSize;
  config.position = position;
  config.centered = !position;
  config.visible = true;
  // A remote page handles drops itself, as in any browser.
  config.file_drop = false;
  // No runtime of the kind whose version the base would name is here.
  config.user_agent = viewer_user_agent(std::nullopt);
  config.frame_scripts.push_back(clipboard_guard_script());
  // The rule is copied into the closure, which therefore does not depend on the policy object
  // later. An address that cannot be parsed is refused before any rule sees it. A managed rule
  // replaces the product-page check instead of adding to it.
  config.allow_navigation = [allow = policy.allow_navigation](const shell::NavigationRequest& asked) {
    auto parsed = parse_url(asked.uri);
    if (!parsed) return false;
    if (allow) return allow(*parsed);
    return page_url(asked.uri).has_value();
  };
  // The app is held by reference, so it must outlive the window's callbacks.
  config.on_new_window = [&app, handler = policy.on_new_window](const std::string& uri) {
    if (!handler) return;
    if (auto parsed = parse_url(uri)) handler(app, *parsed);
  };

  auto built = app.create_window(std::move(config));
  if (!built) return built;
  shell::Window& window = **built;
  // These two act on a finished window, so they can only follow create_window.
  if (policy.install_permissions) policy.install_permissions(window);
  if (policy.colour_edge) policy.colour_edge(window, window.theme().value_or(shell::Theme::Dark));
  return built;
}

Status focus_window(shell::Window& window) {
  if (auto done = window.unminimize(); !done) return done;
  if (auto done = window.show(); !done) return done;
  return window.set_focus();
}

// With "main" on session s1/m1, a request for s2/m2 gets its own window, and a repeat finds that
// window by its label. With "main" on a page that is no session, the request takes "main" over.
Status open_page(shell::App& app, const Url& url) {
  log::info(kWindowsTarget, "opening {}", page_text(url));
  auto main = app.window(kMainLabel);
  std::string main_shows;
  if (main) {
    auto shown = main->url();
    // An open "main" whose address cannot be read ends the request here, even if a session window
    // could have served it.
    if (!shown) return Error{shown.error()};
    main_shows = std::move(*shown);
  }
  auto label = window_label_for(url);
  if (!label) {
    if (main) return navigate_main(*main, url);
    return create_main(app, url);
  }
  // Checked before "main", so an existing session window is reused even when "main" is closed.
  if (app.window(label->label)) return open_new_window(app, label->label, label->effective_path, url);
  if (!main) return create_main(app, url);
  auto main_url = parse_url(main_shows);
  auto main_label = main_url ? window_label_for(*main_url) : std::nullopt;
  if (!main_label) return navigate_main(*main, url);
  // "main" already shows this session, so it is not navigated and its page is not reloaded.
  if (main_label->label == label->label) return focus_window(*main);
  return open_new_window(app, label->label, label->effective_path, url);
}

// An open "main" keeps whatever it shows, a session included; the address is then used only for
// the log line.
Status open_home(shell::App& app, const Url& url) {
  log::info(kWindowsTarget, "opening {} (home)", page_text(url));
  if (auto main = app.window(kMainLabel)) return focus_window(*main);
  return create_main(app, url);
}

Status open_new_window(shell::App& app, const std::string& label,
                       const std::string& effective_path, const Url& url) {
  if (auto existing = app.window(label)) {
    auto path = current_path(*existing);
    if (!path) return Error{path.error()};
    // Only paths are compared, so a request that differs just in its query focuses the window
    // without loading anything.
    if (*path != effective_path) {
      if (auto went = existing->navigate(url.href()); !went) return went;
    }
    return focus_window(*existing);
  }

  std::optional<CascadeEntry> last;
  auto* cascade = app.try_state<Cascade>();
  if (cascade) {
    std::lock_guard lock(cascade->mutex);
    // Closed windows are dropped first, so the last entry is the newest one still open. Without a
    // managed Cascade there is no last entry, and the window is centred.
    std::erase_if(cascade->open, [&](const CascadeEntry& e) { return app.window(e.label) == nullptr; });
    if (!cascade->open.empty()) last = cascade->open.back();
  }
  std::optional<PreviousWindow> previous;
  // When the cycle is full the placement is centred whatever the predecessor says, so the window
  // is not queried.
  if (last && (last->slot + 1) % kCascadeSlots != 0) previous = read_previous(app, last->label);
  Placement placement =
      cascade_placement(last ? std::optional<unsigned>(last->slot) : std::nullopt, previous);

  auto built = build_window(app, label, url, kSessionSize, placement.position);
  if (!built) return Error{built.error()};
  log::info(kWindowsTarget, "new kivra window {}", label);
  // Recorded only after a successful build, so a failed one takes up no slot.
  if (cascade) {
    std::lock_guard lock(cascade->mutex);
    cascade->open.push_back(CascadeEntry{label, placement.slot});
  }
  return {};
}

// Address, label and path are taken by value so that the thread owns them; the app is a reference
// and has to outlive it. No caller waits for a result, so a failure is logged here.
void open_window_in_background(shell::App& app, Url url, std::string label,
                               std::string effective_path) {
  log::info(kWindowsTarget, "opening {} (new window)", page_text(url));
  if (auto opened = open_new_window(app, label, effective_path, url); !opened) {
    log::error(kWindowsTarget, "could not open a kivra window: {}", opened.error());
  }
}

}  // namespace zorvane::viewer

/*
 * Builds the table that says which page may call which command, and decides single calls against
 * it. The table is made from fixed lists of command names and two host names, and check_command
 * reads it without changing it. A call passes when a single grant fits both the page's origin, by
 * the local flag or by URL, and its window or web view label. Whatever no grant covers is refused,
 * so a new command stays closed until one of the lists names it.
 */
#include "zorvane/viewer_config/command_permissions.h"

#include <fmt/format.h>

namespace zorvane::viewer::config {
namespace {

// Granted to the local page as well as to product pages.
const std::vector<std::string_view> kSharedCommands = {
    "event:listen", "event:unlisten", "window:is_maximized", "window:internal_toggle_maximize"};

// The read-only utilities of the local page in "main"; that page holds no
// script, so these grants are kept as the table's data and never used.
const std::vector<std::string_view> kLocalOnlyCommands = {
    "app:version", "app:name", "app:shell_version", "app:identifier", "app:bundle_type",
    "app:supports_multiple_windows", "app:register_listener", "app:remove_listener",
    "event:emit", "event:emit_to",
    "image:new", "image:from_bytes", "image:from_path", "image:rgba", "image:size",
    "menu:new", "menu:create_default", "menu:append", "menu:prepend", "menu:insert",
    "menu:remove", "menu:remove_at", "menu:items", "menu:get", "menu:popup", "menu:text",
    "menu:set_text", "menu:is_enabled", "menu:set_enabled", "menu:is_checked", "menu:set_checked",
    "menu:set_icon", "menu:set_accelerator", "menu:set_as_app_menu", "menu:set_as_window_menu",
    "menu:set_as_help_menu_for_nsapp", "menu:set_as_windows_menu_for_nsapp",
    "path:resolve_directory", "path:resolve", "path:normalize", "path:join", "path:dirname",
    "path:extname", "path:basename", "path:is_absolute",
    "resources:close",
    "tray:new", "tray:get_by_id", "tray:remove_by_id", "tray:set_icon", "tray:set_icon_as_template",
    "tray:set_icon_with_as_template", "tray:set_menu", "tray:set_show_menu_on_left_click",
    "tray:set_temp_dir_path", "tray:set_title", "tray:set_tooltip", "tray:set_visible",
    "webview:get_all_webviews", "webview:webview_position", "webview:webview_size",
    "webview:internal_toggle_devtools",
    "window:get_all_windows", "window:scale_factor", "window:inner_position",
    "window:outer_position", "window:inner_size", "window:outer_size", "window:is_fullscreen",
    "window:is_minimized", "window:is_focused", "window:is_decorated", "window:is_resizable",
    "window:is_maximizable", "window:is_minimizable", "window:is_closable", "window:is_visible",
    "window:is_enabled", "window:is_always_on_top", "window:title", "window:theme",
    "window:current_monitor", "window:primary_monitor", "window:monitor_from_point",
    "window:available_monitors", "window:cursor_position", "window:activity_name",
    "window:scene_identifier"};


// A local grant looks at the page's flag alone, not at its URL. A remote grant does not count for
// a local page, whatever address that page gives.
bool grant_counts(const CommandGrant& grant, const CallingPage& page) {
  if (grant.local) return page.local;
  return !page.local && url_pattern_matches(grant.url_pattern, page.url);
}

// Either kind of label is enough. A grant with both lists empty allows nothing; the grants built
// below leave the web view list empty, so the window label decides.
bool grant_allows(const CommandGrant& grant, const CallingPage& page) {
  for (const auto& p : grant.web_view_patterns) {
    if (label_pattern_matches(p, page.web_view_label)) return true;
  }
  for (const auto& p : grant.window_patterns) {
    if (label_pattern_matches(p, page.window_label)) return true;
  }
  return false;
}

}  // namespace

// The first four also stand in kSharedCommands, so they get a local grant too; the other five do
// not.
const std::vector<std::string_view> kRemoteCommands = {
    "event:listen",  "event:unlisten",  "window:is_maximized",    "window:internal_toggle_maximize",
    "window:close",  "window:minimize", "window:toggle_maximize", "window:start_dragging",
    "window:set_theme"};

// Reads the three lists above, which are filled during static initialization: call it once main
// has started, not from another file's static initializer.
CommandPermissions viewer_command_permissions(std::string_view production_host,
                                              std::string_view development_host) {
  CommandPermissions table;
  // The empty URL pattern is not compared, since grant_counts returns on the local flag first.
  const CommandGrant local{true, "", {"main"}, {}};
  auto remote = [](std::string_view host) {
    return CommandGrant{false, fmt::format("https://{}/*", host), {"main", "kivra-*"}, {}};
  };
  for (auto c : kLocalOnlyCommands) table.grants[std::string(c)].push_back(local);
  for (auto c : kSharedCommands) table.grants[std::string(c)].push_back(local);
  // Runs after the local loops so that a local grant stays in front. "event:listen" ends with
  // three grants, "window:close" with two.
  for (auto c : kRemoteCommands) {
    auto& grants = table.grants[std::string(c)];
    grants.push_back(remote(production_host));
    grants.push_back(remote(development_host));
  }
  return table;
}

Status check_command(const CommandPermissions& table, std::string_view command,
                     const CallingPage& page) {
  auto refused = [&] { return fail("Command {} not allowed by ACL", command); };
  // A denied entry outweighs any grant, and its label patterns are not consulted: fitting the
  // page's origin is enough.
  if (auto denied = table.denied.find(std::string(command)); denied != table.denied.end()) {
    for (const auto& grant : denied->second) {
      if (grant_counts(grant, page)) return refused();
    }
  }
  auto found = table.grants.find(std::string(command));
  if (found == table.grants.end()) return refused();
  // Both tests must hold for the same grant. For a local page in "kivra-a/b" calling
  // "window:is_maximized", the local grant counts but names just "main", and the remote grants
  // name the window but do not count, so the call is refused.
  for (const auto& grant : found->second) {
    if (grant_counts(grant, page) && grant_allows(grant, page)) return {};
  }
  return refused();
}

bool label_pattern_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with one back-tracking point: no recursion on input.
  std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    // Tested before plain equality, so a "*" in the pattern stays a wildcard even when the label
    // has a "*" there.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      // Lets the latest "*" swallow one more character and tries again behind it. With "a*b*c" on
      // "aXbYbZc", the second "*" grows over "YbZ" until "c" fits.
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over means no match: "a*b*c" on "aXbYbZ" stops before its "c". Trailing stars
  // were skipped, so "kivra-*" takes "kivra-".
  return p == pattern.size();
}

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  auto want = parse_url(pattern);
  auto got = parse_url(url);
  if (!want || !got) return false;
  return got->scheme == want->scheme && got->host == want->host && got->port == want->port &&
         got->username.empty() && got->password.empty();
}

}  // namespace zorvane::viewer::config

/*
 * Fills the shell's start-up structures from the header's constants and the tables the build
 * generated. app_context() gathers the results of main_window(), permissions() and asset_table()
 * beside the identity strings and the security policy. The two lookups, plain_size() and
 * icon_png(), scan the generated tables from the front. No state is kept here, so the functions
 * can be called in any order.
 */
#include "zorvane/desktop_config/app_config.h"

#include <string>

#include "zorvane/desktop_config/generated_assets.h"

namespace zorvane::desktop::config {

shell::WindowConfig main_window() {
  shell::WindowConfig w;
  w.label = std::string(kMainWindowLabel);
  w.page = "index.html";
  w.title = std::string(kProductName);
  w.size = {kMainWidth, kMainHeight};
  w.min_size = shell::Size{kMainMinWidth, kMainMinHeight};
  w.centered = true;
  // Created hidden: start-up decides whether to show it ("--tray").
  w.visible = false;
  // With no frame around the window, moving, minimizing and closing it depend on the page, which
  // needs window:start_dragging, window:minimize and window:close from permissions() for that.
  w.decorations = false;
  w.resizable = true;
  w.background = kMainBackground;
  w.file_drop = true;
  w.gpu_compositing = false;
  return w;
}

shell::Permissions permissions() {
  shell::Permissions p;
  // The grant is tied to the window label: the same operation asked for under another label is
  // refused. It must stay equal to the label main_window() sets.
  p.windows = {std::string(kMainWindowLabel)};
  p.operations = {
      // window: the page's own title bar and buttons, and read-only queries
      "window:close", "window:minimize", "window:start_dragging", "window:toggle_maximize",
      "window:internal_toggle_maximize", "window:activity_name", "window:available_monitors",
      "window:current_monitor", "window:cursor_position", "window:get_all_windows",
      "window:inner_position", "window:outer_position", "window:inner_size", "window:outer_size",
      "window:is_always_on_top", "window:is_closable", "window:is_decorated", "window:is_enabled",
      "window:is_focused", "window:is_fullscreen", "window:is_maximizable", "window:is_maximized",
      "window:is_minimizable", "window:is_minimized", "window:is_resizable", "window:is_visible",
      "window:monitor_from_point", "window:primary_monitor", "window:scale_factor",
      "window:scene_identifier", "window:theme", "window:title",
      // web view
      "webview:get_all_webviews", "webview:position", "webview:size",
      "webview:internal_toggle_devtools",
      // events
      "event:listen", "event:unlisten", "event:emit", "event:emit_to",
      // file dialog
      "dialog:open",
      // file system: queries only; no write operation is granted
      "fs:exists", "fs:read_dir", "fs:stat",
      // paths
      "path:basename", "path:dirname", "path:extname", "path:is_absolute", "path:join",
      "path:normalize", "path:resolve", "path:resolve_directory",
      // application information
      "app:name", "app:version", "app:identifier", "app:bundle_type", "app:shell_version",
      "app:supports_multiple_windows", "app:register_listener", "app:remove_listener",
      // images, menus, tray icons and resources: the shell's default read and
      // build set (the page uses none of them)
      "image:new", "image:from_bytes", "image:from_path", "image:rgba", "image:size",
      "menu:new", "menu:append", "menu:prepend", "menu:insert", "menu:remove", "menu:items",
      "menu:get", "menu:popup", "menu:text", "menu:is_enabled", "menu:is_checked",
      "tray:new", "tray:get_by_id", "tray:set_icon", "tray:set_menu", "tray:set_tooltip",
      "tray:set_title", "tray:set_visible", "resources:close"};
  // The pattern covers every path and nothing is denied, so the operation list above is what keeps
  // the page to fs:exists, fs:read_dir and fs:stat.
  p.fs_allow = {"**"};
  p.fs_deny = {};
  return p;
}

shell::AssetTable asset_table() {
  shell::AssetTable table;
  table.assets = generated::assets();
  table.script_hashes = generated::script_hashes();
  // Asset keys start with a slash, so the entry does too, unlike the page name in main_window().
  table.entry = "/index.html";
  return table;
}

std::size_t plain_size(std::string_view key) {
  const auto assets = generated::assets();
  const auto sizes = generated::plain_sizes();
  // Entry i of one table belongs to entry i of the other; the second bound keeps the index inside
  // both if their lengths differ.
  for (std::size_t i = 0; i < assets.size() && i < sizes.size(); ++i) {
    if (assets[i].key == key) return sizes[i];
  }
  // An embedded file that is itself empty also gives 0, so 0 alone does not prove that a key is
  // unknown.
  return 0;
}

std::span<const unsigned char> icon_png(std::string_view name) {
  for (const auto& icon : generated::icons()) {
    if (icon.name == name) return icon.png;
  }
  return {};
}

shell::AppContext app_context() {
  shell::AppContext context;
  context.info.name = std::string(kProductName);
  context.info.version = std::string(kVersion);
  context.info.identifier = std::string(kAppIdentifier);
  context.info.desktop_entry = std::string(kDesktopEntryId);
  context.windows = {main_window()};
  context.security_policy = std::string(kSecurityPolicy);
  context.permissions = permissions();
  context.assets = asset_table();
  return context;
}

}  // namespace zorvane::desktop::config

#pragma once
// The fixed description of a program that the shell needs before it opens
// anything: identity, windows, the page's security policy, the operations the
// page may call and the embedded page files. Built by each program's
// configuration and moved into AppBuilder.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane/common/result.h"

namespace zorvane::shell {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// Logical pixels unless a name says otherwise.
struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// A logical point on the screen.
struct Position {
  double x = 0;
  double y = 0;
  bool operator==(const Position&) const = default;
};

// A web view about to go somewhere: the address it asked for, as the engine
// gives it.
struct NavigationRequest {
  std::string uri;
  bool user_gesture = false;
};
// True lets the navigation go on; false cancels it.
using NavigationFilter = std::function<bool(const NavigationRequest&)>;
// The page asked for a new window (a link with a target, window.open) at
// `uri`. The web view itself never opens one.
using NewWindowHandler = std::function<void(const std::string& uri)>;

struct WindowConfig {
  std::string label;
  // Path of the page in the embedded assets ("index.html").
  std::string page = "index.html";
  // A web page loaded instead of the embedded one when not empty.
  std::string url;
  // The web view's user agent; empty keeps the engine's.
  std::string user_agent;
  // Where the window's outer top-left corner goes; takes the place of
  // `centered`.
  std::optional<Position> position;
  // Both replace the shell's own rule (only the embedded page stays in the
  // window, web links go to the default browser) when set.
  NavigationFilter allow_navigation;
  NewWindowHandler on_new_window;
  std::string title;
  Size size{800, 600};
  std::optional<Size> min_size;
  bool centered = false;
  bool visible = true;
  // Without decorations the shell does the resize edges itself and the page
  // starts the title-bar drag through "shell:window:start_dragging".
  bool decorations = true;
  bool resizable = true;
  // Shown before the page paints, on the native window and the web view.
  std::optional<Rgba> background;
  // Native file drops reach the page as "shell://drag-*" events with paths.
  bool file_drop = true;
  // False draws the page in software, without the engine's GL compositor.
  // On machines with only a software GL driver (most unattended ones) the
  // compositor costs a shader compile at every cold start, a second copy of
  // every layer in memory and a wake-up per frame, and buys nothing for a
  // page of forms and lists.
  bool gpu_compositing = true;
  // Scripts run in the page's own world at the start of every document of
  // every frame, before the page's scripts, from the first page on.
  std::vector<std::string> frame_scripts;
};

// One file of the page, stored Brotli-compressed. Keys start with "/".
struct EmbeddedAsset {
  std::string_view key;
  std::span<const unsigned char> brotli;
};

struct AssetTable {
  std::span<const EmbeddedAsset> assets;
  // One "sha256-<base64>" per script file of the assets.
  std::span<const std::string_view> script_hashes;
  // Answered for any path that matches nothing.
  std::string entry = "/index.html";
};

// Shell operations the page may call, as "<group>:<operation>" in
// snake_case ("window:close", "fs:read_dir", "path:join").
struct Permissions {
  // Windows whose embedded page may call shell operations ("main").
  std::vector<std::string> windows;
  std::vector<std::string> operations;
  // File-system query scope as glob patterns over absolute paths; "**"
  // matches every path. A denied pattern wins over an allowed one.
  std::vector<std::string> fs_allow;
  std::vector<std::string> fs_deny;
};

// Web pages (not the embedded one) that may call some shell operations. The
// bridge is injected into the top frame of every page whose address matches
// one of `pages` (WebKit's "scheme://host/path" patterns) in any window, and
// `check` judges every call by the operation ("window:close"), the page's
// current address and the window's label; a refusal is answered with the
// shell's own refusal, which names the call as the page sent it.
// Such pages reach no program command.
struct RemotePages {
  std::vector<std::string> pages;
  std::function<Status(std::string_view operation, std::string_view url,
                       std::string_view window_label)>
      check;
};

struct AppInfo {
  std::string name;        // product name ("zorvane")
  std::string version;     // "4.2.16"
  std::string identifier;  // reverse-domain application id, also the GApplication id
  // The id of the installed desktop entry (its file name without
  // ".desktop"), which also names the installed icon. When set it is the
  // windows' WM_CLASS, both parts, and the notifications' desktop entry
  // and icon, so the desktop shows all of them as this one program.
  std::string desktop_entry = {};
};

struct AppContext {
  AppInfo info;
  std::vector<WindowConfig> windows;
  // Content-Security-Policy of served HTML, without script-src: the shell
  // adds "script-src 'self' 'sha256-…'…" from the asset table's hashes.
  std::string security_policy;
  Permissions permissions;
  RemotePages remote_pages;
  AssetTable assets;
};

}  // namespace zorvane::shell

#pragma once
// The fixed description of a program that the shell needs before it opens
// anything: identity, windows, the page's security policy, the operations the
// page may call and the embedded page files. Built by each program's
// configuration and moved into AppBuilder.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

struct WindowConfig {
  std::string label;
  // Path of the page in the embedded assets ("index.html").
  std::string page = "index.html";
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

struct AppInfo {
  std::string name;        // product name ("zorvane")
  std::string version;     // "4.2.16"
  std::string identifier;  // reverse-domain application id, also the GApplication id
};

struct AppContext {
  AppInfo info;
  std::vector<WindowConfig> windows;
  // Content-Security-Policy of served HTML, without script-src: the shell
  // adds "script-src 'self' 'sha256-…'…" from the asset table's hashes.
  std::string security_policy;
  Permissions permissions;
  AssetTable assets;
};

}  // namespace zorvane::shell

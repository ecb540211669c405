#pragma once
// The fixed description of zorvane-desktop: identity, package data, the one
// window declared at start-up, the page's security policy, the shell
// operations the page may call, the embedded page and the icons. Nothing
// here changes at run time or is read from a file.
#include <cstddef>
#include <span>
#include <string_view>

#include "zorvane/shell/config.h"

namespace zorvane::desktop::config {

inline constexpr std::string_view kProductName = "zorvane";
inline constexpr std::string_view kVersion = "4.2.16";
// Names the per-user folders (layout.json, quib_tools.json, the logs) and
// the single-instance bus name.
inline constexpr std::string_view kAppIdentifier = "com.zorvane.desktop";

inline constexpr std::string_view kPackageName = "zorvane-desktop";
// The installed desktop entry zorvane-desktop.desktop, the installed hicolor
// icon of the same name, and the windows' WM_CLASS: one name, so the
// desktop shows the windows, the notifications and the start-on-login
// entry as one program.
inline constexpr std::string_view kDesktopEntryId = kPackageName;
inline constexpr std::string_view kPackageDescription = "zorvane desktop app";
inline constexpr std::string_view kPackageAuthors = "Halvorn Inc.";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr double kMainWidth = 1060;
inline constexpr double kMainHeight = 640;
inline constexpr double kMainMinWidth = 780;
inline constexpr double kMainMinHeight = 540;
inline constexpr shell::Rgba kMainBackground{2, 11, 22, 255};  // #020b16

// Served with every HTML answer; the shell adds the script-src directive
// with one hash per script. connect-src names only the page's own origin:
// commands travel over the shell's message channel, not the network, so
// the page has no connection to open anywhere.
inline constexpr std::string_view kSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src zorvane://localhost; object-src 'none'; base-uri 'none'; form-action 'none'";

shell::WindowConfig main_window();
shell::Permissions permissions();
shell::AssetTable asset_table();

// The decompressed size of an embedded file, or 0 when there is none.
std::size_t plain_size(std::string_view key);

// PNG bytes of the program's icons: "tray" (the notification-area item),
// "32x32", "128x128", "128x128@2x". Empty for an unknown name.
std::span<const unsigned char> icon_png(std::string_view name);

// The complete application context, moved into the shell's builder.
shell::AppContext app_context();

}  // namespace zorvane::desktop::config

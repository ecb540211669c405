#pragma once
// The fixed description of zorvane-kivra-viewer: identity, package data, the
// deep-link scheme and the one embedded page. It declares no window (the
// program opens each one itself) and no content security policy (it shows
// the product's remote pages, which bring their own). Nothing here is read
// from a file.
#include <string_view>

#include "zorvane/shell/config.h"

namespace zorvane::viewer::config {

inline constexpr std::string_view kProductName = "zorvane kivra";
inline constexpr std::string_view kExecutableName = "zorvane-kivra-viewer";
inline constexpr std::string_view kVersion = "4.2.16";
// Names the per-user folders (viewer.json, the logs) and the single-instance
// bus name; distinct from the desktop program's.
inline constexpr std::string_view kAppIdentifier = "com.zorvane.kivra";
inline constexpr std::string_view kDeepLinkScheme = "zorvane-kivra";

inline constexpr std::string_view kPackageName = "zorvane-kivra-viewer";
inline constexpr std::string_view kPackageAuthors = "Halvorn Inc.";
inline constexpr std::string_view kPackageDescription =
    "zorvane kivra is the app that hosts the zorvane kivra viewer in native windows.";

// What the shell serves at the program's own local origin. No viewer window
// opens it.
inline constexpr std::string_view kPlaceholderPage =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<title>zorvane kivra</title>\n</head>\n"
    "<body style=\"margin: 0; padding: 24px; background: #020b16; color: #f4f7fb; "
    "font-family: system-ui, sans-serif\">zorvane kivra</body>\n</html>\n";

shell::AssetTable asset_table();

// The complete application context, moved into the shell's builder.
shell::AppContext viewer_context();

}  // namespace zorvane::viewer::config

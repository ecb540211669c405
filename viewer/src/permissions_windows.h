#pragma once
// Product pages read the clipboard without the engine asking the user
// first; every other request, and a clipboard read anywhere else, keeps the
// engine's own behaviour.
#include <string>
#include <string_view>

#include "zorvane/shell/window.h"

namespace zorvane::viewer {

inline constexpr std::string_view kPermissionsTarget = "zorvane_kivra_viewer_lib::permissions_windows";

enum class PermissionKind { ClipboardRead, Other };
enum class PermissionAnswer { Allow, LeaveToEngine };

// What the viewer knows of the frames of the page a request comes from.
enum class Frames {
  // Only frames of product origins below the top frame, as far as known.
  Product,
  // A frame of another origin said it is there since the page was loaded:
  // the request may be its own, since the engine does not say which asks.
  Foreign,
};

// `page` is the address the request is judged by. Logs the clipboard
// decisions at Debug.
PermissionAnswer decide_permission(PermissionKind kind, std::string_view page,
                                   Frames frames = Frames::Product);

// The name of the message handler by which a frame of another origin tells
// the viewer that it is there.
inline constexpr std::string_view kForeignFrameHandler = "zorvaneForeignFrame";

// The origin of `text` for log lines ("https://host[:port]", "null"), or
// "an unreadable origin".
std::string origin_text(std::string_view text);

// Adds the permission handler to the window's web view, once, from any
// thread. The engine's clipboard request carries no address, so each one is
// judged by the page the view shows when it asks, and by whether a frame of
// another origin said it is there since that page was loaded.
void install_permissions(shell::Window& window);

// The script every frame of a viewer window runs first: a frame that is
// not a top frame and not of a product origin cannot read the clipboard,
// since its request would be judged by the product page around it.
std::string clipboard_guard_script();

}  // namespace zorvane::viewer

#pragma once
// The thin border around a viewer window, in a colour that matches the
// window's light or dark theme.
#include <cstdint>
#include <string_view>

#include "zorvane/shell/window.h"

namespace zorvane::viewer {

inline constexpr std::string_view kEdgeTarget = "zorvane_kivra_viewer_lib::edge_windows";

// 0x00BBGGRR, the native form of a frame colour.
std::uint32_t edge_colour(shell::Theme theme);
// "#RRGGBB" of the same colour.
std::string edge_colour_css(shell::Theme theme);

// Sets the border of `window` afresh, from any thread. Where the window
// manager draws the frame, nothing here can reach it: a warning says so.
void colour_edge(shell::Window& window, shell::Theme theme);

}  // namespace zorvane::viewer

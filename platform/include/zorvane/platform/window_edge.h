#pragma once
// The colour of a window's thin border. Windows draws it from an attribute
// of the native window; the window managers here draw their own frames, so
// this backend accepts the colour and changes nothing.
#include <cstdint>

#include "zorvane/common/result.h"

namespace zorvane::platform {

// `colorref` is 0x00BBGGRR.
Status colour_window_edge(void* native_window, std::uint32_t colorref);

}  // namespace zorvane::platform

/*
 * Reports success without drawing anything or reading the number; only a null handle fails.
 */
#include "zorvane/platform/window_edge.h"

namespace zorvane::platform {

Status colour_window_edge(void* native_window, std::uint32_t) {
  if (!native_window) return fail("the window has no native handle");
  return {};
}

}  // namespace zorvane::platform

#pragma once
// Top-level windows of a process on the desktop, and the polite request that
// asks a window to close (X11: WM_DELETE_WINDOW; Windows: WM_CLOSE).
#include <cstdint>
#include <memory>
#include <vector>

namespace zorvane::platform {

using WindowId = std::uint32_t;

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // The visible top-level windows that belong to process `pid`, in stacking
  // order: those whose _NET_WM_PID names it, and those without one that an X
  // client of the process created (the X server names each local client's
  // process). Empty when there is no desktop to ask.
  virtual std::vector<WindowId> visible_windows_of(std::uint32_t pid) = 0;
  // The top-level windows of process `pid` that a user could close: every
  // window a window manager manages for it (minimised ones and those on
  // other workspaces included), or without a window manager its visible
  // ones. Empty when there is no desktop to ask.
  virtual std::vector<WindowId> windows_to_close(std::uint32_t pid) = 0;
  // False when the request could not be sent.
  virtual bool request_close(WindowId window) = 0;
};

// The X server named by $DISPLAY, connected afresh for every call so the
// caller's thread shares no connection with the toolkit's.
std::shared_ptr<WindowSystem> x11_window_system();

}  // namespace zorvane::platform

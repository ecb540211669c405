#pragma once
// Before a viewer window goes away its page hears "zorvane:close", so that
// it can end its remote-view session; the window closes 300 ms later
// whatever the page does. Border colours follow theme changes here too.
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "zorvane/common/clock.h"
#include "zorvane/shell/app.h"

namespace zorvane::viewer {

inline constexpr std::string_view kCloseScript = "window.dispatchEvent(new Event('zorvane:close'))";
inline constexpr std::chrono::milliseconds kCloseDelay{300};

// Managed state: the labels of windows whose page has been told that its
// window is closing, from the first close request until the window is gone.
struct Ending {
  std::mutex mutex;
  std::set<std::string> labels;  // guarded by mutex
};

// The one window-event hook. `clock` times the close delay.
void on_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event,
                     Clock& clock);

// The body of a close thread: waits out the delay, then asks the window
// (this one, not a later one with its label) to close.
void close_window_after_delay(std::shared_ptr<shell::Window> window, Clock& clock);

}  // namespace zorvane::viewer

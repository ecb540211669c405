#pragma once
// Showing and hiding the dashboard window, with the pid file that tells the
// service side whether it is on screen, and the pid files' removal at exit.
#include <string_view>

#include "zorvane/shell/app.h"

namespace zorvane::desktop {

inline constexpr std::string_view kTrayTarget = "zorvane_desktop_lib::tray";

// Unminimizes, shows and focuses window "main" and writes tmp/gui.pid in the
// data folder computed afresh. Never fails its caller.
void show_main_window(shell::App& app);

// Hides window "main" when there is one and removes tmp/gui.pid either way.
void hide_main_window(shell::App& app);

// Removes tmp/gui.pid, then tmp/tray.pid, each only while it holds this
// process's id.
void remove_pid_files();

}  // namespace zorvane::desktop

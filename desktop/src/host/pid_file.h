#pragma once
// The desktop program's two pid files under the data folder.
#include <string_view>

#include "zorvane/common/pid_file.h"

namespace zorvane::desktop {

using zorvane::remove_pid_file;
using zorvane::write_pid_file;

// Present while the program runs.
inline constexpr std::string_view kTrayPidFile = "tmp/tray.pid";
// Present while the main window is shown.
inline constexpr std::string_view kGuiPidFile = "tmp/gui.pid";

}  // namespace zorvane::desktop

#pragma once
// Keeping the display and the system awake, and the desktop's own screen
// saver. Linux: each way the session offers, on its own: the session's
// org.freedesktop.ScreenSaver inhibitor where one is on the bus, logind's
// idle and sleep inhibitor where logind is there, and always the X server's
// own screen saver (whose timeout is its on/off flag) and, where the server
// has it, display power management.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "zorvane/common/result.h"

namespace zorvane::platform {

class KeepAwakeSystem {
 public:
  virtual ~KeepAwakeSystem() = default;

  // Asks for the display and the system to stay on until let_go(), in every
  // way there is. Held when at least one way took, answering why each of the
  // others did not; the error, naming why each way failed, only when none
  // did. Holding twice without letting go keeps one hold.
  virtual Result<std::vector<std::string>> hold() = 0;
  // Lets go of every way held and puts back what the hold changed.
  virtual void let_go() = 0;
  // Puts back what a run of this program that ended while holding (a crash,
  // a kill) left changed; nothing when no run left anything.
  virtual void put_back_left_over() = 0;

  // Whether the user has a screen saver set up, as the user configured it
  // (not as this program may have switched it).
  virtual bool screensaver_configured() = 0;
  // Whether the screen saver is switched on now.
  virtual Result<bool> screensaver_active() = 0;
  virtual Status set_screensaver_active(bool on) = 0;
};

// The session bus, the system bus and $DISPLAY of this process. The
// inhibitors live with this process's bus connections, so they end when the
// process does; the X server's settings do not, so what the hold changes is
// written to `saved_file` before it is changed (and the file removed once
// all is put back), for a later run to put back after a crash. An empty
// path keeps it in memory only.
std::shared_ptr<KeepAwakeSystem> desktop_keep_awake_system(std::filesystem::path saved_file);

}  // namespace zorvane::platform

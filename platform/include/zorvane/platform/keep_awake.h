#pragma once
// Keeping the display and the system awake, and the desktop's own screen
// saver. Linux: an inhibitor that the desktop honours (the session's
// org.freedesktop.ScreenSaver, with logind's idle and sleep inhibitor on the
// system bus where there is one) and the X server's screen saver, whose
// timeout is its on/off flag.
#include <memory>

#include "zorvane/common/result.h"

namespace zorvane::platform {

class KeepAwakeSystem {
 public:
  virtual ~KeepAwakeSystem() = default;

  // Asks for the display and the system to stay on until let_go(). An
  // error is the desktop's refusal. Holding twice without letting go keeps
  // one hold.
  virtual Status hold() = 0;
  virtual void let_go() = 0;

  // Whether the user has a screen saver set up, as the user configured it
  // (not as this program may have switched it).
  virtual bool screensaver_configured() = 0;
  // Whether the screen saver is switched on now.
  virtual Result<bool> screensaver_active() = 0;
  virtual Status set_screensaver_active(bool on) = 0;
};

// The session bus and $DISPLAY of this process. The hold lives with this
// process's bus connection, so it also ends when the process does.
std::shared_ptr<KeepAwakeSystem> desktop_keep_awake_system();

}  // namespace zorvane::platform

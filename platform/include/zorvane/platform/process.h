#pragma once
// Processes of this machine, looked at and ended through a handle that stays
// bound to one process: a process id alone can be handed to another program
// at any moment, a handle cannot.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "zorvane/common/result.h"

namespace zorvane::platform {

enum class KillOutcome {
  Sent,
  // The process had already ended and been reaped when the signal was sent.
  AlreadyGone,
};

class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;

  // The instant the process started, in whole seconds since 1970 (UTC).
  virtual Result<double> start_time() = 0;
  // The executable in the system's own native form.
  virtual Result<std::string> native_image_path() = 0;
  // The executable in the form users see and type.
  virtual Result<std::string> image_path() = 0;
  // False once the process has ended (a zombie that has not been reaped yet
  // counts as still there: its id cannot have been reused).
  virtual Result<bool> present() = 0;
  // True when the process ended within `limit`.
  virtual Result<bool> wait_for_exit(std::chrono::milliseconds limit) = 0;
  // Forces the process to end.
  virtual Result<KillOutcome> kill() = 0;
};

class ProcessSystem {
 public:
  virtual ~ProcessSystem() = default;
  // nullptr when no process has this id.
  virtual Result<std::unique_ptr<ProcessHandle>> open(std::uint32_t pid) = 0;
};

// The machine's processes (Linux: pidfd, /proc/<pid>/stat and /proc/<pid>/exe).
std::shared_ptr<ProcessSystem> process_system();

// A system error as a sentence fragment: "No such process (errno 3)".
std::string os_error_text(int error_number);

}  // namespace zorvane::platform

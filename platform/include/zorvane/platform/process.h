#pragma once
// Processes of this machine, looked at and ended through a handle that stays
// bound to one process: a process id alone can be handed to another program
// at any moment, a handle cannot.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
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

  // The instant the process started, in seconds since 1970 (UTC), with the
  // fraction the system keeps (see ProcessSystem::start_time_resolution).
  virtual Result<double> start_time() = 0;
  // The executable in the system's own native form, as a path to compare.
  virtual Result<std::string> native_image_path() = 0;
  // The executable in the form users see and type, as the system reports it
  // (Linux: with " (deleted)" once the file was replaced or removed).
  virtual Result<std::string> image_path() = 0;
  // The file the process was started from, as a path to compare: the image
  // path without a mark the system adds when that file is replaced.
  virtual Result<std::string> executable_path() { return image_path(); }
  // The script an interpreter runs, named by the process's command line, as
  // an absolute path; nothing when the command line names none. A process
  // may rewrite its own command line: trust this only for a process whose
  // identity was proved otherwise.
  virtual Result<std::optional<std::string>> script_path() {
    return std::optional<std::string>();
  }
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
  // The id of the calling program's own process.
  virtual std::uint32_t own_pid() const = 0;
  // How far apart, in seconds, two honest readings of one start time may
  // lie: the system's clock tick (Linux: 1/_SC_CLK_TCK), 0 where it is exact.
  virtual double start_time_resolution() const { return 0; }
};

// The machine's processes (Linux: pidfd, /proc/<pid>/stat, exe, cmdline and cwd).
std::shared_ptr<ProcessSystem> process_system();

// A system error as a sentence fragment: "No such process (errno 3)".
std::string os_error_text(int error_number);

}  // namespace zorvane::platform

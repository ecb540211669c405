#pragma once
// Starting another program as a child of this one, never through a shell:
// the program is started by its path, with its arguments as they are. The
// child gets no descriptor of this program but its three standard streams,
// and none of this program's blocked or ignored signals.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zorvane/common/beneath.h"
#include "zorvane/common/result.h"
#include "zorvane/platform/process.h"

namespace zorvane::platform {

// What one standard stream of the child is connected to.
enum class ChildStream {
  Null,     // the null device
  Pipe,     // a pipe this program reads (output streams only)
  Inherit,  // this program's own stream
};

enum class ChildGroup {
  Inherit,  // this program's process group and session
  Own,      // a process group of its own, so that its end can take what it started along
  Session,  // a session (and group) of its own: no terminal of this program, none of its signals
};

struct ChildSpec {
  // Started as it is: a name without a folder is not looked up anywhere.
  std::filesystem::path program;
  // The arguments after the program's own name.
  std::vector<std::string> args;
  // None: this program's working folder.
  std::optional<std::filesystem::path> working_folder;
  ChildStream input = ChildStream::Null;  // Null or Inherit
  ChildStream output = ChildStream::Null;
  ChildStream error = ChildStream::Null;
  ChildGroup group = ChildGroup::Inherit;
};

// How a child ended.
struct ChildExit {
  std::optional<int> code;  // the exit code, when it exited
  int signal = 0;           // the signal that ended it, when none
};

// Ends the waits of pipe readers for good, from any thread: once raised, a
// read given it answers what the pipe holds at that moment and then the end
// of the stream, however long another holder keeps the writing end open.
class PipeStop {
 public:
  PipeStop();
  PipeStop(const PipeStop&) = delete;
  PipeStop& operator=(const PipeStop&) = delete;

  void raise();
  bool raised() const { return raised_.load(); }

 private:
  friend class ChildPipe;
  UniqueFd wake_;
  std::atomic<bool> raised_{false};
};

// The reading end of a child's output stream.
class ChildPipe {
 public:
  ChildPipe() = default;
  explicit ChildPipe(UniqueFd fd) : fd_(std::move(fd)) {}

  // False when the stream was not a pipe, or was taken already.
  explicit operator bool() const { return fd_.valid(); }
  // What came, up to the buffer's size; 0 once the stream has ended (a
  // broken pipe ends it too). Blocks until something comes. The error is
  // the system's reason; a pipe that failed once fails again.
  Result<std::size_t> read(std::span<char> buffer);
  // The same, but answering the end once `stop` is raised and the pipe
  // holds nothing more.
  Result<std::size_t> read(std::span<char> buffer, const PipeStop& stop);

 private:
  UniqueFd fd_;
};

// A started child. It is held by a handle of its own, so neither a kill
// nor a wait can ever reach another program given its id later. Use it
// from one thread at a time; only ended_within may run beside the rest.
// Dropping it neither ends nor reaps the child.
class Child {
 public:
  struct State;
  explicit Child(std::unique_ptr<State> state);
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  int pid() const;
  // The pipes of output and error, once each.
  ChildPipe take_output();
  ChildPipe take_error();

  // The end once the child has ended, reaped then; nothing while it runs.
  // After the reaping it keeps answering the same end.
  Result<std::optional<ChildExit>> try_reap();
  // The same, waiting at most `limit` for the end.
  Result<std::optional<ChildExit>> wait_for(std::chrono::milliseconds limit);
  // Waits for the end, however long, and reaps it.
  Result<ChildExit> wait();
  // True once the child has ended within `limit`; reaps nothing.
  Result<bool> ended_within(std::chrono::milliseconds limit) const;

  // Forces the child to end. AlreadyGone once it was reaped.
  Result<KillOutcome> kill();
  // Forces the child and every process of its group to end. The child must
  // lead a group (ChildGroup::Own or Session); the group goes by the
  // child's id, which stays its own until the child is reaped.
  Result<KillOutcome> kill_group();

 private:
  std::unique_ptr<State> state_;
};

// Why a child did not start: the system's error number, for the caller's
// own wording (os_error_text or strerror).
struct SpawnFailed {
  int error_number = 0;
};

std::variant<Child, SpawnFailed> spawn_child(const ChildSpec& spec);

}  // namespace zorvane::platform

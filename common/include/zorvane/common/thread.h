#pragma once
// Named background threads. The operating system keeps at most 15 bytes of a
// thread's name, so the full name is also kept for the log.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zorvane/common/result.h"

namespace zorvane {

// The name as the operating system gets it: at most 15 bytes, cut on a
// character boundary.
std::string os_thread_name(std::string_view full_name);

// The full name given to spawn_thread, or "" on a thread it did not start.
const std::string& current_thread_name();

class Thread {
 public:
  Thread();
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // A thread still joinable here is detached: dropping a handle never blocks
  // and never terminates the process.
  ~Thread();

  bool joinable() const;
  // Waits for the thread; an error when it was not joinable or the wait failed.
  Status join();
  void detach();

 private:
  friend Result<Thread> spawn_thread(std::string name, std::function<void()> body,
                                     std::size_t stack_size);
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// Starts `body` on a new thread named `name`. A zero stack size keeps the
// system default. An error carries the system's reason.
Result<Thread> spawn_thread(std::string name, std::function<void()> body,
                            std::size_t stack_size = 0);

}  // namespace zorvane

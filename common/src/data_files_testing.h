#pragma once
// Helpers for the tests of the data-folder files: a lock name of the
// test's own and another process that holds the lock.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>

#include "zorvane/common/clock.h"
#include "zorvane/common/json_lock.h"
#include "zorvane/common/log.h"
#include "zorvane/testing/files.h"
#include "zorvane/testing/log_capture.h"

namespace zorvane::testing {

// A shared-memory lock name no other test (or running program) uses;
// removed again at the end of the test.
class TestLockName {
 public:
  TestLockName() {
    static std::atomic<int> counter{0};
    name_ = fmt::format("/zorvane-test-lock-{}-{}", ::getpid(), counter++);
  }
  ~TestLockName() { ::shm_unlink(name_.c_str()); }
  TestLockName(const TestLockName&) = delete;
  TestLockName& operator=(const TestLockName&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// Another process that holds the lock: it takes it, tells the parent, and
// keeps it until it is killed or released.
class LockHolder {
 public:
  explicit LockHolder(const std::string& name) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      auto mutex = JsonMutex::open(name);
      if (!mutex) ::_exit(2);
      if ((*mutex)->lock_for(std::chrono::seconds(10)) == JsonMutex::Wait::Timeout) ::_exit(3);
      char c = 'r';
      if (::write(ready[1], &c, 1) != 1) ::_exit(4);
      while (::read(release[0], &c, 1) < 0) {
      }
      (*mutex)->unlock();
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_fd_ = release[1];
    char c = 0;
    held_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (pid_ > 0) kill();
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }
  // Lets go of the lock and waits for the process to end; its exit code.
  int release() {
    ::close(release_fd_);
    return reap();
  }
  // Dies holding the lock.
  void kill() {
    ::kill(pid_, SIGKILL);
    reap();
    ::close(release_fd_);
  }

 private:
  int reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool held_ = false;
};

// Real time, recorded sleeps: the back-off is seen without waiting for it.
class RecordingClock final : public Clock {
 public:
  SystemTime now() const override { return std::chrono::system_clock::now(); }
  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override {
    sleeps.push_back(duration.count());
    if (on_sleep) on_sleep();
  }
  std::vector<long> sleeps;
  std::function<void()> on_sleep;
};

}  // namespace zorvane::testing

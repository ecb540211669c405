#pragma once
// Helpers for the tests of the data-folder files: a temporary folder, a
// scoped environment variable, a lock name of the test's own and a log
// capture.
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

namespace zorvane::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zorvane-df-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    set(value);
  }
  ~ScopedEnv() { set(saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> saved_;
};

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

// Records every log line as "LEVEL [target] message" while it lives.
class CapturedLog {
 public:
  CapturedLog() : sink_(std::make_shared<Sink>()) {
    log::set_sink(sink_);
    log::set_level(log::Level::Debug);
  }
  ~CapturedLog() {
    log::set_sink(nullptr);
    log::set_level(log::Level::Info);
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::string level = msg.level == spdlog::level::err    ? "ERROR"
                          : msg.level == spdlog::level::warn ? "WARN"
                          : msg.level == spdlog::level::info ? "INFO"
                                                             : "DEBUG";
      std::lock_guard lock(lines_mutex);
      lines.push_back(fmt::format("{} [{}] {}", level,
                                  std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                  std::string_view(msg.payload.data(), msg.payload.size())));
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Names in `folder` that end in ".tmp".
inline std::vector<std::string> temp_files_in(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) out.push_back(name);
  }
  return out;
}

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

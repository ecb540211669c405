/*
 * Starts the viewer as a child process and watches it from outside, through its exit status, its
 * log file and its visible windows. The ViewerProgram fixture points the configuration, state and
 * data folders into a temporary one before a test starts anything, and children inherit that
 * environment. A test keeps its long-running start in first_, which the window count and the final
 * clean-up both use.
 */
#pragma once
// The real program as a child process on the test's display and bus, with
// folders of its own: what the viewer's integration tests share.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "zorvane/platform/x11_windows.h"
#include "zorvane/testing/files.h"

// POSIX leaves this declaration to the program. Passing it on is what hands the fixture's folders
// to the child.
extern char** environ;

namespace zorvane::viewer::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zorvane::testing::ScopedEnv;
using zorvane::testing::TempDir;

// `errors_to`, when given, is the file its error stream goes to.
inline pid_t start_viewer(const std::vector<std::string>& args, const fs::path& errors_to = {}) {
  std::vector<std::string> argv{ZORVANE_KIVRA_VIEWER};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // These pointers lead into the strings of argv, so argv must not grow or change after this loop.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!errors_to.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_to.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, and it does not search PATH, so
  // the program has to be given as a path.
  int spawned = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// The exit status, or -1 when it did not end within `limit`.
inline int wait_exit(pid_t pid, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    // A death by signal is reported as 128 plus its number, as shells do: SIGKILL (9) gives 137.
    // The process is reaped here, so its id must not be waited for or signalled afterwards.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

// Waits for something the program does on its own time.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One last look, in case the condition came true during the final sleep.
  return condition();
}

inline std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  // The search resumes one character after each hit, so overlapping hits count: "aa" is in "aaa"
  // twice.
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class ViewerProgram : public ::testing::Test {
 protected:
  ViewerProgram()
      : config_("XDG_CONFIG_HOME", (temp_.path() / "config").string()),
        state_("XDG_STATE_HOME", (temp_.path() / "state").string()),
        data_("ZORVANE_DATA_ROOT", (temp_.path() / "data").string()) {}
  // A result of 0 means the child is still running. It is killed and then waited for, so it is
  // gone before the members, the temporary folder among them, are destroyed.
  ~ViewerProgram() override {
    if (first_ > 0 && waitpid(first_, nullptr, WNOHANG) == 0) {
      kill(first_, SIGKILL);
      waitpid(first_, nullptr, 0);
    }
  }
  std::string log_text() const {
    return zorvane::testing::read_file(temp_.path() / "state/com.zorvane.kivra/logs/zorvane-kivra-viewer.log");
  }
  // Counts only windows owned by first_, so a window opened by a second start's own process would
  // not show up here.
  std::size_t windows() const { return platform::x11_window_system()->visible_windows_of(first_).size(); }

  // Must stay ahead of the environment members: members are built in declaration order, and the
  // constructor takes their paths from this one.
  TempDir temp_;
  ScopedEnv config_, state_, data_;
  // Positive only while the destructor has a child to end. A test that waits for this process
  // itself sets it back to -1.
  pid_t first_ = -1;
};

}  // namespace zorvane::viewer::testing

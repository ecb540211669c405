// The real program on a private display and session bus: starts, second
// starts and the windows they leave.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "zorvane/platform/x11_windows.h"
#include "zorvane/testing/files.h"

extern char** environ;

namespace zorvane::viewer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zorvane::testing::ScopedEnv;
using zorvane::testing::TempDir;

pid_t start_viewer(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ZORVANE_KIVRA_VIEWER};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, cargv[0], nullptr, nullptr, cargv.data(), environ) != 0) return -1;
  return pid;
}

// The exit status, or -1 when it did not end within `limit`.
int wait_exit(pid_t pid, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

// Waits for something the program does on its own time.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class ViewerProgram : public ::testing::Test {
 protected:
  ViewerProgram()
      : config_("XDG_CONFIG_HOME", (temp_.path() / "config").string()),
        state_("XDG_STATE_HOME", (temp_.path() / "state").string()),
        data_("ZORVANE_DATA_ROOT", (temp_.path() / "data").string()) {}
  ~ViewerProgram() override {
    if (first_ > 0 && waitpid(first_, nullptr, WNOHANG) == 0) {
      kill(first_, SIGKILL);
      waitpid(first_, nullptr, 0);
    }
  }
  std::string log_text() const {
    return zorvane::testing::read_file(temp_.path() / "state/com.zorvane.kivra/logs/zorvane-kivra-viewer.log");
  }
  std::size_t windows() const { return platform::x11_window_system()->visible_windows_of(first_).size(); }

  TempDir temp_;
  ScopedEnv config_, state_, data_;
  pid_t first_ = -1;
};

TEST_F(ViewerProgram, SessionsGetWindowsOfOneProcessAndRepeatsAreFocused) {
  first_ = start_viewer({"https://app.zorvane.com/kivra/s1/m1"});
  ASSERT_GT(first_, 0);
  ASSERT_TRUE(eventually([&] { return windows() == 1; })) << log_text();

  pid_t second = start_viewer({"https://app.zorvane.com/kivra/s2/m2"});
  EXPECT_EQ(wait_exit(second), 0);
  ASSERT_TRUE(eventually([&] { return windows() == 2; })) << log_text();
  EXPECT_TRUE(eventually([&] { return count(log_text(), "new kivra window kivra-s2/m2") == 1; }));

  pid_t again = start_viewer({"https://app.zorvane.com/kivra/s2/m2"});
  EXPECT_EQ(wait_exit(again), 0);
  ASSERT_TRUE(eventually(
      [&] { return count(log_text(), "opening https://app.zorvane.com/kivra/s2/m2\n") == 2; }))
      << log_text();
  // Whatever the repeat does, it does right after that line.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(windows(), 2u);
  EXPECT_EQ(count(log_text(), "new kivra window"), 1u) << log_text();
  EXPECT_EQ(waitpid(first_, nullptr, WNOHANG), 0) << "the first start ended";
  EXPECT_EQ(zorvane::testing::read_file(temp_.path() / "config/com.zorvane.kivra/viewer.json"),
            R"({"origin":"https://app.zorvane.com"})");
}

TEST_F(ViewerProgram, DeepLinkStartOpensOnceAndTheLastWindowEndsTheProgram) {
  first_ = start_viewer({"zorvane-kivra://app.zorvane.com/kivra/s1/m1"});
  ASSERT_GT(first_, 0);
  ASSERT_TRUE(eventually([&] { return windows() == 1; })) << log_text();
  pid_t bare = start_viewer({});
  EXPECT_EQ(wait_exit(bare), 0);
  ASSERT_TRUE(eventually([&] { return count(log_text(), "(home)") == 1; })) << log_text();
  EXPECT_EQ(count(log_text(), "opening https://app.zorvane.com/kivra/s1/m1\n"), 1u) << log_text();
  EXPECT_EQ(windows(), 1u);

  auto x = platform::x11_window_system();
  for (auto id : x->visible_windows_of(first_)) EXPECT_TRUE(x->request_close(id));
  EXPECT_EQ(wait_exit(first_), 0);
  first_ = -1;
}

TEST_F(ViewerProgram, LogFolderThatCannotBeMadeStopsTheStart) {
  zorvane::testing::write_file(temp_.path() / "state", "not a folder");
  first_ = start_viewer({});
  ASSERT_GT(first_, 0);
  EXPECT_EQ(wait_exit(first_), 1);
  first_ = -1;
}

}  // namespace
}  // namespace zorvane::viewer

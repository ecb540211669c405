// The real program on a private display and session bus: starts, second
// starts and the windows they leave.
#include <gtest/gtest.h>

#include "viewer_program_testing.h"

namespace zorvane::viewer {
namespace {

using namespace std::chrono_literals;
using namespace testing;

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

// A running viewer that does not answer (stopped here) holds a second start
// only a few seconds; it ends with code 0 and says why, and the running one
// carries on once it goes on.
TEST_F(ViewerProgram, ASecondStartEndsWhenTheRunningOneDoesNotAnswer) {
  first_ = start_viewer({});
  ASSERT_GT(first_, 0);
  ASSERT_TRUE(eventually([&] { return windows() == 1; })) << log_text();
  ASSERT_EQ(kill(first_, SIGSTOP), 0);
  const fs::path errors = temp_.path() / "second-start-errors.txt";
  pid_t second = start_viewer({"https://app.zorvane.com/kivra/s1/m1"}, errors);
  const int code = wait_exit(second);
  ASSERT_EQ(kill(first_, SIGCONT), 0);
  if (code < 0) kill(second, SIGKILL);
  EXPECT_EQ(code, 0) << zorvane::testing::read_file(errors);
  EXPECT_EQ(count(zorvane::testing::read_file(errors), "did not take this start's arguments"), 1u)
      << zorvane::testing::read_file(errors);
  EXPECT_TRUE(eventually([&] { return count(log_text(), "(home)") == 1; })) << log_text();
  EXPECT_EQ(waitpid(first_, nullptr, WNOHANG), 0) << "the first start ended";
  EXPECT_EQ(windows(), 1u);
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

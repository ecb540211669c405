// The run-event and second-instance hooks on an application without
// windows: exit requests the notification area must survive, the Exit steps
// that run only once, and the forwarded argv and cwd. The real program is
// tested end to end in desktop_lib_itest; here the cases it cannot provoke.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib.h"
#include "host/pid_file.h"
#include "tray/tray.h"
#include "tray/tray_test_support.h"

namespace zorvane::desktop {
namespace {

namespace fs = std::filesystem;

using testing::WindowlessApp;

class Hooks : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zorvane-lib-test-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("ZORVANE_DATA_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZORVANE_DATA_ROOT");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

TEST_F(Hooks, OnlyAnExitWithACodeGetsPastTheRunEventHook) {
  WindowlessApp app;
  shell::RunEvent without{shell::RunEvent::Kind::ExitRequested, std::nullopt};
  on_run_event(app, without);
  EXPECT_TRUE(without.exit_prevented);

  for (int code : {0, 3}) {
    shell::RunEvent with{shell::RunEvent::Kind::ExitRequested, code};
    on_run_event(app, with);
    EXPECT_FALSE(with.exit_prevented) << code;
  }
}

TEST_F(Hooks, TheExitStepsRunOnceAndLeaveOtherProcessesPidFiles) {
  WindowlessApp app;
  auto tray = std::make_shared<TrayState>();
  app.manage_shared<TrayState>(tray);
  ASSERT_TRUE(write_pid_file(root_, kTrayPidFile).ok());
  fs::create_directories(root_ / "tmp");
  std::ofstream(root_ / "tmp" / "gui.pid") << "1";

  shell::RunEvent exit{shell::RunEvent::Kind::Exit, 0};
  on_run_event(app, exit);
  EXPECT_TRUE(tray->stop->load());
  EXPECT_FALSE(fs::exists(root_ / "tmp" / "tray.pid"));
  EXPECT_TRUE(fs::exists(root_ / "tmp" / "gui.pid")) << "another process's pid file was removed";

  // A second Exit (a signal during the first, say) does nothing more.
  ASSERT_TRUE(write_pid_file(root_, kTrayPidFile).ok());
  on_run_event(app, exit);
  EXPECT_TRUE(fs::exists(root_ / "tmp" / "tray.pid"));
}

struct SecondStart {
  const char* name;
  std::vector<std::string> argv;
  bool pokes_tray;
};

class SecondInstance : public Hooks, public ::testing::WithParamInterface<SecondStart> {};

TEST_P(SecondInstance, ForwardsArgvAndCwdInThatOrder) {
  const auto& c = GetParam();
  WindowlessApp app;
  auto tray = std::make_shared<TrayState>();
  app.manage_shared<TrayState>(tray);
  on_second_instance(app, c.argv, "/some/where");
  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(app.emitted[0].first, "zorvane://second-instance");
  SecondInstancePayload expected{c.argv, "/some/where"};
  EXPECT_EQ(app.emitted[0].second, to_json(expected).dump());
  EXPECT_EQ(app.emitted[0].second.find("{\"argv\":"), 0u);
  EXPECT_EQ(tray->poke->load(), c.pokes_tray);
  // Without a window to show, the gui pid file is still not written.
  EXPECT_FALSE(fs::exists(root_ / "tmp" / "gui.pid"));
}

INSTANTIATE_TEST_SUITE_P(
    Starts, SecondInstance,
    ::testing::Values(SecondStart{"tray_only", {"zorvane-desktop", "--tray"}, true},
                      SecondStart{"with_pair", {"zorvane-desktop", "--pair"}, false},
                      SecondStart{"upper_case_flag", {"zorvane-desktop", "--TRAY"}, false},
                      SecondStart{"empty", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::desktop

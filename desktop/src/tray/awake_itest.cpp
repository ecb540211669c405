// The holder on the desktop's real seam: the inhibit seen by a stand-in
// org.freedesktop.ScreenSaver (and logind) on the test's private bus, and
// the screen saver of the test's own X server.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "fake_bus_client.h"
#include "tray/awake.h"
#include "zorvane/testing/files.h"
#include "zorvane/testing/x_screensaver.h"

namespace zorvane::desktop {
namespace {

namespace fs = std::filesystem;
using testing::FakeScreenSaver;
using testing::set_x_screensaver_timeout;
using testing::TempDir;
using testing::x_screensaver_timeout;

class AwakeOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // logind is looked for on the system bus; here that is the private
    // session bus, where only the stand-in can answer.
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(session, nullptr);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1);
    auto conn = testing::session_bus();
    ASSERT_TRUE(conn.ok()) << conn.error();
    conn_ = *conn;
    fs::create_directories(root_.path() / "tmp");
    ASSERT_TRUE(set_x_screensaver_timeout(300));
  }

  void want(bool wanted) {
    testing::write_file(root_.path() / "tmp" / "service_status.json",
                        fmt::format(R"({{"keep_awake":{{"wanted":{}}}}})", wanted));
  }

  std::unique_ptr<KeepAwakeHolder> holder() {
    return std::make_unique<KeepAwakeHolder>(root_.path(), platform::desktop_keep_awake_system(),
                                             system_clock());
  }

  nlohmann::json report() {
    return nlohmann::json::parse(testing::read_file(root_.path() / "ipc" / "keep_awake.json"));
  }

  TempDir root_;
  GDBusConnection* conn_ = nullptr;
};

TEST_F(AwakeOnTheDesktop, InhibitsWhileWantedAndReleasesAtExit) {
  auto fake = FakeScreenSaver::start(/*login1=*/true);
  ASSERT_TRUE(fake.ok()) << fake.error();
  FakeScreenSaver saver(conn_);
  auto awake = holder();

  want(true);
  awake->pass();
  ASSERT_TRUE(awake->held()) << awake->reason();
  auto state = saver.state();
  ASSERT_TRUE(state.ok()) << state.error();
  ASSERT_EQ((*state)["active"].size(), 1u);
  EXPECT_EQ((*state)["calls"][0]["app"], "zorvane");
  ASSERT_EQ((*state)["sleep_inhibitors"].size(), 1u);
  EXPECT_EQ((*state)["sleep_inhibitors"][0]["what"], "idle:sleep");
  EXPECT_EQ((*state)["sleep_inhibitors"][0]["mode"], "block");
  EXPECT_EQ(x_screensaver_timeout(), 0) << "the X screen saver is off while held";
  EXPECT_EQ(report()["how"], "execution_state");

  awake->release_at_exit();
  EXPECT_EQ(x_screensaver_timeout(), 300) << "the user's timeout comes back";
  EXPECT_EQ(report()["held"], false);
  ASSERT_TRUE(testing::poll_until(
      [&] {
        auto now = saver.state();
        return now.ok() && (*now)["active"].empty() && (*now)["sleep_inhibitors"][0]["released"] == true;
      },
      10000))
      << saver.state()->dump();
}

TEST_F(AwakeOnTheDesktop, WantGoneReleasesTheInhibitor) {
  auto fake = FakeScreenSaver::start();
  ASSERT_TRUE(fake.ok()) << fake.error();
  FakeScreenSaver saver(conn_);
  auto awake = holder();
  want(true);
  awake->pass();
  ASSERT_TRUE(awake->held());
  want(false);
  awake->pass();
  EXPECT_FALSE(awake->held());
  auto state = saver.state();
  ASSERT_TRUE(state.ok());
  EXPECT_TRUE((*state)["active"].empty());
  EXPECT_EQ((*state)["calls"][1]["call"], "UnInhibit");
  EXPECT_EQ(x_screensaver_timeout(), 300);
}

TEST_F(AwakeOnTheDesktop, NoScreenSaverServiceIsARefusal) {
  auto awake = holder();
  want(true);
  awake->pass();
  EXPECT_FALSE(awake->held());
  EXPECT_EQ(report()["reason"], "the desktop refused the execution state");
  EXPECT_EQ(x_screensaver_timeout(), 300) << "a refused hold leaves the screen saver alone";
}

}  // namespace
}  // namespace zorvane::desktop

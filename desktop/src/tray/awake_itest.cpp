// The holder on the desktop's real seam: the inhibit seen by a stand-in
// org.freedesktop.ScreenSaver (and logind) on the test's private bus, and
// the screen saver of the test's own X server as xset reports it.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "fake_bus_client.h"
#include "tray/awake.h"
#include "zorvane/testing/files.h"
#include "zorvane/testing/log_capture.h"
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
    return std::make_unique<KeepAwakeHolder>(root_.path(), platform::desktop_keep_awake_system(saved_file()),
                                             system_clock());
  }

  // Where the holder writes down what it switched off.
  fs::path saved_file() const { return state_.path() / "state" / "keep_awake_saved.json"; }

  nlohmann::json report() {
    return nlohmann::json::parse(testing::read_file(root_.path() / "ipc" / "keep_awake.json"));
  }

  TempDir root_;
  TempDir state_;
  GDBusConnection* conn_ = nullptr;
};

// What `xset q` says of the X server's screen saver and power management:
// the account of a program that does not go through our code.
std::string xset_query() {
  std::string out;
  if (FILE* pipe = ::popen("xset q 2>&1", "r")) {
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    ::pclose(pipe);
  }
  return out;
}

bool xset_says_off(const std::string& query) {
  const bool no_power_management = query.find("DPMS is Disabled") != std::string::npos ||
                                   query.find("Server does not have the DPMS Extension") != std::string::npos;
  return query.find("timeout:  0 ") != std::string::npos && no_power_management;
}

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

// A bare window manager: no screen saver service and no logind. The X
// server's own screen saver and power management are still there to hold.
TEST_F(AwakeOnTheDesktop, WithoutAnyServiceTheXServerAloneHolds) {
  testing::CapturedLog log;
  auto awake = holder();
  want(true);
  awake->pass();
  ASSERT_TRUE(awake->held()) << awake->reason();
  // What the session lacks is told for whoever wonders why.
  auto logged = [&](std::string_view start) {
    const auto lines = log.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); });
  };
  EXPECT_TRUE(logged("DEBUG [zorvane_desktop_lib::awake::os] keep screens awake: the session's screen saver "
                     "refused to inhibit: "));
  EXPECT_TRUE(logged("DEBUG [zorvane_desktop_lib::awake::os] keep screens awake: logind refused to inhibit: "));
  EXPECT_EQ(report()["how"], "execution_state");
  EXPECT_TRUE(xset_says_off(xset_query())) << xset_query();
  EXPECT_EQ(nlohmann::json::parse(testing::read_file(saved_file()))["timeout"], 300);

  want(false);
  awake->pass();
  EXPECT_FALSE(awake->held());
  EXPECT_NE(xset_query().find("timeout:  300 "), std::string::npos) << xset_query();
  EXPECT_FALSE(fs::exists(saved_file())) << "nothing is left to put back";
}

TEST_F(AwakeOnTheDesktop, NoWayToHoldAtAllIsTheRefusal) {
  ::setenv("DISPLAY", ":65000", 1);  // no X server there
  auto awake = holder();
  want(true);
  awake->pass();
  EXPECT_FALSE(awake->held());
  EXPECT_EQ(report()["reason"], "windows refused the execution state");
}

// The user's timeout is written down before it is changed: where it cannot
// be, the X server is left as it is rather than losing it.
TEST_F(AwakeOnTheDesktop, ATimeoutThatCannotBeWrittenDownIsNotChanged) {
  testing::write_file(state_.path() / "state", "a file where the folder belongs");
  auto awake = holder();
  want(true);
  awake->pass();
  EXPECT_FALSE(awake->held());
  EXPECT_EQ(testing::x_screensaver_timeout(), 300);
}

// A run killed while holding left its file; the next run that finds no
// want puts back what the file says, whatever the file holds.
struct LeftOverFileCase {
  const char* name;
  const char* content;
  std::uint16_t timeout_after;
};

std::ostream& operator<<(std::ostream& out, const LeftOverFileCase& c) { return out << c.name; }

class LeftOverFile : public AwakeOnTheDesktop, public ::testing::WithParamInterface<LeftOverFileCase> {};

TEST_P(LeftOverFile, IsPutBackAndRemovedAtTheFirstPassWithoutAWant) {
  ASSERT_TRUE(set_x_screensaver_timeout(0));
  fs::create_directories(saved_file().parent_path());
  testing::write_file(saved_file(), GetParam().content);
  auto awake = holder();
  awake->pass();
  EXPECT_EQ(testing::x_screensaver_timeout(), GetParam().timeout_after);
  EXPECT_FALSE(fs::exists(saved_file()));
  EXPECT_EQ(report()["reason"], "not_wanted");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftOverFile,
    ::testing::Values(LeftOverFileCase{"timeout_and_dpms", R"({"timeout":450,"dpms":true})", 450},
                      LeftOverFileCase{"timeout_only", R"({"timeout":450})", 450},
                      LeftOverFileCase{"timeout_as_text", R"({"timeout":"450","dpms":false})", 0},
                      LeftOverFileCase{"timeout_out_of_range", R"({"timeout":99999})", 0},
                      LeftOverFileCase{"negative_timeout", R"({"timeout":-5})", 0},
                      LeftOverFileCase{"torn", R"({"timeout":4)", 0},
                      LeftOverFileCase{"not_an_object", "[450]", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::desktop

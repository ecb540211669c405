// What each tray menu line does, on real files and an autostart folder,
// with stand-ins for the service manager, the viewer and the notifications.
#include "tray/tray_actions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tray/startup_link.h"
#include "tray/tray_test_support.h"
#include "zorvane/testing/files.h"
#include "zorvane/testing/log_capture.h"

namespace zorvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ServiceRequest;
using zorvane::testing::CapturedLog;
using zorvane::testing::TempDir;

using zorvane::testing::read_file;

// Runs each action directly on the test's own thread, so files, notes and manager requests can be
// checked as soon as run returns. The members used but not declared here, such as manager_, notes_
// and clock_, come from TrayWorld.
class Actions : public ::testing::Test, public testing::TrayWorld {
 protected:
  void SetUp() override {
    // Captures this rather than a copy of the result, so a test can change viewer_result_ between
    // two clicks.
    services_.launch_viewer = [this] {
      ++launches_;
      return viewer_result_;
    };
    services_.viewer_present = [] { return true; };
  }
  void run(std::string_view id) { run_tray_action(app_, id, services_); }
  fs::path flag(const char* name) const { return data_.path() / "tmp" / name; }
  // Kept out of SetUp so that a test can also run an action while try_state finds no TrayState.
  void register_tray() {
    state_->icon = icon_;
    app_.manage_shared<TrayState>(state_);
  }

  // A default Status is success, so the viewer starts fine unless a test says otherwise.
  Status viewer_result_;
  int launches_ = 0;
};

TEST_F(Actions, RestartWhileRunningWritesTheFlagOverWhateverWasThere) {
  manager_->running = true;
  CapturedLog log;
  run("restart");
  EXPECT_EQ(read_file(flag("restart.flag")), "restart_requested") << "the tmp folder is made when missing";
  // The old text has 37 characters and the new one 17, so a write that did not cut the file would
  // leave a tail behind. The temporary stream closes at the end of the statement, before the
  // second click reads or writes the file.
  std::ofstream(flag("restart.flag")) << "an older and much longer request text";
  run("restart");
  EXPECT_EQ(read_file(flag("restart.flag")), "restart_requested");
  // A running service is asked through the flag file alone; no start or stop request may reach the
  // manager.
  EXPECT_TRUE(manager_->requests.empty());
  EXPECT_TRUE(log.has("INFO [zorvane_desktop_lib::tray] restart flag written — zorvane-host will relaunch the agent"));
  EXPECT_EQ(notes_.back(), "zorvane — restarting / restarting service — will return momentarily");
}

TEST_F(Actions, RestartOfAStoppedOrUnreachableServiceStartsIt) {
  // Both rounds take the start branch, since a query that fails is treated like a stopped service.
  // They part at the start itself: the stopped service accepts it, the unreachable one turns it
  // into a "restart failed" note.
  for (bool reachable : {true, false}) {
    SCOPED_TRACE(reachable ? "stopped" : "unreachable");
    manager_->reachable = reachable;
    manager_->requests.clear();
    notes_.clear();
    CapturedLog log;
    run("restart");
    EXPECT_FALSE(fs::exists(flag("restart.flag")));
    EXPECT_TRUE(log.has("INFO [zorvane_desktop_lib::tray] service is stopped — starting it instead of writing the "
                        "restart flag"));
    if (reachable) {
      EXPECT_EQ(manager_->requests, std::vector<ServiceRequest>{ServiceRequest::Start});
      EXPECT_TRUE(log.has("INFO [zorvane_desktop_lib::tray] service start issued (scm)"));
      EXPECT_EQ(notes_, std::vector<std::string>{"zorvane — starting / starting service — will return momentarily"});
    } else {
      ASSERT_EQ(notes_.size(), 1u);
      EXPECT_EQ(notes_[0].rfind("restart failed / ", 0), 0u) << notes_[0];
    }
  }
}

TEST_F(Actions, ARestartThatCannotStartTheServiceSaysSo) {
  // The start request is refused, so the error has to come out of start_service and reach both the
  // log and the note.
  manager_->refuse_requests = true;
  CapturedLog log;
  run("restart");
  ASSERT_EQ(notes_.size(), 1u);
  // rfind with position 0 tests for a prefix; the rest of the note is the error text, which is not
  // pinned down here.
  EXPECT_EQ(notes_[0].rfind("restart failed / ", 0), 0u) << notes_[0];
  bool logged = false;
  for (const auto& line : log.lines()) logged |= line.rfind("ERROR [zorvane_desktop_lib::tray] could not start the service: ", 0) == 0;
  EXPECT_TRUE(logged);
}

TEST_F(Actions, KivraKillWritesItsFlagWithOrWithoutAServiceOrSession) {
  // This action does not query the manager, so an unreachable service must make no difference to
  // the flag or the note.
  manager_->reachable = false;
  CapturedLog log;
  run("kivra_kill");
  EXPECT_EQ(read_file(flag("kivra_kill.flag")), "local_tray");
  EXPECT_TRUE(log.has("INFO [zorvane_desktop_lib::tray] kivra kill flag written — the service will end every kivra "
                      "session"));
  EXPECT_EQ(notes_, std::vector<std::string>{"zorvane — kivra / ending every kivra session on this machine"});
}

TEST_F(Actions, FlagFilesAreNeverWrittenThroughALinkOrIntoAPipe) {
  TempDir elsewhere;
  // Lies outside the data root; its "keep" shows whether a write slipped through a planted link.
  const fs::path victim = elsewhere.path() / "victim";
  std::ofstream(victim) << "keep";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const fs::path tmp = data_.path() / "tmp";
  // Four ways to occupy the path. With the linked folder, creating the parent succeeds and the
  // flag would appear in elsewhere, which is checked separately from the victim. With the pipe
  // nobody reads the other end, so a plain blocking open would hang the test instead of failing
  // it.
  const Case cases[] = {
      {"the flag is a link", [&] {
         fs::create_directories(tmp);
         fs::create_symlink(victim, tmp / "kivra_kill.flag");
       }},
      {"the folder is a link", [&] { fs::create_directory_symlink(elsewhere.path(), tmp); }},
      {"the flag is a pipe", [&] {
         fs::create_directories(tmp);
         // An ASSERT inside a lambda leaves the lambda and not the test, so a failed mkfifo is
         // recorded and the round goes on.
         ASSERT_EQ(::mkfifo((tmp / "kivra_kill.flag").c_str(), 0600), 0);
       }},
      {"the flag is a folder", [&] { fs::create_directories(tmp / "kivra_kill.flag"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all deletes a link itself and not what it points to, so the victim survives the
    // clean-up between rounds.
    fs::remove_all(tmp);
    c.plant();
    notes_.clear();
    CapturedLog log;
    run("kivra_kill");
    EXPECT_EQ(read_file(victim), "keep");
    EXPECT_FALSE(fs::exists(elsewhere.path() / "kivra_kill.flag"));
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_EQ(notes_[0].rfind("kivra kill failed / ", 0), 0u) << notes_[0];
    bool logged = false;
    for (const auto& line : log.lines())
      logged |= line.rfind("ERROR [zorvane_desktop_lib::tray] could not write " + (tmp / "kivra_kill.flag").string() +
                               ": ", 0) == 0;
    EXPECT_TRUE(logged);
  }
}

TEST_F(Actions, ExitStopsTheServiceWaitsTwoSecondsAndExitsWithZero) {
  struct Case {
    bool running;
    bool refuse;
    std::string log_start;
  };
  // Running, already stopped, and running with the request refused. The second reports the method
  // "noop" as a success; the third logs an error, and the program must still exit.
  const Case cases[] = {
      {true, false, "INFO [zorvane_desktop_lib::tray] service stop issued (scm)"},
      {false, false, "INFO [zorvane_desktop_lib::tray] service stop issued (noop)"},
      {true, true, "ERROR [zorvane_desktop_lib::tray] could not stop the service on exit: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log_start);
    manager_->running = c.running;
    manager_->refuse_requests = c.refuse;
    app_.exit_codes.clear();
    CapturedLog log;
    const auto before = clock_->steady_now();
    run("exit");
    // An exact match works because this clock moves with sleep_for and not with real time, so the
    // test does not take two seconds per case either.
    EXPECT_EQ(clock_->steady_now() - before, 2s);
    EXPECT_EQ(app_.exit_codes, std::vector<int>{0});
    bool logged = false;
    for (const auto& line : log.lines()) logged |= line.rfind(c.log_start, 0) == 0;
    EXPECT_TRUE(logged);
  }
}

TEST_F(Actions, StartOnLoginTogglesWhatIsOnDiskAndSetsTheMarkFromIt) {
  register_tray();
  const fs::path entry = config_.path() / "autostart" / "Zorvane.desktop";
  CapturedLog log;
  run("start_on_login");
  EXPECT_TRUE(fs::is_regular_file(entry));
  EXPECT_TRUE(log.has("INFO [zorvane_desktop_lib::tray] wrote " + entry.string()));
  EXPECT_EQ(icon_->calls, std::vector<std::string>{"check start_on_login: 1"});
  // exchange reads the poke and clears it, so the same check after the second click proves a poke
  // of its own.
  EXPECT_TRUE(state_->poke->exchange(false));

  run("start_on_login");
  EXPECT_FALSE(fs::exists(entry)) << "the second click undoes the first";
  EXPECT_EQ(icon_->calls.back(), "check start_on_login: 0");
  EXPECT_TRUE(state_->poke->exchange(false));
  EXPECT_TRUE(notes_.empty());
}

TEST_F(Actions, AFailedStartOnLoginChangeNotifiesAndStillPokes) {
  register_tray();
  // A folder with something in it stands where the entry file belongs. It does not count as a
  // link, so the toggle tries to create one and fails, and the mark is set to 0 from the disk.
  fs::create_directories(config_.path() / "autostart" / "Zorvane.desktop" / "inside");
  CapturedLog log;
  run("start_on_login");
  EXPECT_EQ(icon_->calls, std::vector<std::string>{"check start_on_login: 0"});
  EXPECT_TRUE(state_->poke->load());
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_EQ(notes_[0].rfind("zorvane — start on login / could not write ", 0), 0u) << notes_[0];
  bool logged = false;
  for (const auto& line : log.lines())
    logged |= line.rfind("ERROR [zorvane_desktop_lib::tray] could not change the start-on-login shortcut: ", 0) == 0;
  EXPECT_TRUE(logged);
}

TEST_F(Actions, StartOnLoginWithoutATrayOrWithAPoisonedLockOnlyChangesTheFile) {
  // No tray is registered yet, so this click creates the link and returns before the mark and the
  // poke.
  run("start_on_login");
  EXPECT_TRUE(startup_link_state());
  register_tray();
  try {
    // The exception leaves the block while the guard is held, which poisons the lock. The next
    // click must still remove the link and poke the monitor, but leave the icon alone.
    auto guard = state_->menu_lock.lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  run("start_on_login");
  EXPECT_FALSE(startup_link_state());
  EXPECT_TRUE(icon_->calls.empty());
  EXPECT_TRUE(state_->poke->load());
}

TEST_F(Actions, OpenKivraStartsTheViewerAndOnlyLogsAFailure) {
  run("open_kivra");
  EXPECT_EQ(launches_, 1);
  viewer_result_ = fail("zorvane kivra is not installed");
  CapturedLog log;
  run("open_kivra");
  EXPECT_EQ(launches_, 2);
  EXPECT_TRUE(log.has("WARN [zorvane_desktop_lib::tray] could not open zorvane kivra: zorvane kivra is not installed"));
  EXPECT_TRUE(notes_.empty());
}

TEST_F(Actions, AnUnknownIdOnlyLeavesADebugRecord) {
  CapturedLog log;
  // "version" is no action, "Exit" differs from "exit" in case, and the empty id matches nothing;
  // all three must fall through to the debug record without side effects.
  for (const char* id : {"version", "Exit", ""}) run(id);
  EXPECT_TRUE(log.has("DEBUG [zorvane_desktop_lib::tray] unhandled tray menu id: version"));
  EXPECT_TRUE(log.has("DEBUG [zorvane_desktop_lib::tray] unhandled tray menu id: Exit"));
  EXPECT_TRUE(app_.exit_codes.empty());
  EXPECT_TRUE(manager_->requests.empty());
  EXPECT_TRUE(notes_.empty());
}

}  // namespace
}  // namespace zorvane::desktop

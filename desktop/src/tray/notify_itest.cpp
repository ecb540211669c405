// The tray's notifications through the shell's notifier, against the fake
// notification daemon on the test's private session bus.
#include <gtest/gtest.h>

#include "fake_notifications_testing.h"
#include "tray/notify.h"
#include "zorvane/testing/files.h"
#include "zorvane/testing/log_capture.h"

namespace zorvane::desktop {
namespace {

using namespace std::chrono_literals;
using testing::poll_until;

// notifier_ comes from the base fixture, and a daemon is on the bus only once a test calls
// start_daemon. Its argument says whether that daemon withholds its answers.
class TrayNotify : public testing::NotificationsFixture {
 protected:
  testing::TempDir root_;
};

TEST_F(TrayNotify, ALastingProblemReachesTheDaemon) {
  start_daemon(false);
  // The clock moves only through advance, so the loop below covers 16 s of polling without
  // waiting.
  ManualClock clock;
  const auto started = clock.steady_now();
  NotificationState state;
  TrayLines problem = placeholder_tray_lines();
  problem.tone = TrayTone::Problem;
  problem.status_line = "status: auth_error";
  // The problem is first seen at 0 s and its 5 s count is up at 5 s, but nothing is told until
  // more than 10 s after the start. It is told at 11 s, and the polls from 12 to 16 s must add
  // nothing.
  for (int second = 0; second <= 16; ++second) {
    run_notification_step(notifier_.get(), state, problem, root_.path(), clock, started);
    clock.advance(1s);
  }
  const auto records = wait_for_notifications(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["summary"], "zorvane — not registered");
  EXPECT_EQ(records[0]["body"], "no authentication token found. please run the installer again.");
  EXPECT_EQ(records[0]["app_name"], "zorvane");
}

TEST_F(TrayNotify, ADaemonThatNeverAnswersDoesNotHoldTheCaller) {
  start_daemon(true);
  const auto before = std::chrono::steady_clock::now();
  notify(notifier_.get(), "zorvane — fatal error", "a fatal connection error occurred. check service logs.");
  notify(notifier_.get(), "zorvane — back online", "service running normally.");
  // The limit lies below the 2 s deadline of a single show, so a caller that waited out even one
  // of the two would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  // The first show is really held by the daemon meanwhile.
  ASSERT_TRUE(wait_for_pending(1));
}

TEST_F(TrayNotify, ANotificationTheDaemonDoesNotTakeIsDroppedAndTheNextGoesOnItsOwn) {
  start_daemon(true);
  testing::CapturedLog log;
  notify(notifier_.get(), "zorvane — back online", "service running normally.");
  // The first show must have reached the daemon before answers are switched on, or it could be
  // answered like the second.
  ASSERT_TRUE(wait_for_pending(1));
  ASSERT_TRUE(daemon_->set_never_answer(false).ok());
  notify(notifier_.get(), "zorvane — kivra session started", "someone is viewing this screen.");
  const auto records = wait_for_notifications(2);
  // The daemon records a call it does not answer, so the dropped one is counted too.
  ASSERT_EQ(records.size(), 2u) << "the second waits behind the first";
  EXPECT_EQ(records[1]["summary"], "zorvane — kivra session started");
  EXPECT_EQ(records[1]["answered"], true);
  // The first is given up after its short deadline, not the daemon's 25 s.
  EXPECT_TRUE(poll_until(
      [&] {
        return log.has("WARN [zorvane_desktop_lib::tray] could not show the tray notification: "
                       "the notification daemon did not answer within 2 s");
      },
      10000));
}

TEST_F(TrayNotify, ANotificationThatCannotBeShownIsAWarning) {
  testing::CapturedLog log;
  notify(notifier_.get(), "zorvane — back online", "service running normally.");
  // Without a notifier the warning is logged within the call, so it can be checked at once.
  notify(nullptr, "restart failed", "no");
  EXPECT_TRUE(log.has("WARN [zorvane_desktop_lib::tray] could not show the tray notification: "
                      "the notification service is not running"));
  // No daemon on the bus: the show fails on the notifier's worker.
  ASSERT_TRUE(poll_until(
      [&] {
        // The null notifier's warning begins with the same words, so it is told apart by "not
        // running" and passed over.
        for (const auto& line : log.lines())
          if (line.rfind("WARN [zorvane_desktop_lib::tray] could not show the tray notification: ",
                         0) == 0 &&
              line.find("not running") == std::string::npos)
            return true;
        return false;
      },
      30000));
}

}  // namespace
}  // namespace zorvane::desktop

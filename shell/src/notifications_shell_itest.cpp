// The shell's desktop notifications against the fake notification daemon on
// a private session bus.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "fake_notifications_testing.h"

namespace zorvane::shell {
namespace {

using testing::poll_until;

// Outcomes reported by the worker thread, read on the test's thread. The
// worker may report after the test is over (a hung show ends when the fake
// does), so it holds its own share.
struct Outcomes : std::enable_shared_from_this<Outcomes> {
  // Guards done against the worker's push_back. The tests read done[0] without it, and do so only
  // after count() has returned 1 for an Outcomes given to a single show.
  std::mutex mutex;
  std::vector<Status> done;

  // shared_from_this() throws unless a shared_ptr already owns the object, so an Outcomes has to
  // be made with make_shared, not on the stack.
  std::function<void(Status)> record() {
    return [self = shared_from_this()](Status s) {
      std::lock_guard lock(self->mutex);
      self->done.push_back(std::move(s));
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return done.size();
  }
};

class NotificationsTest : public testing::NotificationsFixture {
 protected:
  std::shared_ptr<Outcomes> outcomes_ = std::make_shared<Outcomes>();
};

TEST_F(NotificationsTest, ANotificationArrivesWithItsTitleAndBody) {
  start_daemon();
  notifier_->show({"zorvane — back online", "service running normally.", ""},
                  outcomes_->record());
  auto records = wait_for_notifications(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["app_name"], kApp);
  EXPECT_EQ(records[0]["summary"], "zorvane — back online");
  EXPECT_EQ(records[0]["body"], "service running normally.");
  // This notifier puts no icon of its own in place of an empty one; one made with a desktop entry
  // does.
  EXPECT_EQ(records[0]["app_icon"], "");
  // The record in the daemon and the worker's report are separate events, so the outcome is waited
  // for even though the notification has arrived.
  ASSERT_TRUE(poll_until([&] { return outcomes_->count() == 1; }, 10000));
  EXPECT_TRUE(outcomes_->done[0].ok()) << outcomes_->done[0].error();
}

TEST_F(NotificationsTest, NotificationsArriveInTheOrderAsked) {
  start_daemon();
  // The titles all differ, so a swapped pair fails on the summary. The first body carries a
  // newline and quotes, which must arrive unchanged.
  const std::vector<Notification> asked{
      {"zorvane — service stopped",
       "the service is not running.\nclick 'restart service' to start it again.", ""},
      {"restart failed", "permission denied", "dialog-error"},
      {"zorvane — kivra session started", "someone is viewing this screen.", ""},
  };
  for (const auto& n : asked) notifier_->show(n);
  auto records = wait_for_notifications(asked.size());
  ASSERT_EQ(records.size(), asked.size());
  for (std::size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(records[i]["summary"], asked[i].title);
    EXPECT_EQ(records[i]["body"], asked[i].body);
    EXPECT_EQ(records[i]["app_icon"], asked[i].icon);
  }
}

TEST_F(NotificationsTest, AHungDaemonLeavesTheMainLoopResponsive) {
  start_daemon(/*never_answer=*/true);
  GMainContext* context = g_main_context_default();
  // Taken before show(), so that time spent inside the call counts too: a show that blocked for 25
  // s would give about 25000 ms against the limit of 5000.
  const gint64 before = g_get_monotonic_time();
  notifier_->show({"zorvane — fatal error", "a fatal connection error occurred.", ""},
                  outcomes_->record());
  // A synchronous show would hold this thread for the daemon's 25 s.
  bool fired = false;
  // The timer may point at the local flag because the loop below ends only once it has fired, and
  // G_SOURCE_REMOVE keeps it from firing again.
  g_timeout_add(
      50,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &fired);
  while (!fired) g_main_context_iteration(context, TRUE);
  const gint64 waited_ms = (g_get_monotonic_time() - before) / 1000;
  EXPECT_LT(waited_ms, 5000);
  // The show really is in flight, unanswered, while the loop ran.
  ASSERT_TRUE(wait_for_pending(1));
  EXPECT_EQ(outcomes_->count(), 0u);
  // The fake records a call it leaves unanswered, so arrival can be checked without an outcome.
  EXPECT_EQ(wait_for_notifications(1)[0]["summary"], "zorvane — fatal error");
}

TEST_F(NotificationsTest, ADaemonThatDiesWithTheCallOpenGivesAnError) {
  start_daemon(/*never_answer=*/true);
  notifier_->show({"stuck", "never answered", ""}, outcomes_->record());
  // The call has to be open before the daemon stops; otherwise this could become the case of a bus
  // with no daemon.
  ASSERT_TRUE(wait_for_pending(1));
  ASSERT_TRUE(daemon_process_->stop().ok());
  ASSERT_TRUE(poll_until([&] { return outcomes_->count() == 1; }, 10000));
  EXPECT_FALSE(outcomes_->done[0].ok());
}

TEST_F(NotificationsTest, NoDaemonOnTheBusIsAnErrorNotASuccess) {
  notifier_->show({"nobody listens", "", ""}, outcomes_->record());
  ASSERT_TRUE(poll_until([&] { return outcomes_->count() == 1; }, 30000));
  ASSERT_FALSE(outcomes_->done[0].ok());
  EXPECT_FALSE(outcomes_->done[0].error().empty());
}

TEST_F(NotificationsTest, DroppingTheNotifierDoesNotWaitForAHungShow) {
  start_daemon(/*never_answer=*/true);
  notifier_->show({"stuck", "", ""});
  ASSERT_TRUE(wait_for_pending(1));
  const gint64 before = g_get_monotonic_time();
  // The call is known to be open at this point, so the time measured covers a destructor that has
  // an unanswered show behind it.
  notifier_.reset();
  EXPECT_LT((g_get_monotonic_time() - before) / 1000, 5000);
}

TEST_F(NotificationsTest, TheDesktopEntryNamesEveryNotificationAndIsTheDefaultIcon) {
  start_daemon();
  auto named = Notifier::create(kApp, "zorvane-desktop");
  ASSERT_TRUE(named.ok()) << named.error();
  (*named)->show({"zorvane — back online", "service running normally.", ""});
  (*named)->show({"restart failed", "no", "dialog-error"});
  notifier_->show({"without an entry", "", ""});
  const auto records = wait_for_notifications(3);
  ASSERT_EQ(records.size(), 3u);
  // Two notifiers do not order their notifications between them.
  std::map<std::string, nlohmann::json> by_title;
  for (const auto& r : records) by_title[r["summary"]] = r;
  const nlohmann::json entry{{"desktop-entry", "zorvane-desktop"}};
  EXPECT_EQ(by_title["zorvane — back online"]["app_icon"], "zorvane-desktop");
  EXPECT_EQ(by_title["zorvane — back online"]["hints"], entry);
  // An icon given in the notification wins over the entry's, while the hint below still names the
  // entry.
  EXPECT_EQ(by_title["restart failed"]["app_icon"], "dialog-error");
  EXPECT_EQ(by_title["restart failed"]["hints"], entry);
  EXPECT_EQ(by_title["without an entry"]["app_icon"], "");
  EXPECT_EQ(by_title["without an entry"]["hints"], nlohmann::json::object());
}

TEST_F(NotificationsTest, AHungShowHoldsNeitherTheNextNorItsOwnOutcomeForLong) {
  start_daemon(/*never_answer=*/true);
  notifier_->show({"stuck", "never answered", ""}, outcomes_->record());
  ASSERT_TRUE(wait_for_pending(1));
  // Only calls from here on are answered: the stuck one stays open, as its timeout error at the
  // end shows.
  ASSERT_TRUE(daemon_->set_never_answer(false).ok());
  auto second = std::make_shared<Outcomes>();
  notifier_->show({"next", "taken at once", ""}, second->record());
  ASSERT_TRUE(poll_until([&] { return second->count() == 1; }, 10000));
  EXPECT_TRUE(second->done[0].ok()) << second->done[0].error();
  ASSERT_TRUE(poll_until([&] { return outcomes_->count() == 1; }, 10000));
  ASSERT_FALSE(outcomes_->done[0].ok());
  // The text tells a call given up after 2 s from one that failed because the daemon went away.
  EXPECT_EQ(outcomes_->done[0].error(), "the notification daemon did not answer within 2 s");
}

TEST_F(NotificationsTest, TheApplicationNameIsSetOnce) {
  auto same = Notifier::create(kApp);
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_EQ((*same)->app_name(), kApp);
  auto other = Notifier::create("someone-else");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "desktop notifications are already set up for zorvane");
  // An empty name differs from the one in use too, so getting this message shows that emptiness is
  // checked before the clash of names.
  EXPECT_EQ(Notifier::create("").error(), "desktop notifications need an application name");
}

}  // namespace
}  // namespace zorvane::shell

#pragma once
// For the tests of the desktop notifications: the shell's notifier of the
// application "zorvane" and a client of the fake notification daemon on the
// test's private session bus. The daemon starts only when a case asks, so a
// case can also run with none on the bus.
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "fake_bus_client.h"
#include "zorvane/shell/notifications.h"

namespace zorvane::testing {

class NotificationsFixture : public ::testing::Test {
 protected:
  static constexpr const char* kApp = "zorvane";

  void SetUp() override {
    auto bus = session_bus();
    ASSERT_TRUE(bus.ok()) << bus.error();
    daemon_ = std::make_unique<FakeNotifications>(*bus);
    auto made = shell::Notifier::create(kApp);
    ASSERT_TRUE(made.ok()) << made.error();
    notifier_ = std::move(*made);
  }

  void start_daemon(bool never_answer = false) {
    auto fake = FakeNotifications::start(never_answer);
    ASSERT_TRUE(fake.ok()) << fake.error();
    daemon_process_ = std::move(*fake);
  }

  // What the daemon was asked to show, once `count` came or the wait ran out.
  nlohmann::json wait_for_notifications(std::size_t count) {
    nlohmann::json records = nlohmann::json::array();
    poll_until(
        [&] {
          auto now = daemon_->notifications();
          if (now.ok()) records = *now;
          return records.size() >= count;
        },
        10000);
    return records;
  }

  // Whether the daemon came to hold at least `count` Notify calls unanswered.
  bool wait_for_pending(unsigned count) {
    return poll_until(
        [&] {
          auto pending = daemon_->pending();
          return pending.ok() && *pending >= count;
        },
        10000);
  }

  std::unique_ptr<FakeProcess> daemon_process_;
  std::unique_ptr<FakeNotifications> daemon_;
  std::unique_ptr<shell::Notifier> notifier_;
};

}  // namespace zorvane::testing

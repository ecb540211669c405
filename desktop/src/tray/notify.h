#pragma once
// The tray's desktop notifications: the step the tray monitor runs after
// each poll, which decides what is worth telling (a lasting problem, the
// way back online, a new remote-view session), and `notify`, which shows a
// notification without ever making its caller wait.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tray/status.h"
#include "zorvane/common/clock.h"
#include "zorvane/shell/app.h"
#include "zorvane/shell/notifications.h"

namespace zorvane::desktop {

inline constexpr std::string_view kUpdateMarkerFile = "logs/update_in_progress.json";
// An update marker younger than this keeps problems silent.
inline constexpr std::chrono::seconds kUpdateMarkerFor{900};
// A problem is told once it lasted this long...
inline constexpr std::chrono::seconds kProblemLasts{5};
// ...and nothing is told until the loop has run longer than this.
inline constexpr std::chrono::seconds kStartGrace{10};

struct TrayNotification {
  std::string title;
  std::string body;
  bool operator==(const TrayNotification&) const = default;
};

// Kept by the tray monitor from one poll to the next; starts as built.
struct NotificationState {
  std::optional<Clock::SteadyTime> problem_since;
  bool problem_notified = false;
  bool session_seen = false;
  std::uint64_t last_session_since = 0;
};

// The problem notification for a status line: its code is the line without
// every leading "status: ".
TrayNotification problem_notification(std::string_view status_line);
// What a problem in `view` tells the user, if anything. While the service
// runs, its status line is the problem: a status file gone stale is a
// service that stopped answering, and no joined site ("disabled") is the
// user's own choice and tells nothing. Otherwise the problem code picks.
std::optional<TrayNotification> problem_notification(const TrayLines& view);
TrayNotification not_responding_notification();
TrayNotification back_online_notification();
TrayNotification session_notification();

// Whether logs/update_in_progress.json beneath `data_root` was written less
// than 900 s ago (a time after the clock's present counts as no update).
bool update_in_progress(const std::filesystem::path& data_root, const Clock& clock);

// One step over the poll's `view`, at monotonic time `now`, for a loop
// started at `loop_started`. `update_running` is asked only for a problem.
// Answers what to show, in order (at most a service notification, then a
// session notification); the decisions count as made whatever showing
// them does.
std::vector<TrayNotification> decide_notifications(NotificationState& state, const TrayLines& view,
                                                   Clock::SteadyTime now,
                                                   Clock::SteadyTime loop_started,
                                                   const std::function<bool()>& update_running);

// The step as the tray monitor runs it: decides over `clock` and the update
// marker in `data_root`, and shows what it decided through `notify`.
void run_notification_step(shell::App& app, NotificationState& state, const TrayLines& view,
                           const std::filesystem::path& data_root, const Clock& clock,
                           Clock::SteadyTime loop_started);
void run_notification_step(shell::Notifier* notifier, NotificationState& state,
                           const TrayLines& view, const std::filesystem::path& data_root,
                           const Clock& clock, Clock::SteadyTime loop_started);

// Shows a notification through the shell's notification service (the
// application's managed Notifier) and returns at once; a failure to show it
// is logged at Warn, never reported.
void notify(shell::App& app, std::string_view title, std::string_view body);
void notify(shell::Notifier* notifier, std::string_view title, std::string_view body);

}  // namespace zorvane::desktop

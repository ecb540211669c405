/*
 * Turns the view of each tray poll into notifications and hands them to the shell.
 * run_notification_step supplies the time and the update check, decide_notifications picks the
 * texts and updates the state, and notify shows them. Deciding needs no shell, and its memory is
 * all in NotificationState, so the same object has to be passed on every poll. Both ways in by App
 * look up the Notifier and go on with the pointer overloads, where a null pointer ends in a log
 * line.
 */
#include "tray/notify.h"

#include "host/window_ops.h"
#include "zorvane/common/data_file.h"
#include "zorvane/common/log.h"

namespace zorvane::desktop {
namespace {

struct ProblemText {
  std::string_view code;
  std::string_view title;
  std::string_view body;
};

// Searched by exact match. A code without an entry gets the "service stopped" text, so a new code
// needs a row here to be told as anything else.
constexpr ProblemText kProblems[] = {
    {"auth_error", "zorvane — not registered",
     "no authentication token found. please run the installer again."},
    {"fatal_error", "zorvane — fatal error", "a fatal connection error occurred. check service logs."},
    {"config_error", "zorvane — config error",
     "config file missing or corrupted. please reinstall zorvane."},
    {"network_error", "zorvane — network unreachable",
     "network was not reachable at startup. check internet connection."},
    {"connection_failure", "zorvane — connection failed",
     "persistent connection failures. check service logs."},
};

void warn_not_shown(std::string_view why) {
  log::warn(kTrayTarget, "could not show the tray notification: {}", why);
}

}  // namespace

TrayNotification problem_notification(std::string_view status_line) {
  // The prefix may be repeated: "status: status: auth_error" comes down to "auth_error" and finds
  // its entry. Text left after the code prevents a match.
  constexpr std::string_view kPrefix = "status: ";
  while (status_line.substr(0, kPrefix.size()) == kPrefix) status_line.remove_prefix(kPrefix.size());
  for (const auto& problem : kProblems) {
    if (status_line == problem.code) {
      return {std::string(problem.title), std::string(problem.body)};
    }
  }
  return {"zorvane — service stopped",
          "the service is not running.\nclick 'restart service' to start it again."};
}

namespace {
constexpr std::string_view kServiceRunningLine = "service: running";
constexpr std::string_view kNotRespondingLine = "status: not responding";
constexpr std::string_view kNoSiteLine = "status: disabled";

// A service that runs with no site joined: the user chose it.
bool no_site_chosen(const TrayLines& view) {
  // Both lines must match. "status: disabled" under any other service line remains a problem and
  // gets the "service stopped" text.
  return view.service_line == kServiceRunningLine && view.status_line == kNoSiteLine;
}
}  // namespace

TrayNotification not_responding_notification() {
  return {"zorvane — not responding",
          "the service is running but has stopped reporting its status.\ncheck service logs."};
}

std::optional<TrayNotification> problem_notification(const TrayLines& view) {
  if (no_site_chosen(view)) return std::nullopt;
  if (view.service_line == kServiceRunningLine && view.status_line == kNotRespondingLine)
    return not_responding_notification();
  return problem_notification(view.status_line);
}

TrayNotification back_online_notification() {
  return {"zorvane — back online", "service running normally."};
}

TrayNotification session_notification() {
  return {"zorvane — kivra session started", "someone is viewing this screen."};
}

bool update_in_progress(const std::filesystem::path& data_root, const Clock& clock) {
  auto info = stat_data_file(data_root, kUpdateMarkerFile);
  if (!info) return false;
  const auto now = clock.now();
  // A marker stamped in the future would have a negative age and pass the test below, silencing
  // problems until the clock caught up and 900 s more had gone by.
  if (info->modified > now) return false;
  // At 899 s the update still counts, at exactly 900 s it no longer does.
  return now - info->modified < kUpdateMarkerFor;
}

std::vector<TrayNotification> decide_notifications(NotificationState& state, const TrayLines& view,
                                                   Clock::SteadyTime now,
                                                   Clock::SteadyTime loop_started,
                                                   const std::function<bool()>& update_running) {
  std::vector<TrayNotification> out;
  // Strictly more: at exactly 10 s nothing is told yet.
  const bool past_grace = now - loop_started > kStartGrace;
  switch (view.tone) {
    case TrayTone::Online:
      state.problem_since.reset();
      if (state.problem_notified && past_grace) out.push_back(back_online_notification());
      // Lets the next problem be told again. Waiting leaves this flag set, so a problem that
      // passes through Waiting and returns is not told twice.
      state.problem_notified = false;
      break;
    case TrayTone::Problem:
      if (no_site_chosen(view)) {
        // Nothing to tell, as while waiting: a later problem counts afresh.
        state.problem_since.reset();
        break;
      }
      // Asked on every poll that shows a problem, so the marker is looked up only then. An empty
      // function counts as no update.
      if (update_running && update_running()) {
        // The count starts again once the update is over.
        state.problem_since.reset();
        break;
      }
      if (!state.problem_since) state.problem_since = now;
      // A problem first seen 20 s into the loop is told at the first poll from 25 s on. One seen
      // at 3 s has lasted long enough at 8 s but waits for the first poll after 10 s; it is not
      // lost, since problem_notified is still false.
      if (!state.problem_notified && now - *state.problem_since >= kProblemLasts && past_grace) {
        if (auto told = problem_notification(view)) out.push_back(std::move(*told));
        // One notification covers the whole stretch until Online, even if the problem code changes
        // meanwhile.
        state.problem_notified = true;
      }
      break;
    case TrayTone::Waiting:
      state.problem_since.reset();
      break;
  }

  if (view.kivra_line) {
    // session_seen is needed because last_session_since starts at 0, and a first session with
    // kivra_since 0 would otherwise pass for one already seen.
    const bool same = state.session_seen && view.kivra_since == state.last_session_since;
    if (!same) {
      state.session_seen = true;
      // Noted even when nothing is shown, so a session found during the first 10 s, or with the
      // indicator off, is not announced later.
      state.last_session_since = view.kivra_since;
      if (view.kivra_tray_indicator && past_grace) out.push_back(session_notification());
    }
  }
  return out;
}

void run_notification_step(shell::Notifier* notifier, NotificationState& state,
                           const TrayLines& view, const std::filesystem::path& data_root,
                           const Clock& clock, Clock::SteadyTime loop_started) {
  // Durations use the steady clock, which changes of the system time do not move; the marker's age
  // uses the wall clock, as file stamps do. The lambda's references are used only during this
  // call.
  const auto shown = decide_notifications(state, view, clock.steady_now(), loop_started,
                                          [&] { return update_in_progress(data_root, clock); });
  for (const auto& n : shown) notify(notifier, n.title, n.body);
}

void run_notification_step(shell::App& app, NotificationState& state, const TrayLines& view,
                           const std::filesystem::path& data_root, const Clock& clock,
                           Clock::SteadyTime loop_started) {
  run_notification_step(app.try_state<shell::Notifier>(), state, view, data_root, clock,
                        loop_started);
}

void notify(shell::App& app, std::string_view title, std::string_view body) {
  notify(app.try_state<shell::Notifier>(), title, body);
}

void notify(shell::Notifier* notifier, std::string_view title, std::string_view body) {
  if (notifier == nullptr) {
    warn_not_shown("the notification service is not running");
    return;
  }
  // Title and body are copied, so the caller's views may end once this returns. The callback
  // captures nothing and can run at a later time.
  notifier->show({std::string(title), std::string(body), ""}, [](Status shown) {
    if (!shown) warn_not_shown(shown.error());
  });
}

}  // namespace zorvane::desktop

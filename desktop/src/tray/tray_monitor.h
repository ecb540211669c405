#pragma once
// The tray monitor: keeps the item's picture, tooltip and menu in step with
// the service and its status file, makes the problem picture blink, shows
// the kivra picture during a session and runs the notification step. The
// service and the file are polled at most once a second; between ticks the
// loop sleeps until the next thing is due (a poll, a blink, a retry, the
// minute's re-apply) or something wakes it.
//
// While the service manager tells every change of the service and the
// program's file watcher tells every write of the status file, nothing can
// change unseen, so the loop is quiet: it polls when told of a change
// (still at most once a second), when the file is about to turn stale, and
// with the start-on-login re-read every 30 s. Whenever a rule counts
// seconds across polls (a torn read riding on the last good one, a problem
// not yet told) or either watch is missing, it polls every second.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/watchers.h"
#include "tray/notify.h"
#include "zorvane/common/events.h"
#include "tray/status.h"
#include "tray/tray_menu.h"
#include "zorvane/shell/app.h"

namespace zorvane::desktop {

// The shortest sleep: how soon a refused picture or tooltip is tried again.
inline constexpr std::chrono::milliseconds kTrayTick{200};
// How often the start-on-login shortcut is read again, and the longest a
// quiet loop goes without a poll.
inline constexpr std::chrono::seconds kStartupLinkRecheck{30};

// The kivra fields of the view from the status document: none unless
// "kivra"."active" is the JSON value true.
struct KivraFields {
  std::optional<std::string> line;
  std::uint64_t since = 0;
  bool tray_indicator = false;
};
KivraFields kivra_fields(const nlohmann::ordered_json& status);

class TrayMonitor {
 public:
  // `wake`, when given, carries the changes told by the service manager and
  // the file watcher; without it the loop polls every second.
  TrayMonitor(shell::App& app, std::atomic<bool>& poke, TrayServices services,
              std::shared_ptr<TrayWake> wake = nullptr);

  // One pass: poll when due, update the menu when the view changed, then
  // the picture and the tooltip.
  void tick();

  // How long after `now` the next tick has something to do: at most until
  // the next poll, sooner for a blink or a refused update to try again.
  std::chrono::milliseconds due_in(Clock::SteadyTime now) const;

  // What the loop last applied (for tests).
  const std::optional<TrayLines>& applied_view() const { return applied_; }
  std::optional<int> painted_icon() const { return painted_; }
  std::uint32_t update_failures() const { return failures_; }
  // Whether the loop waits to be told of changes instead of polling.
  bool quiet() const { return quiet_; }

 private:
  using Time = Clock::SteadyTime;

  bool poll_due(Time now) const;
  bool watch_service(Time now);
  void poll(Time now);
  void update_menu(const TrayLines& view);
  void update_icon_and_tooltip(Time now);
  int icon_choice() const;

  shell::App& app_;
  std::atomic<bool>& poke_;
  TrayServices services_;
  std::shared_ptr<TrayWake> wake_;
  std::filesystem::path root_;
  Time start_;
  Time reapply_at_;
  std::optional<Time> last_poll_;
  std::optional<Time> link_checked_;
  bool link_on_ = false;
  bool pending_poke_ = false;
  std::optional<std::pair<nlohmann::ordered_json, Time>> last_good_;
  std::optional<TrayLines> applied_;
  std::string tooltip_;
  std::optional<std::string> applied_tooltip_;
  std::optional<int> painted_;
  bool blink_on_ = false;
  Time blink_at_;
  std::uint32_t failures_ = 0;
  std::optional<Time> last_attempt_;
  NotificationState notifications_;
  bool quiet_ = false;
  bool change_pending_ = false;
  std::optional<Time> stale_poll_at_;
  std::optional<Time> watch_tried_;
};

// One who reads the status file when it changes instead of on a timer:
// told of every write of it, and of whether its writes are told at all.
struct StatusFileListener {
  std::function<void()> changed;
  std::function<void(bool watched)> set_watched;
};

// The tray monitor's wake as such a listener.
StatusFileListener status_listener(std::shared_ptr<TrayWake> wake);

// The file watcher's emitter that also tells every listener of every write
// of the status file.
EventEmitter waking_on_status_change(EventEmitter emitter, std::vector<StatusFileListener> listeners);

// Tells every listener whether the status file's folder is watched, and
// asks it to look once: a lost watch ends the quiet at once (the tray polls
// every second until it stands again), and one that stands again may have
// missed a write.
WatchNotice waking_on_status_watch(std::vector<StatusFileListener> listeners);

// The body of "zorvane-tray": ticks until `stop` is seen after a sleep (or
// before the first tick). `wake`, when given, ends a sleep early.
void tray_loop(shell::App& app, std::atomic<bool>& stop, std::atomic<bool>& poke, TrayServices services,
               std::shared_ptr<TrayWake> wake);
void tray_loop(shell::App& app, std::atomic<bool>& stop, std::atomic<bool>& poke, TrayServices services);
void tray_loop(shell::App& app, std::atomic<bool>& stop, std::atomic<bool>& poke);

}  // namespace zorvane::desktop

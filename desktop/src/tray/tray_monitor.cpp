/*
 * Keeps the tray's icon, tooltip and menu in step with the service and its status file. Each tick
 * collects pokes and change notices, polls when poll_due() allows it, and then sends the icon
 * whatever differs from what it last accepted. A poll condenses the service query and the status
 * file into one view, and the menu is touched only when that view changes. due_in() repeats the
 * timing rules of polling and painting to find the next sleep, so a change to one side needs the
 * same change in the other. The listener functions connect the file watcher to TrayWake, which
 * lets a quiet monitor skip its once-a-second polls.
 */
#include "tray/tray_monitor.h"

#include <algorithm>
#include <limits>

#include "host/watchers.h"
#include "host/window_ops.h"
#include "tray/service_ctl.h"
#include "tray/startup_link.h"
#include "zorvane/common/data_folder.h"
#include "zorvane/common/log.h"

namespace zorvane::desktop {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Whole seconds since `then`, as the second-long rules compare them.
std::int64_t whole_seconds(Clock::SteadyTime then, Clock::SteadyTime now) {
  // The cast truncates, so 59.9 seconds count as 59 and still pass a "less than 60" test.
  return duration_cast<seconds>(now - then).count();
}

// A missing, negative, fractional or non-numeric value counts as 0, so a malformed section never
// raises an error here.
std::uint64_t count_of(const nlohmann::ordered_json& section, const char* key) {
  auto found = section.find(key);
  if (found == section.end()) return 0;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::uint64_t>();
  return 0;
}

}  // namespace

KivraFields kivra_fields(const nlohmann::ordered_json& status) {
  KivraFields out;
  if (!status.is_object()) return out;
  auto section = status.find("kivra");
  if (section == status.end() || !section->is_object()) return out;
  auto active = section->find("active");
  if (active == section->end() || !active->is_boolean() || !active->get<bool>()) return out;
  const std::uint64_t viewers = count_of(*section, "viewers");
  const std::uint64_t controllers = count_of(*section, "controllers");
  // Zero viewers gives "capture active" whatever the controller count says.
  if (viewers == 0) {
    out.line = "kivra: capture active";
  } else {
    const std::string people = viewers == 1 ? "1 person" : fmt::format("{} people", viewers);
    if (controllers == 0) {
      // The last two cases differ by whether viewers remain who do not control: 2 viewers with 2
      // controllers read "2 people in control", while 3 with 1 read "3 people, 1 in control".
      out.line = fmt::format("kivra: {} watching", people);
    } else if (viewers <= controllers) {
      out.line = fmt::format("kivra: {} in control", people);
    } else {
      out.line = fmt::format("kivra: {}, {} in control", people, controllers);
    }
  }
  out.since = count_of(*section, "since");
  auto indicator = section->find("indicator");
  out.tray_indicator = indicator != section->end() && indicator->is_string() && indicator->get<std::string>() == "tray";
  return out;
}

// The app and the poke flag are held by reference and must outlive the monitor. A null wake is
// allowed and keeps the monitor polling every second.
TrayMonitor::TrayMonitor(shell::App& app, std::atomic<bool>& poke, TrayServices services,
                         std::shared_ptr<TrayWake> wake)
    : app_(app), poke_(poke), services_(std::move(services)), wake_(std::move(wake)), root_(data_root()) {
  start_ = services_.clock->steady_now();
  reapply_at_ = start_;
  blink_at_ = start_;
}

void TrayMonitor::tick() {
  const Time now = services_.clock->steady_now();
  const bool poked = poke_.exchange(false);
  // The exchange has already cleared the shared flag, and poll_due() may still refuse within a
  // second of the last poll, so the poke is remembered until a poll serves it.
  if (poked) pending_poke_ = true;
  const bool reapply_due = whole_seconds(reapply_at_, now) >= 60;
  if (poked || reapply_due) {
    // Forgetting what was applied makes the update below send picture and tooltip again even if
    // neither changed. This happens on a poke and once a minute.
    painted_.reset();
    applied_tooltip_.reset();
    if (reapply_due) reapply_at_ = now;
  }
  if (wake_ && wake_->take_changed()) change_pending_ = true;
  if (poll_due(now)) poll(now);
  if (applied_) update_icon_and_tooltip(now);
}

bool TrayMonitor::poll_due(Time now) const {
  if (!last_poll_) return true;
  // One second is the floor between polls, even for pokes and told changes, so a burst of file
  // writes costs at most one poll a second.
  if (whole_seconds(*last_poll_, now) < 1) return false;
  if (!quiet_ || change_pending_ || pending_poke_) return true;
  if (!link_checked_ || whole_seconds(*link_checked_, now) >= kStartupLinkRecheck.count()) return true;
  return stale_poll_at_ && now >= *stale_poll_at_;
}

// Asks the manager to tell the service's changes, unless it already does or
// refused less than kServiceWatchRetry ago.
bool TrayMonitor::watch_service(Time now) {
  if (!wake_) return false;
  // The callback holds only a weak reference, so a watch that outlasts the monitor neither keeps
  // the wake alive nor touches a dead one.
  std::weak_ptr<TrayWake> wake = wake_;
  return ensure_service_watch(services_.poll_service_manager(), watch_tried_, now, [wake] {
    if (auto alive = wake.lock()) alive->changed();
  });
}

void TrayMonitor::poll(Time now) {
  change_pending_ = false;
  // The watch is set up before the service is queried, so a change that falls between the two is
  // still told.
  const bool service_watched = watch_service(now);
  if (pending_poke_ || !link_checked_ || whole_seconds(*link_checked_, now) >= kStartupLinkRecheck.count()) {
    link_on_ = startup_link_state();
    link_checked_ = now;
    pending_poke_ = false;
  }
  auto service = query_service(services_.poll_service_manager(), root_, *services_.clock);
  // A failed query counts as not running.
  const bool running = service.ok() && service->running;

  const StatusRead fresh = read_status_file(root_, *services_.clock);
  TrayLines view = tray_lines_from_status(fresh, running);
  // A file that is still fresh turns stale by age alone, with no write to
  // tell it: the poll after its 120th second shows it.
  stale_poll_at_.reset();
  if (const auto file = service.ok() ? service->status_file : describe_status_file(root_, *services_.clock);
      file.exists && !file.stale && file.age_secs) {
    // With a limit of 120 seconds and an age of 100, the next look is 21 seconds away: the extra
    // second carries the age past the limit. The floor of 1 keeps the time ahead of now.
    const auto left = kStatusStaleAfter.count() + 1 - static_cast<std::int64_t>(*file.age_secs);
    stale_poll_at_ = now + seconds(std::max<std::int64_t>(left, 1));
  }

  // The tone rides out a torn read on the last good document for a minute.
  StatusRead effective = fresh;
  switch (fresh.kind) {
    case StatusRead::Kind::Parsed:
      last_good_.emplace(fresh.value, now);
      break;
    case StatusRead::Kind::Unreadable:
      // The minute runs from the last good read, and torn reads do not extend it. After that the
      // unreadable file sets the tone itself.
      if (last_good_ && whole_seconds(last_good_->second, now) < 60) {
        effective = StatusRead::parsed(last_good_->first);
      } else {
        last_good_.reset();
      }
      break;
    case StatusRead::Kind::Missing:
    case StatusRead::Kind::Stale:
      // A missing or stale file is a real state and not a torn read, so the remembered document is
      // dropped at once.
      last_good_.reset();
      break;
  }
  view.tone = tray_lines_from_status(effective, running).tone;
  // The kivra line needs a document parsed in this very poll; the remembered one serves the tone
  // alone.
  if (fresh.kind == StatusRead::Kind::Parsed && running) {
    auto kivra = kivra_fields(fresh.value);
    view.kivra_line = std::move(kivra.line);
    if (view.kivra_line) {
      view.kivra_since = kivra.since;
      view.kivra_tray_indicator = kivra.tray_indicator;
    }
  }
  view.start_on_login = link_on_;

  if (!applied_ || !(view == *applied_)) {
    // A new tone restarts the blink, so a fresh problem shows its own picture for the first 800
    // ms.
    if (!applied_ || applied_->tone != view.tone) {
      blink_on_ = false;
      blink_at_ = now;
    }
    applied_ = view;
    update_menu(view);
    tooltip_ = tray_tooltip(data_root(), view);
  }

  // Runs on every poll, changed view or not, because its rules also depend on the time passed.
  auto shown = decide_notifications(notifications_, view, now, start_,
                                    [&] { return update_in_progress(root_, *services_.clock); });
  for (const auto& n : shown) {
    if (services_.notify) services_.notify(app_, n.title, n.body);
  }
  // Quiet only while nothing can change unseen and no rule counts seconds
  // from one poll to the next: the minute a torn read rides on the last good
  // one, and a problem (or an update that holds it back) not yet told.
  const bool counting = fresh.kind == StatusRead::Kind::Unreadable ||
                        (view.tone == TrayTone::Problem && !notifications_.problem_notified);
  quiet_ = service_watched && wake_ && wake_->file_watched() && !counting;
  last_poll_ = now;
}

void TrayMonitor::update_menu(const TrayLines& view) {
  auto* tray = app_.try_state<TrayState>();
  if (tray == nullptr || !tray->icon) return;
  auto guard = tray->menu_lock.lock();
  if (guard.poisoned()) {
    log::error(kTrayTarget, "tray menu lock poisoned: {}", PoisonMutex::kPoisonedText);
    return;
  }
  auto& handles = tray->menu;
  // Labels can be set in place, but an optional row that appears or goes needs a whole new menu.
  if (handles.health_item != view.health_line.has_value() || handles.kivra_item != view.kivra_line.has_value()) {
    TrayMenuHandles rebuilt = build_tray_menu(view, services_);
    if (auto swapped = tray->icon->set_menu(rebuilt.menu); !swapped)
      log::warn(kTrayTarget, "could not swap the tray menu: {}", swapped.error());
    handles = std::move(rebuilt);
    return;
  }
  // Refusals of single lines change nothing worth reporting: the next
  // change of the view sets them again.
  (void)tray->icon->set_item_label("service", view.service_line);
  (void)tray->icon->set_item_label("status", view.status_line);
  if (view.health_line && handles.health_item) (void)tray->icon->set_item_label("health", *view.health_line);
  if (view.kivra_line && handles.kivra_item) (void)tray->icon->set_item_label("kivra", *view.kivra_line);
  (void)tray->icon->set_item_checked("start_on_login", view.start_on_login);
}

int TrayMonitor::icon_choice() const {
  const TrayLines& view = *applied_;
  const bool problem = view.tone == TrayTone::Problem;
  // A problem outranks a kivra session. While it blinks, the choice alternates between 2 and 0.
  // Callers must make sure applied_ is set.
  int choice = (!view.kivra_line || problem) ? static_cast<int>(view.tone) : 3;
  if (choice == 2 && blink_on_) choice = 0;
  return choice;
}

milliseconds TrayMonitor::due_in(Time now) const {
  auto until = [&](Time at) { return at <= now ? milliseconds(0) : duration_cast<milliseconds>(at - now); };
  if (!last_poll_) return milliseconds(0);
  milliseconds due = until(*last_poll_ + seconds(1));
  if (quiet_ && !change_pending_ && !pending_poke_) {
    // Told changes wake the loop; until then only the time-bound polls.
    due = link_checked_ ? until(*link_checked_ + kStartupLinkRecheck) : due;
    // A stale check that falls within a second of the last poll is moved back to that second,
    // since poll_due() would refuse it earlier.
    if (stale_poll_at_) due = std::min(due, until(std::max(*stale_poll_at_, *last_poll_ + seconds(1))));
  }
  due = std::min(due, until(reapply_at_ + seconds(60)));
  if (applied_) {
    if (applied_->tone == TrayTone::Problem) due = std::min(due, until(blink_at_ + milliseconds(800)));
    // Anything the icon has not yet accepted counts as pending and shortens the sleep to one tick,
    // or to the one-second retry once ten attempts in a row have failed.
    const bool pending = !painted_ || *painted_ != icon_choice() || !applied_tooltip_ || *applied_tooltip_ != tooltip_;
    if (pending) {
      const bool throttled = failures_ >= 10 && last_attempt_;
      due = std::min(due, throttled ? until(*last_attempt_ + seconds(1)) : kTrayTick);
    }
  }
  return due;
}

void TrayMonitor::update_icon_and_tooltip(Time now) {
  const TrayLines& view = *applied_;
  const bool problem = view.tone == TrayTone::Problem;
  if (!problem) {
    blink_on_ = false;
  } else if (now - blink_at_ >= milliseconds(800)) {
    blink_on_ = !blink_on_;
    blink_at_ = now;
  }
  const int choice = icon_choice();

  if (failures_ >= 10 && last_attempt_ && whole_seconds(*last_attempt_, now) < 1) return;

  bool called = false;
  std::optional<std::string> failure;
  if (!painted_ || *painted_ != choice) {
    called = true;
    if (auto painted = paint_tray_icon(app_, choice)) {
      // Recorded only on success, so a refused picture stays pending and is tried again.
      painted_ = choice;
    } else {
      failure = painted.error();
    }
  }
  if (!applied_tooltip_ || *applied_tooltip_ != tooltip_) {
    called = true;
    if (auto set = set_tray_tooltip(app_, tooltip_)) {
      // The tooltip follows the same rule, on its own: a refused picture does not hold it back.
      applied_tooltip_ = tooltip_;
    } else if (!failure) {
      failure = set.error();
    }
  }
  if (!called) return;
  if (failure) {
    // Only the first failure of a run is logged, and a later success logs the recovery.
    if (failures_ == 0) log::warn(kTrayTarget, "the notification area refused a tray update: {}", *failure);
    // The count stops at its maximum, because wrapping to 0 would lift the throttle and log the
    // refusal anew.
    if (failures_ < std::numeric_limits<std::uint32_t>::max()) ++failures_;
  } else if (failures_ != 0) {
    failures_ = 0;
    log::info(kTrayTarget, "the notification area is taking tray updates again");
  }
  last_attempt_ = now;
}

StatusFileListener status_listener(std::shared_ptr<TrayWake> wake) {
  // Both callbacks share ownership of the wake and use it unchecked, so it must not be null.
  return {[wake] { wake->changed(); }, [wake](bool watched) { wake->set_file_watched(watched); }};
}

EventEmitter waking_on_status_change(EventEmitter emitter, std::vector<StatusFileListener> listeners) {
  return [emitter = std::move(emitter), listeners = std::move(listeners)](std::string_view event,
                                                                          const nlohmann::ordered_json& payload) {
    // The object check has to come first, because value() throws on any other JSON type. The event
    // is passed on to the wrapped emitter whether or not it matched.
    if (event == kFileChangedEvent && payload.is_object() &&
        payload.value("file", "") == to_string(WatchedFile::ServiceStatus)) {
      for (const auto& listener : listeners) listener.changed();
    }
    return emitter(event, payload);
  };
}

WatchNotice waking_on_status_watch(std::vector<StatusFileListener> listeners) {
  return [listeners = std::move(listeners)](WatchedFile file, bool watched) {
    if (file != WatchedFile::ServiceStatus) return;
    for (const auto& listener : listeners) {
      // The new mode is stored before the wake-up. When watching ends, this rouses a monitor that
      // may be in a long quiet sleep, so that it goes back to polling each second.
      listener.set_watched(watched);
      listener.changed();
    }
  };
}

void tray_loop(shell::App& app, std::atomic<bool>& stop, std::atomic<bool>& poke, TrayServices services,
               std::shared_ptr<TrayWake> wake) {
  if (!stop.load()) {
    // Copied out first, because the services are moved into the monitor while the loop still needs
    // the clock.
    auto clock = services.clock;
    TrayMonitor monitor(app, poke, std::move(services), wake);
    do {
      try {
        monitor.tick();
      } catch (const std::exception& e) {
        log::error(kTrayTarget, "tray monitor tick failed: {}", e.what());
      }
      // A blink that flipped just now is due again in 800 ms; every due
      // time lies at least a millisecond ahead, so the loop never spins.
      const auto due = std::max(monitor.due_in(clock->steady_now()), milliseconds(1));
      // Without a wake, a stop or poke is noticed only when the sleep runs out; quiet mode needs a
      // wake, so once a poll has completed that sleep is at most about a second.
      if (wake != nullptr) {
        wake->wait(due);
      } else {
        clock->sleep_for(due);
      }
    } while (!stop.load());
  }
  log::debug(kTrayTarget, "tray monitor stopped");
}

void tray_loop(shell::App& app, std::atomic<bool>& stop, std::atomic<bool>& poke, TrayServices services) {
  tray_loop(app, stop, poke, std::move(services), nullptr);
}

void tray_loop(shell::App& app, std::atomic<bool>& stop, std::atomic<bool>& poke) {
  tray_loop(app, stop, poke, default_tray_services());
}

}  // namespace zorvane::desktop

/*
 * Carries out tray menu clicks. run_tray_action matches the item id and calls one helper, which
 * does its work in the calling thread and reports through the log and, for some outcomes, a
 * notification. Restart and kivra kill leave a flag file under the data root for the service,
 * while exit and the start of a stopped service go through the service manager. The start-on-login
 * toggle also updates the shared TrayState and pokes the monitor.
 */
#include "tray/tray_actions.h"

#include "host/window_ops.h"
#include "tray/startup_link.h"
#include "zorvane/common/data_file.h"
#include "zorvane/common/data_folder.h"
#include "zorvane/common/log.h"

namespace zorvane::desktop {
namespace fs = std::filesystem;
namespace {

// An empty notify function is allowed; the outcome is then just logged.
void notify_with(shell::App& app, const TrayServices& services, std::string_view title,
                 std::string_view body) {
  if (services.notify) services.notify(app, title, body);
}

// Writes a flag file and reports the outcome.
void raise_flag(shell::App& app, const TrayServices& services, std::string_view relative,
                std::string_view text, std::string_view written_log, std::string_view title,
                std::string_view body, std::string_view failed_title) {
  const fs::path root = data_root();
  if (auto written = write_flag_file(root, relative, text); !written) {
    log::error(kTrayTarget, "could not write {}: {}", (root / std::string(relative)).string(), written.error());
    notify_with(app, services, failed_title, written.error());
    return;
  }
  log::info(kTrayTarget, "{}", written_log);
  notify_with(app, services, title, body);
}

// The window goes first so the user sees the program close at once, although the stop request and
// the pause still follow. A failed stop is logged and does not hold back the exit.
void exit_program(shell::App& app, const TrayServices& services) {
  hide_main_window(app);
  if (auto stopped = stop_service(services.service_manager())) {
    log::info(kTrayTarget, "service stop issued ({})", stopped->method);
  } else {
    log::error(kTrayTarget, "could not stop the service on exit: {}", stopped.error());
  }
  services.clock->sleep_for(std::chrono::seconds(2));
  app.exit(0);
}

void restart(shell::App& app, const TrayServices& services) {
  const fs::path root = data_root();
  auto status = query_service(services.service_manager(), root, *services.clock);
  // A failed query is handled like a stopped service: the flag needs a running service to act on
  // it, so both cases try a start instead.
  if (status && status->running) {
    raise_flag(app, services, kRestartFlagFile, kRestartFlagText,
               "restart flag written — zorvane-host will relaunch the agent", "zorvane — restarting",
               "restarting service — will return momentarily", "restart failed");
    return;
  }
  log::info(kTrayTarget, "service is stopped — starting it instead of writing the restart flag");
  if (auto started = start_service(services.service_manager(), true)) {
    log::info(kTrayTarget, "service start issued ({})", started->method);
    notify_with(app, services, "zorvane — starting", "starting service — will return momentarily");
  } else {
    log::error(kTrayTarget, "could not start the service: {}", started.error());
    notify_with(app, services, "restart failed", started.error());
  }
}

void toggle_start_on_login(shell::App& app, const TrayServices& services) {
  // Starts out as success, so a created link leaves it untouched and just the two failing paths
  // make it an error.
  Status changed;
  if (startup_link_state()) {
    changed = remove_startup_link();
  } else if (auto created = create_startup_link()) {
    log::info(kTrayTarget, "wrote {}", created->string());
  } else {
    changed = Error{created.error()};
  }
  if (!changed) {
    log::error(kTrayTarget, "could not change the start-on-login shortcut: {}", changed.error());
    notify_with(app, services, "zorvane — start on login", changed.error());
  }
  // Without a registered tray there is no mark to set and no monitor to poke, but the link has
  // already been changed.
  auto* tray = app.try_state<TrayState>();
  if (tray == nullptr) return;
  {
    // The inner block releases the lock before poke_now. A poisoned lock skips the mark, yet the
    // poke still goes out.
    auto guard = tray->menu_lock.lock();
    // The mark shows what is on disk, whatever the change did.
    if (!guard.poisoned() && tray->icon) (void)tray->icon->set_item_checked("start_on_login", startup_link_state());
  }
  tray->poke_now();
}

}  // namespace

Status write_flag_file(const fs::path& root, std::string_view relative, std::string_view text) {
  std::error_code ec;
  // For "tmp/restart.flag" this makes root/tmp. An existing link to a folder passes here without
  // error, so refusing links is left to write_data_file_in_place.
  fs::create_directories(root / fs::path(relative).parent_path(), ec);
  if (ec) return fail("{}", ec.message());
  return write_data_file_in_place(root, relative, text);
}

void run_tray_action(shell::App& app, std::string_view item_id, const TrayServices& services) {
  if (item_id == "open") {
    show_main_window(app);
  } else if (item_id == "exit") {
    exit_program(app, services);
  } else if (item_id == "restart") {
    restart(app, services);
  } else if (item_id == "kivra_kill") {
    raise_flag(app, services, kKivraKillFlagFile, kKivraKillFlagText,
               "kivra kill flag written — the service will end every kivra session", "zorvane — kivra",
               "ending every kivra session on this machine", "kivra kill failed");
  } else if (item_id == "open_kivra") {
    // An empty launch_viewer is turned into a "no viewer" error, so it ends in the same warning as
    // a failed launch. Neither is notified.
    if (auto launched = services.launch_viewer ? services.launch_viewer() : Status(fail("no viewer"));
        !launched) {
      log::warn(kTrayTarget, "could not open zorvane kivra: {}", launched.error());
    }
  } else if (item_id == "start_on_login") {
    toggle_start_on_login(app, services);
  } else {
    // Ids are compared exactly, so "Exit" with a capital lands here and does not end the program.
    log::debug(kTrayTarget, "unhandled tray menu id: {}", item_id);
  }
}

void run_tray_action(shell::App& app, std::string_view item_id) {
  run_tray_action(app, item_id, default_tray_services());
}

}  // namespace zorvane::desktop

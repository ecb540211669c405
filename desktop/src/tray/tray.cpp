/*
 * Builds the notification-area item and starts the threads behind it. build_tray takes its first
 * lines from a short-lived seed thread, or a placeholder when that is late, makes menu and icon
 * from them, registers TrayState and then starts the monitor that runs tray_loop. Clicks come back
 * through the two callbacks, which pass the action to a detached thread. These threads and
 * callbacks hold the App by plain pointer, so it has to outlive them, while services are copied
 * into each one that uses them.
 */
#include "tray/tray.h"

#include <future>

#include "host/window_ops.h"
#include "tray/startup_link.h"
#include "tray/tray_actions.h"
#include "tray/tray_monitor.h"
#include "zorvane/common/data_folder.h"
#include "zorvane/common/log.h"
#include "zorvane/common/thread.h"
#include "zorvane/desktop_config/app_config.h"

namespace zorvane::desktop {
namespace {

// The first status read, off the main thread; a late answer goes nowhere.
TrayLines seed_lines(const std::filesystem::path& root, const TrayServices& services) {
  // Shared with the thread, because this function may give up after the wait and return while the
  // seed is still running; its set_value then still has a promise to write to.
  auto promise = std::make_shared<std::promise<TrayLines>>();
  auto answer = promise->get_future();
  auto seed = spawn_thread("zorvane-tray-seed", [promise, root, services] {
    auto status = query_service(services.poll_service_manager(), root, *services.clock);
    // A query that fails counts as not running, so the lines can be built from the status file
    // either way.
    const bool running = status.ok() && status->running;
    promise->set_value(tray_lines_from_status(read_status_file(root, *services.clock), running));
  });
  if (!seed) {
    log::warn(kTrayTarget, "could not spawn the tray seed read: {}", seed.error());
    return placeholder_tray_lines();
  }
  seed->detach();
  if (answer.wait_for(kTraySeedWait) == std::future_status::ready) {
    try {
      return answer.get();
    } catch (const std::exception&) {
      // The seed ended without answering; the placeholder follows.
    }
  }
  log::warn(kTrayTarget, "the tray seed read did not answer in {} ms; building the tray from a placeholder",
            kTraySeedWait.count());
  return placeholder_tray_lines();
}

}  // namespace

void spawn_tray_action(std::string_view kind, std::function<void()> work) {
  auto started = spawn_thread(fmt::format("zorvane-tray-{}", kind), std::move(work));
  if (!started) {
    log::error(kTrayTarget, "could not run the {} tray action: {}", kind, started.error());
    return;
  }
  started->detach();
}

Status build_tray(shell::App& app, TrayServices services) {
  const auto root = data_root();
  TrayLines lines = seed_lines(root, services);
  // Set after the seed so the check mark reflects the disk even when the lines are the
  // placeholder.
  lines.start_on_login = startup_link_state();
  TrayMenuHandles handles = build_tray_menu(lines, services);

  shell::TrayIconOptions options;
  options.id = std::string(kTrayId);
  options.title = std::string(config::kProductName);
  const auto png = tray_picture(static_cast<int>(lines.tone));
  options.icon.assign(png.begin(), png.end());
  options.tooltip = tooltip_parts(tray_tooltip(data_root(), lines));
  // Taken before handles is moved into TrayState further down.
  options.menu = handles.menu;
  shell::App* handle = &app;
  options.on_menu_item = [handle, services](const std::string& item_id) {
    on_tray_menu_event(*handle, item_id, services);
  };
  options.on_icon_event = [handle](const shell::TrayIconEvent& event) { on_tray_icon_event(*handle, event); };
  auto icon = shell::TrayIcon::create(std::move(options));
  if (!icon) return Error{icon.error()};

  auto state = std::make_shared<TrayState>();
  state->icon = shell_tray_icon_ops(std::move(icon).value());
  state->menu = std::move(handles);
  // Until this call try_state finds no TrayState, and a start-on-login click changes the link
  // without touching the mark.
  app.manage_shared<TrayState>(state);

  // The thread gets its own copies of the stop, poke and wake pointers, so it does not depend on
  // the local state variable.
  auto monitor = spawn_thread("zorvane-tray", [handle, stop = state->stop, poke = state->poke,
                                               wake = state->wake, services] {
    tray_loop(*handle, *stop, *poke, services, wake);
  });
  if (!monitor) return Error{monitor.error()};
  monitor->detach();
  return {};
}

Status build_tray(shell::App& app) { return build_tray(app, default_tray_services()); }

void on_tray_menu_event(shell::App& app, const std::string& item_id, const TrayServices& services) {
  // The id and services are copied because the references may end with the callback, before the
  // thread runs.
  shell::App* handle = &app;
  spawn_tray_action("menu", [handle, item_id, services] { run_tray_action(*handle, item_id, services); });
}

void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event) {
  // The notification area reports a left click (button released) as Activate.
  if (event.kind != shell::TrayIconEvent::Kind::Activate) return;
  shell::App* handle = &app;
  spawn_tray_action("open", [handle] { show_main_window(*handle); });
}

}  // namespace zorvane::desktop

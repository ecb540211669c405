#include "tray.h"

#include <functional>

#include "host/window_ops.h"
#include "zorvane/common/log.h"
#include "zorvane/common/thread.h"
#include "zorvane/desktop_config/app_config.h"

namespace zorvane::desktop {
namespace {

void spawn_tray_action(std::string_view kind, std::function<void()> work) {
  auto started = spawn_thread(fmt::format("zorvane-tray-{}", kind), std::move(work));
  if (!started) {
    log::error(kTrayTarget, "could not run the {} tray action: {}", kind, started.error());
    return;
  }
  started->detach();
}

void run_tray_action(shell::App& app, const std::string& item_id) {
  if (item_id == "open") {
    show_main_window(app);
  } else if (item_id == "exit") {
    hide_main_window(app);
    app.exit(0);
  }
}

}  // namespace

std::vector<shell::TrayMenuItem> build_tray_menu(const TrayLines& lines) {
  using Item = shell::TrayMenuItem;
  return {Item::item("service", lines.service_line, false),
          Item::item("status", lines.status_line, false),
          Item::separator(),
          Item::item("open", "open zorvane"),
          Item::item("exit", "exit")};
}

Status build_tray(shell::App& app) {
  const TrayLines lines = placeholder_tray_lines();
  shell::TrayIconOptions options;
  options.id = std::string(kTrayId);
  options.title = std::string(config::kProductName);
  const auto png = config::icon_png("tray");
  options.icon.assign(png.begin(), png.end());
  options.tooltip = {std::string(config::kProductName),
                     lines.service_line + "\n" + lines.status_line};
  options.menu = build_tray_menu(lines);
  shell::App* handle = &app;
  options.on_menu_item = [handle](const std::string& item_id) { on_tray_menu_event(*handle, item_id); };
  options.on_icon_event = [handle](const shell::TrayIconEvent& event) {
    on_tray_icon_event(*handle, event);
  };
  auto icon = shell::TrayIcon::create(std::move(options));
  if (!icon) return Error{icon.error()};

  auto state = std::make_shared<TrayState>();
  {
    std::lock_guard lock(state->handles_lock);
    state->icon = std::move(icon).value();
  }
  app.manage_shared<TrayState>(std::move(state));
  return {};
}

void on_tray_menu_event(shell::App& app, const std::string& item_id) {
  shell::App* handle = &app;
  spawn_tray_action("menu", [handle, item_id] { run_tray_action(*handle, item_id); });
}

void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event) {
  if (event.kind != shell::TrayIconEvent::Kind::Activate) return;
  shell::App* handle = &app;
  spawn_tray_action("open", [handle] { show_main_window(*handle); });
}

}  // namespace zorvane::desktop

/*
 * Builds the tray menu from a set of status lines and passes picture and tooltip changes on to the
 * live icon. The built menu also records which optional rows it holds, which is how the monitor
 * tells a mere label change from a needed rebuild. The two paint functions look up the registered
 * TrayState on each call, so they return an error until it exists. TrayWake carries wake-ups from
 * other threads to the monitor's sleep.
 */
#include "tray/tray_menu.h"

#include <cstdlib>

#include "host/utility_commands.h"
#include "host/window_ops.h"
#include "tray/notify.h"
#include "tray/viewer_launch.h"
#include "zorvane/common/data_folder.h"
#include "zorvane/common/log.h"
#include "zorvane/desktop_config/app_config.h"

namespace zorvane::desktop {
namespace {

using Item = shell::TrayMenuItem;

// The position is the picture index: the monitor casts the tone to an int or passes 3 for a kivra
// session, so reordering these names changes what is shown.
constexpr std::array<std::string_view, kTrayPictureCount> kPictureNames = {
    "tray-online", "tray-waiting", "tray-problem", "tray-kivra"};

class ShellTrayIconOps final : public TrayIconOps {
 public:
  explicit ShellTrayIconOps(std::unique_ptr<shell::TrayIcon> icon) : icon_(std::move(icon)) {}

  Status set_picture(std::span<const std::uint8_t> png) override { return icon_->set_icon(png); }
  Status set_tooltip(const std::string& text) override { return icon_->set_tooltip(tooltip_parts(text)); }
  Status set_menu(std::vector<shell::TrayMenuItem> items) override {
    return icon_->set_menu(std::move(items));
  }
  Status set_item_label(std::string_view item_id, std::string label) override {
    return icon_->set_item_label(item_id, std::move(label));
  }
  Status set_item_checked(std::string_view item_id, bool checked) override {
    return icon_->set_item_checked(item_id, checked);
  }

 private:
  std::unique_ptr<shell::TrayIcon> icon_;
};

// Null both when no TrayState is registered and when its icon is empty. The pointer is borrowed;
// the state keeps ownership.
TrayIconOps* tray_icon_of(shell::App& app) {
  auto* state = app.try_state<TrayState>();
  return state != nullptr ? state->icon.get() : nullptr;
}

}  // namespace

std::shared_ptr<TrayIconOps> shell_tray_icon_ops(std::unique_ptr<shell::TrayIcon> icon) {
  return std::make_shared<ShellTrayIconOps>(std::move(icon));
}

// Only the first newline splits: "a\nb\nc" gives the title "a" and the text "b\nc". Without a
// newline the whole text is the title.
shell::TrayTooltip tooltip_parts(std::string_view text) {
  const auto cut = text.find('\n');
  if (cut == std::string_view::npos) return {std::string(text), ""};
  return {std::string(text.substr(0, cut)), std::string(text.substr(cut + 1))};
}

std::span<const std::uint8_t> tray_picture(int index) {
  if (index < 0 || index >= kTrayPictureCount) return {};
  auto png = config::icon_png(kPictureNames[static_cast<std::size_t>(index)]);
  return {png.data(), png.size()};
}

// Ten rows are fixed; health adds one and kivra two, so the count runs from 10 to 13. The flags
// must match the rows actually pushed, because the monitor compares them with the next view.
TrayMenuHandles build_tray_menu(const std::filesystem::path& data_root, const TrayLines& lines,
                                bool viewer_present) {
  TrayMenuHandles out;
  auto& menu = out.menu;
  menu.push_back(Item::item("version", fmt::format("zorvane v{}", read_agent_version(data_root)), false));
  menu.push_back(Item::item("hostname", fmt::format("hostname: {}", machine_hostname()), false));
  menu.push_back(Item::item("service", lines.service_line, false));
  menu.push_back(Item::item("status", lines.status_line, false));
  if (lines.health_line) {
    menu.push_back(Item::item("health", *lines.health_line, false));
    out.health_item = true;
  }
  if (lines.kivra_line) {
    menu.push_back(Item::item("kivra", *lines.kivra_line, false));
    menu.push_back(Item::item("kivra_kill", "kill all kivra sessions on this machine"));
    out.kivra_item = true;
  }
  menu.push_back(Item::separator());
  // The label repeats the status row's id "kivra", but this id has to differ, since label updates
  // find their row by id.
  menu.push_back(Item::item("open_kivra", "kivra", viewer_present));
  menu.push_back(Item::item("open", "open zorvane"));
  menu.push_back(Item::item("restart", "restart service"));
  menu.push_back(Item::check("start_on_login", "start on login", lines.start_on_login));
  menu.push_back(Item::item("exit", "exit"));
  return out;
}

// An unset viewer_present function counts as no viewer, which greys out the row.
TrayMenuHandles build_tray_menu(const TrayLines& lines, const TrayServices& services) {
  return build_tray_menu(data_root(), lines, services.viewer_present && services.viewer_present());
}

void TrayWake::notify() {
  {
    // Setting the flag under the mutex keeps a notice from slipping in between the waiter's check
    // and its sleep.
    std::lock_guard lock(mutex_);
    notified_ = true;
  }
  changed_cv_.notify_all();
}

void TrayWake::changed() {
  // The flag goes up before the wake-up, so the woken monitor finds it in take_changed().
  changed_.store(true);
  notify();
}

void TrayWake::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate filters out spurious wake-ups. Several notices before one sleep collapse into a
  // single early return.
  changed_cv_.wait_for(lock, limit, [&] { return notified_; });
  notified_ = false;
}

platform::ServiceManager& TrayServices::service_manager() const {
  return manager ? *manager : system_service_manager();
}

platform::ServiceManager& TrayServices::poll_service_manager() const {
  if (poll_manager) return *poll_manager;
  if (manager) return *manager;
  // Never freed: the detached monitor thread may still be inside a query
  // while static destructors run at exit.
  static platform::ServiceManager* const polls = [] {
    platform::SystemdOptions options;
    options.budget = kTrayPollBudget;
    return platform::systemd_service_manager(options).release();
  }();
  return *polls;
}

TrayServices default_tray_services() {
  TrayServices services;
  services.clock = system_clock();
  services.launch_viewer = [] { return launch_kivra_viewer(); };
  services.viewer_present = [] { return kivra_viewer_present(); };
  services.notify = [](shell::App& app, std::string_view title, std::string_view body) {
    notify(app, title, body);
  };
  return services;
}

Status paint_tray_icon(shell::App& app, int index) {
  TrayIconOps* icon = tray_icon_of(app);
  if (icon == nullptr) return fail("no tray icon to paint");
  const auto png = tray_picture(index);
  // An empty picture means a bad index or a missing resource, which no retry can mend, unlike a
  // refusal by the icon, which is returned to the caller.
  if (png.empty()) {
    log::error(kTrayTarget, "embedded tray icon should decode");
    std::abort();
  }
  if (auto set = icon->set_picture(png); !set) return fail("could not set the tray icon: {}", set.error());
  return {};
}

Status set_tray_tooltip(shell::App& app, const std::string& tooltip) {
  TrayIconOps* icon = tray_icon_of(app);
  if (icon == nullptr) return fail("no tray icon to paint");
  if (auto set = icon->set_tooltip(tooltip); !set) return fail("could not set the tray tooltip: {}", set.error());
  return {};
}

}  // namespace zorvane::desktop

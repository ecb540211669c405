#pragma once
// The notification-area item of zorvane-desktop: its menu, its clicks and
// the state the rest of the program shares with it.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tray/status.h"
#include "zorvane/common/result.h"
#include "zorvane/shell/app.h"
#include "zorvane/shell/tray.h"

namespace zorvane::desktop {

inline constexpr std::string_view kTrayId = "zorvane";

// The menu built from `lines`: the two status lines, a separator, "open
// zorvane" (id "open") and "exit" (id "exit").
std::vector<shell::TrayMenuItem> build_tray_menu(const TrayLines& lines);

// Managed state. `stop` ends the tray's monitor; `poke` asks it to re-read
// the start-on-login state at once. The icon belongs to the main thread.
struct TrayState {
  std::atomic<bool> stop{false};
  std::atomic<bool> poke{false};
  std::mutex handles_lock;
  std::unique_ptr<shell::TrayIcon> icon;  // guarded by handles_lock
};

// Puts the item on the session bus with its menu and registers TrayState.
// An error fails start-up.
Status build_tray(shell::App& app);

// What a menu click or a click on the icon does; each runs on a thread of
// its own so the event loop never waits for it.
void on_tray_menu_event(shell::App& app, const std::string& item_id);
void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);

}  // namespace zorvane::desktop

#pragma once
// The notification-area item of zorvane-desktop: built once at start-up
// from a first status read, with its clicks handed to threads of their own
// and the monitor that keeps it current.
#include <functional>
#include <string>
#include <string_view>

#include "tray/tray_menu.h"
#include "zorvane/common/result.h"
#include "zorvane/shell/app.h"
#include "zorvane/shell/tray.h"

namespace zorvane::desktop {

// How long start-up waits for the first status read.
inline constexpr std::chrono::milliseconds kTraySeedWait{500};

// Puts the item on the session bus, registers TrayState and starts the
// monitor. An error fails start-up.
Status build_tray(shell::App& app, TrayServices services);
Status build_tray(shell::App& app);

// A menu click or a click on the icon; each starts a thread of its own so
// the event loop never waits for the action.
void on_tray_menu_event(shell::App& app, const std::string& item_id, const TrayServices& services);
void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);

// Starts "zorvane-tray-{kind}" with `work`, detached; a thread that cannot
// start drops the click with an Error record.
void spawn_tray_action(std::string_view kind, std::function<void()> work);

}  // namespace zorvane::desktop

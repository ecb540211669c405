#pragma once
// What a click on a tray menu line does. Each click runs on a thread of its
// own, so an action may block: it talks to the service manager, writes the
// flag files that ask the service to act, changes start-on-login, starts
// the viewer or ends the program.
#include <filesystem>
#include <string_view>

#include "tray/tray_menu.h"
#include "zorvane/common/result.h"
#include "zorvane/shell/app.h"

namespace zorvane::desktop {

inline constexpr std::string_view kRestartFlagFile = "tmp/restart.flag";
inline constexpr std::string_view kRestartFlagText = "restart_requested";
inline constexpr std::string_view kKivraKillFlagFile = "tmp/kivra_kill.flag";
inline constexpr std::string_view kKivraKillFlagText = "local_tray";

// Writes `text` in place into `relative` beneath `root`, creating its
// folder. The folder may be writable by other local users, so no link is
// followed on the way and only a regular file (or none) is written to; a
// pipe never blocks the call. The error is the system's reason.
Status write_flag_file(const std::filesystem::path& root, std::string_view relative, std::string_view text);

// Acts on the menu line `item_id`; every outcome is logged, and what the
// user should see is notified.
void run_tray_action(shell::App& app, std::string_view item_id, const TrayServices& services);
void run_tray_action(shell::App& app, std::string_view item_id);

}  // namespace zorvane::desktop

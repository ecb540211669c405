#pragma once
// Start-on-login: an autostart entry in the user's autostart folder that
// starts this program with "--tray". The entry's presence is the setting;
// nothing else is stored.
#include <atomic>
#include <filesystem>
#include <string_view>

#include "zorvane/common/result.h"

namespace zorvane::desktop {

inline constexpr std::string_view kStartupLinkTarget = "zorvane_desktop_lib::startup_link";
inline constexpr std::string_view kStartupLinkName = "Zorvane.desktop";
// The entry an earlier release wrote; it still counts, and goes at the next change.
inline constexpr std::string_view kLegacyStartupLinkName = "Zorvane Tray.desktop";

// $XDG_CONFIG_HOME/autostart (an absolute value only), else
// $HOME/.config/autostart; asked afresh on every call.
Result<std::filesystem::path> startup_folder();

// True when either entry is a regular file (links followed). Never fails.
bool startup_link_state();

// Writes the entry (replacing one that is there), then removes the legacy
// one; answers the entry's path.
Result<std::filesystem::path> create_startup_link();

// Removes the entry (a missing one is success), then the legacy one.
Status remove_startup_link();

// Removes the legacy entry; reports only through the log.
void remove_legacy_link();

// The page's switch: creates or removes the entry; after a change that
// worked, stores true in `poke` (the tray's, when there is a tray) so the
// tray shows it at once. Answers the state read afterwards, or the error.
Result<bool> set_startup_link(bool enabled, std::atomic<bool>* poke);

// The entry's text for an executable: "--tray", the executable's folder as
// working folder, the comment "zorvane" and the application identifier.
// Refuses a path that a desktop entry cannot carry (control characters).
Result<std::string> startup_entry_text(const std::filesystem::path& exe);

}  // namespace zorvane::desktop

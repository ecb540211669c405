#pragma once
// The page's small commands: a line in the host's log, the host name, the
// launch arguments, links and data-folder files opened with the user's
// default applications, and the permission commands that only mean
// something on macOS.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane/common/paths.h"
#include "zorvane/common/result.h"
#include "zorvane/platform/opener.h"

namespace zorvane::desktop {

inline constexpr std::string_view kCommandsTarget = "zorvane_desktop_lib::commands";
inline constexpr std::size_t kLogMessageLimit = 4'096;

// The longest beginning of `text` of at most `limit` bytes that ends on a
// character boundary.
std::string cut_on_character_boundary(std::string_view text, std::size_t limit);

// "error", "warn" and "debug" pick their level; every other word logs at Info.
Status log_event(std::string_view level, std::string_view message);

// The host name the system reports, else `computername` (the COMPUTERNAME
// variable), else "unknown"; each trimmed, the system's name made valid text.
std::string machine_hostname_from(const std::optional<std::string>& system_name,
                                  const std::optional<std::string>& computername);
std::string machine_hostname();
Result<std::string> hostname();

// The program's arguments as it was started, the program first; bytes that
// are not UTF-8 become U+FFFD.
Result<std::vector<std::string>> launch_args(const std::vector<std::string>& argv);

// The link trimmed, when it is an http:// or https:// link without control
// characters.
Result<std::string> check_web_link(std::string_view text);

// The sentence when the system would not open a link or file, in the words of
// the platform: on Windows its shell is "windows", here it is the desktop.
std::string could_not_open_text(paths::Flavour platform, std::string_view what,
                                std::string_view why);

Status open_external_url(std::string_view url, platform::Opener& opener);
Status open_external_url(std::string_view url);

// Opens a path already resolved inside the data folder: with its default
// application, and a file of a type no application takes in the text editor.
Status open_resolved_path(const std::string& resolved, platform::Opener& opener);

// `path` resolved inside the data folder, then opened as above.
Status open_zorvane_path(std::string_view path, platform::Opener& opener);
Status open_zorvane_path(std::string_view path);

// One operation under three names: there is no such setting here.
Status clipboard_sharing();
Status accessibility_granted();
Status screen_recording_granted();
// Always fail with their fixed texts.
Status request_clipboard_sharing();
Status request_accessibility();
Status open_screen_recording_settings();

}  // namespace zorvane::desktop

#pragma once
// Starting zorvane-kivra-viewer on the remote-view home page of the
// service's web origin, and whether that program is installed beside this
// one. Nothing is kept between calls: the origin is chosen afresh from the
// agent's configuration on every launch.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zorvane/common/json_file.h"
#include "zorvane/common/result.h"

namespace zorvane::desktop {

inline constexpr std::string_view kViewerLaunchTarget = "zorvane_desktop_lib::viewer_launch";
inline constexpr std::string_view kViewerFileName = "zorvane-kivra-viewer";
inline constexpr std::string_view kViewerWaitThread = "zorvane-kivra-viewer-wait";

// The service host chosen from `data_root`/config/config.json (read under
// the JSON lock): production when the file cannot be read.
std::string viewer_service_host(const std::filesystem::path& data_root,
                                const JsonFileOptions& options = {});

// "https://{host}/kivra".
std::string viewer_link(std::string_view host);

// The viewer beside `executable` when a regular file is there (links
// followed); a folder of that name is no viewer.
std::optional<std::filesystem::path> kivra_viewer_path_beside(
    const std::optional<std::filesystem::path>& executable);

// The same beside the running program.
std::optional<std::filesystem::path> kivra_viewer_path();
bool kivra_viewer_present();

// Starts `viewer` with the checked link for the host of `data_root`'s
// configuration as its one argument, no terminal and null standard streams;
// answers at once, and a thread of its own reaps the viewer when it ends.
// The process id is answered for tests.
Result<int> launch_kivra_viewer_from(const std::filesystem::path& data_root,
                                     const std::optional<std::filesystem::path>& viewer,
                                     const JsonFileOptions& options = {});

// The same with the data folder computed afresh and the viewer beside this
// program. Callable from any thread.
Status launch_kivra_viewer();

}  // namespace zorvane::desktop

#pragma once
// The spine of zorvane-kivra-viewer: the start function, the setup hook and
// the three roads by which a launch request reaches handle_launch (the
// program's own start, a second start, a deep link).
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "close_protocol.h"
#include "windows.h"
#include "zorvane/common/result.h"
#include "zorvane/shell/app.h"

namespace zorvane::viewer {

inline constexpr std::string_view kLibTarget = "zorvane_kivra_viewer_lib";
inline constexpr std::string_view kLogStem = "zorvane-kivra-viewer";


// The start function; the entry point hands over its arguments unparsed.
// Answers the process's exit code.
int run_application(int argc, char** argv);

// What every window gets from the navigation, new-window, clipboard and
// border rules.
WindowPolicy viewer_window_policy();

Status on_viewer_setup(shell::App& app);
// A second start: its arguments less the program path become one request.
void on_second_start(shell::App& app, std::vector<std::string> argv, std::string cwd);
// One request per announced URL.
void on_open_url(shell::App& app, const std::vector<std::string>& urls);
// handle_launch on a new thread of its own, never joined; answers at once.
void spawn_launch(shell::App& app, std::vector<std::string> request);
void launch_in_background(shell::App& app, const std::vector<std::string>& request);

}  // namespace zorvane::viewer

#pragma once
// The spine of zorvane-desktop: the start function, the start-up hook and
// the hooks for the main window, the end of the event loop and a second
// start of the program.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/watchers.h"
#include "zorvane/common/poison_mutex.h"
#include "zorvane/common/result.h"
#include "zorvane/shell/app.h"

namespace zorvane::desktop {

inline constexpr std::string_view kLibTarget = "zorvane_desktop_lib";
inline constexpr std::string_view kSecondInstanceEvent = "zorvane://second-instance";
inline constexpr std::string_view kLogStem = "zorvane-desktop";
inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// Managed state: the running file watcher, or nothing when it could not
// start. Only the Exit steps take it out.
struct WatcherHandle {
  PoisonMutex lock;
  std::shared_ptr<Watchers> watchers;  // guarded by lock
};

// The payload of "zorvane://second-instance", keys in this order.
struct SecondInstancePayload {
  std::vector<std::string> argv;
  std::string cwd;
};
nlohmann::ordered_json to_json(const SecondInstancePayload& payload);

// For the executable's pre-initialisation, before its libraries' own
// start-up code (the web engine's starts a thread), while no thread but the
// main one exists: a system bus that never answers must not hold the
// toolkit's own calls to it on the main loop (the program may start again
// with an environment that says so). run_application only reads what was
// decided.
void settle_before_libraries(char** argv, char** env);

// The start function; the entry point hands over its arguments unparsed.
// Answers the process's exit code.
int run_application(int argc, char** argv);

Status on_setup(shell::App& app);
void on_main_window_event(shell::Window& window, shell::WindowEvent& event);
void on_run_event(shell::App& app, shell::RunEvent& event);
void on_second_instance(shell::App& app, std::vector<std::string> argv, std::string cwd);

}  // namespace zorvane::desktop

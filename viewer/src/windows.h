#pragma once
// Which native window shows a product page, and how every viewer window is
// built. "main" shows the start page, or the first session while it is
// free; every further remote-view session gets a window of its own whose
// label comes from the session page's path, so that a second request for
// the same session brings its window forward instead of opening another.
// New session windows cascade in cycles of eight.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane/common/result.h"
#include "zorvane/common/url.h"
#include "zorvane/shell/app.h"

namespace zorvane::viewer {

inline constexpr std::string_view kWindowsTarget = "zorvane_kivra_viewer_lib::windows";
inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kWindowTitle = "zorvane kivra";
inline constexpr shell::Size kMainSize{1120, 678};
inline constexpr shell::Size kSessionSize{1280, 768};
inline constexpr shell::Size kMinimumSize{780, 540};
inline constexpr double kCascadeStep = 32;
inline constexpr unsigned kCascadeSlots = 8;

// "kivra-{segment}/{rest}" and the path it was read from (the page's path,
// or the "next" value of an "/app-link" page).
struct SessionLabel {
  std::string label;
  std::string effective_path;
  bool operator==(const SessionLabel&) const = default;
};
std::optional<SessionLabel> window_label_for(const Url& url);

// Managed state: the session windows open_new_window created, oldest first.
struct CascadeEntry {
  std::string label;
  unsigned slot = 0;  // 0: centred
};
struct Cascade {
  std::mutex mutex;
  std::vector<CascadeEntry> open;  // guarded by mutex
};

// What could be read of the session window a new one steps from.
struct PreviousWindow {
  bool minimised = false;
  double scale_factor = 1;
  shell::PhysicalPosition outer;
};
struct Placement {
  std::optional<shell::Position> position;  // none: centred
  unsigned slot = 0;
};
// `last_slot`: the slot of the newest entry still open, none when there is
// none. `previous`: that entry's window, none when it is gone or could not
// be read. The new window steps 32 logical pixels right of and below it;
// a full cycle, a minimised or unreadable predecessor start again centred.
Placement cascade_placement(std::optional<unsigned> last_slot,
                            const std::optional<PreviousWindow>& previous);

// "{engine base} zorvane-kivra-viewer/4.2.16". With no runtime version to
// report, the base names no browser versions.
std::string viewer_user_agent(const std::optional<std::string>& runtime_version);

// What every window is given when it is built. The navigation, new-window,
// clipboard and border rules fill these; left empty, a window stays on
// product pages, opens nothing new, asks nothing of the clipboard and keeps
// its border.
struct WindowPolicy {
  std::function<bool(const Url&)> allow_navigation;
  std::function<void(shell::App&, const Url&)> on_new_window;
  std::function<void(shell::Window&)> install_permissions;
  std::function<void(shell::Window&, shell::Theme)> colour_edge;
};

// Every viewer window comes from here: title, sizes, user agent and the
// policy of the app's managed WindowPolicy (the defaults above when none).
// No position: centred.
Result<std::shared_ptr<shell::Window>> build_window(shell::App& app, std::string_view label,
                                                    const Url& url, shell::Size size,
                                                    std::optional<shell::Position> position);

// Unminimize, show, focus; the first failure stops and is answered.
Status focus_window(shell::Window& window);

// A launched product page: into "main", a session window, or the session
// window that shows it already.
Status open_page(shell::App& app, const Url& url);
// The start page in "main", or only "main" brought forward when it is open.
Status open_home(shell::App& app, const Url& url);
// The session window `label`: brought forward (navigated first when it
// shows another path), or built at the next cascade place.
Status open_new_window(shell::App& app, const std::string& label,
                       const std::string& effective_path, const Url& url);
// The body of a new-window thread: opens the window and logs the outcome.
void open_window_in_background(shell::App& app, Url url, std::string label,
                               std::string effective_path);

}  // namespace zorvane::viewer

#pragma once
// What every part of the tray shares: the managed TrayState, the menu built
// from the tray's lines, the four tray pictures, and the two changes of the
// live icon (picture and tooltip).
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane/platform/service_manager.h"

#include "tray/service_ctl.h"
#include "tray/status.h"
#include "zorvane/common/clock.h"
#include "zorvane/common/poison_mutex.h"
#include "zorvane/common/result.h"
#include "zorvane/shell/app.h"
#include "zorvane/shell/tray.h"

namespace zorvane::desktop {

inline constexpr std::string_view kTrayId = "zorvane";

// The live notification-area item as the tray drives it. The shell's item
// carries these out on the main loop and makes the caller wait; tests put
// a recorder in its place.
class TrayIconOps {
 public:
  virtual ~TrayIconOps() = default;
  virtual Status set_picture(std::span<const std::uint8_t> png) = 0;
  virtual Status set_tooltip(const std::string& text) = 0;
  virtual Status set_menu(std::vector<shell::TrayMenuItem> items) = 0;
  virtual Status set_item_label(std::string_view item_id, std::string label) = 0;
  virtual Status set_item_checked(std::string_view item_id, bool checked) = 0;
};

// The shell's item behind TrayIconOps. The tooltip's first line becomes the
// item's tooltip title, the rest its text.
std::shared_ptr<TrayIconOps> shell_tray_icon_ops(std::unique_ptr<shell::TrayIcon> icon);
shell::TrayTooltip tooltip_parts(std::string_view text);

// The current menu and which of its optional lines it has. The lines are
// reached by their ids: "service", "status", "start_on_login", and
// "health" / "kivra" when present.
struct TrayMenuHandles {
  std::vector<shell::TrayMenuItem> menu;
  bool health_item = false;
  bool kivra_item = false;
};

// Wakes the monitor from its sleep before the next thing it has to do is
// due: a poke, the stop, a change of the service or of the status file.
class TrayWake {
 public:
  void notify();
  // A change worth a poll: the service manager told one, or the status file
  // was written. Wakes the monitor like notify().
  void changed();
  // Whether changed() was called since the last take.
  bool take_changed() { return changed_.exchange(false); }
  // Whether the status file's changes reach changed() (the program's file
  // watcher runs); until then the monitor reads the file every second.
  void set_file_watched(bool watched) { file_watched_.store(watched); }
  bool file_watched() const { return file_watched_.load(); }
  // Sleeps until notified or `limit` passed; a notice given while no one
  // slept ends the next sleep at once.
  void wait(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_cv_;
  bool notified_ = false;
  std::atomic<bool> changed_{false};
  std::atomic<bool> file_watched_{false};
};

// Managed state, registered once the item exists. `stop` ends the monitor;
// `poke` asks it to show a change at once. Writers only store true (and
// then notify `wake`); only the monitor clears `poke`.
struct TrayState {
  // Shared with the monitor thread, which may outlive a look-up of the state.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> poke = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<TrayWake> wake = std::make_shared<TrayWake>();
  void poke_now() {
    poke->store(true);
    wake->notify();
  }
  void stop_now() {
    stop->store(true);
    wake->notify();
  }
  PoisonMutex menu_lock;
  TrayMenuHandles menu;  // guarded by menu_lock
  // Set before the state is registered and never changed after.
  std::shared_ptr<TrayIconOps> icon;
};

// What the tray's actions and monitor use beyond the item and the files:
// the service manager, the viewer, notifications and the clock. Tests put
// stand-ins here; default_tray_services() holds the real ones.
// The longest the monitor's poll and the first status read wait on the
// service manager, the wait for the system bus included: a bus that never
// answers costs a poll this much and no more.
inline constexpr std::chrono::milliseconds kTrayPollBudget{500};

struct TrayServices {
  std::shared_ptr<Clock> clock;
  // Null: the system's service manager.
  std::shared_ptr<platform::ServiceManager> manager;
  // What the polls ask. Null: `manager` when set, else the system's
  // service manager within kTrayPollBudget.
  std::shared_ptr<platform::ServiceManager> poll_manager;
  std::function<Status()> launch_viewer;
  std::function<bool()> viewer_present;
  // Shows a notification without waiting for it.
  std::function<void(shell::App&, std::string_view title, std::string_view body)> notify;

  platform::ServiceManager& service_manager() const;
  platform::ServiceManager& poll_service_manager() const;
};
TrayServices default_tray_services();

// The tray's pictures by index: 0 online, 1 waiting, 2 problem, 3 a kivra
// session. Each a 64 x 64 RGBA PNG.
inline constexpr int kTrayPictureCount = 4;
std::span<const std::uint8_t> tray_picture(int index);

// The thirteen-row menu for `lines`; "kivra" is enabled only when
// `viewer_present`.
TrayMenuHandles build_tray_menu(const std::filesystem::path& data_root, const TrayLines& lines,
                                bool viewer_present);
// The same with the data folder, the agent version, the host name and the
// viewer's presence read afresh.
TrayMenuHandles build_tray_menu(const TrayLines& lines, const TrayServices& services);

// The live icon's picture and tooltip; "no tray icon to paint" before the
// tray exists.
Status paint_tray_icon(shell::App& app, int index);
Status set_tray_tooltip(shell::App& app, const std::string& tooltip);

}  // namespace zorvane::desktop

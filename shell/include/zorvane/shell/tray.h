#pragma once
// A notification-area item of our own: a StatusNotifierItem on the session
// bus with its menu exported over com.canonical.dbusmenu. AppIndicator can
// neither show a tooltip nor take a left click, and the program needs both.
//
// Threading: the item belongs to the thread that created it, which must run
// the process's default main context (the main loop): libdbusmenu delivers
// menu clicks there whatever context the creator had pushed. Every
// method may be called from any thread; from another thread the work is
// carried out on the owner's main context and the caller waits for its
// result, so the owner thread must keep its loop running meanwhile.
// Callbacks always run on the owner thread, inside the main loop: keep them
// short and hand long work to a thread of your own.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane/common/result.h"

namespace zorvane::shell {

// One line of the tray menu.
struct TrayMenuItem {
  enum class Kind { Item, Check, Separator, Submenu };

  Kind kind = Kind::Item;
  // What the menu-click callback receives; unique within the whole menu.
  // Required for every kind but Separator.
  std::string id;
  std::string label;
  bool enabled = true;
  bool checked = false;                 // Check only
  std::vector<TrayMenuItem> children;   // Submenu only

  static TrayMenuItem item(std::string id, std::string label, bool enabled = true);
  static TrayMenuItem check(std::string id, std::string label, bool checked,
                            bool enabled = true);
  static TrayMenuItem separator();
  static TrayMenuItem submenu(std::string id, std::string label,
                              std::vector<TrayMenuItem> children, bool enabled = true);
};

// What the notification area reported about the icon itself. The host turns
// a left click into Activate, a middle click into SecondaryActivate, a
// request for a menu the host cannot show itself into ContextMenu, and the
// wheel into Scroll. Coordinates are screen positions as the host gives them.
struct TrayIconEvent {
  enum class Kind { Activate, SecondaryActivate, ContextMenu, Scroll };
  enum class Orientation { Vertical, Horizontal };

  Kind kind = Kind::Activate;
  int x = 0;
  int y = 0;
  int delta = 0;                                  // Scroll only
  Orientation orientation = Orientation::Vertical;  // Scroll only
};

enum class TrayStatus { Passive, Active, NeedsAttention };

struct TrayTooltip {
  std::string title;
  std::string text;
};

struct TrayIconOptions {
  // The item's Id; the desktop program uses "zorvane".
  std::string id;
  // Shown by hosts that label items; defaults to `id` when empty.
  std::string title;
  // "ApplicationStatus", "Communications", "SystemServices" or "Hardware".
  std::string category = "ApplicationStatus";
  TrayStatus status = TrayStatus::Active;
  // A PNG (or any format gdk-pixbuf reads); sent as an ARGB32 pixmap.
  std::vector<std::uint8_t> icon;
  TrayTooltip tooltip;
  std::vector<TrayMenuItem> menu;
  std::function<void(const TrayIconEvent&)> on_icon_event;
  std::function<void(const std::string& item_id)> on_menu_item;
};

class TrayIcon {
 public:
  // Connects to the session bus, claims a bus name of its own, exports the
  // item and its menu, and registers with the StatusNotifierWatcher. A
  // watcher that is not there yet is no error: the item registers whenever a
  // watcher appears, and again whenever the watcher is replaced. Errors:
  // no session bus, a bus name or object path that cannot be taken, an icon
  // that does not decode, a menu with a missing or repeated id.
  static Result<std::unique_ptr<TrayIcon>> create(TrayIconOptions options);

  // Must run on the owner thread; takes the item and its menu off the bus.
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  const std::string& id() const;
  // The well-known bus name the item is published under.
  const std::string& bus_name() const;
  // Whether the current watcher accepted the item.
  bool registered() const;

  Status set_icon(std::span<const std::uint8_t> png);
  Status set_tooltip(TrayTooltip tooltip);
  Status set_title(std::string title);
  Status set_status(TrayStatus status);

  // Replaces the whole menu (its shape changed).
  Status set_menu(std::vector<TrayMenuItem> items);
  // Change one line of the current menu, found by its id; an unknown id is
  // an error naming it, and so is a check mark on a line that is no Check.
  Status set_item_label(std::string_view item_id, std::string label);
  Status set_item_enabled(std::string_view item_id, bool enabled);
  Status set_item_checked(std::string_view item_id, bool checked);

  struct Impl;

 private:
  explicit TrayIcon(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace zorvane::shell

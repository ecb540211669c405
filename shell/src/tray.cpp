/*
 * Puts an icon with a menu into the desktop's notification area by exporting a StatusNotifierItem
 * object and a dbusmenu tree on the session bus. Creation decodes the picture, claims a bus name,
 * exports the object and the menu, and last watches for the tray watcher; registration with it
 * happens later, from the main loop. Host calls and menu clicks come back on that loop and end in
 * the program's two handlers. Setters hop to the owner thread, change the state there and then
 * announce it, because hosts read most new values back afterwards.
 */
#include "zorvane/shell/tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "zorvane/common/log.h"

namespace zorvane::shell {

namespace {

constexpr std::string_view kTarget = "zorvane_shell::tray";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/StatusNotifierItem/Menu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// GDBus checks incoming calls against this description. A property listed here needs a branch in
// Impl::property() that returns the same type, and a new method lands in method_call(), which
// reads two integers for everything but Scroll.
constexpr const char* kItemXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>
)xml";

// Takes over the error and frees it, so the caller's pointer must not be used again afterwards. A
// null error gives a general text.
std::string take_message(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return message;
}

struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v != nullptr) g_variant_unref(v);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ObjectUnref {
  void operator()(gpointer o) const {
    if (o != nullptr) g_object_unref(o);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, ObjectUnref>;

// Active leaves the switch and shares the last return with values outside the enum, so the result
// is never null.
const char* status_word(TrayStatus status) {
  switch (status) {
    case TrayStatus::Passive:
      return "Passive";
    case TrayStatus::NeedsAttention:
      return "NeedsAttention";
    case TrayStatus::Active:
      break;
  }
  return "Active";
}

// dbusmenu reads "_x" as an access key and shows "__" as "_"; our labels are
// plain text, so every underscore is doubled.
std::string menu_label(std::string_view label) {
  // "save_as" becomes "save__as", which the host shows as "save_as" again. The reserve leaves out
  // the doubled characters, so such a label may grow the string once more.
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

// The picture as the item's pixmap list: one ARGB32 image, bytes in network
// order (A, R, G, B).
Result<VariantPtr> decode_pixmaps(std::span<const std::uint8_t> png) {
  if (png.empty()) return fail("the tray icon has no picture");
  // The loader works out the image format from the bytes themselves.
  GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  GError* error = nullptr;
  if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error)) {
    // A loader has to be closed before its last reference goes, even after a failed write. The
    // second error is dropped, since the first one tells what went wrong.
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    return fail("could not decode the tray icon: {}", take_message(error));
  }
  // Closing ends the decoding, so a picture cut short can pass the write and still fail here.
  if (!gdk_pixbuf_loader_close(loader.get(), &error))
    return fail("could not decode the tray icon: {}", take_message(error));
  // The pixbuf belongs to the loader and is not freed here; it may be null even though the close
  // succeeded.
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (decoded == nullptr) return fail("could not decode the tray icon: no image");
  if (gdk_pixbuf_get_colorspace(decoded) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(decoded) != 8)
    return fail("could not decode the tray icon: not an 8-bit RGB image");
  // The copy has four channels whatever the source had, and keeps an alpha channel that was
  // already there. The loop below relies on four bytes per pixel.
  GPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!rgba) return fail("could not decode the tray icon: out of memory");

  const int width = gdk_pixbuf_get_width(rgba.get());
  const int height = gdk_pixbuf_get_height(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
  std::vector<guint8> argb(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    // Source rows can be padded, so they are stepped by the stride, while the output is packed at
    // width * 4 bytes per row.
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    guint8* out = argb.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      // Alpha moves from last to first: a half-transparent red pixel stored as FF 00 00 80 goes
      // out as 80 FF 00 00. Writing single bytes keeps the order the same on every machine.
      out[4 * x + 0] = row[4 * x + 3];
      out[4 * x + 1] = row[4 * x + 0];
      out[4 * x + 2] = row[4 * x + 1];
      out[4 * x + 3] = row[4 * x + 2];
    }
  }
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  // The fixed array copies the bytes, so argb may go out of scope once the variant is built.
  g_variant_builder_add_value(
      &list, g_variant_new("(ii@ay)", width, height,
                           g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(),
                                                     argb.size(), 1)));
  // A new variant is floating; sinking it makes this the one reference that VariantPtr later
  // drops.
  return VariantPtr(g_variant_ref_sink(g_variant_builder_end(&list)));
}

// Walks the tree depth first with one shared set, so ids must be unique across all levels and not
// just within one submenu. That is needed because the built lines end up in one flat map. A
// submenu "file" that holds an item "file" is refused.
Status check_menu(const std::vector<TrayMenuItem>& items, std::set<std::string>& seen) {
  for (const auto& item : items) {
    // Separators cannot be clicked or changed later, so they need no id.
    if (item.kind == TrayMenuItem::Kind::Separator) continue;
    if (item.id.empty()) return fail("the tray menu item \"{}\" has no id", item.label);
    if (!seen.insert(item.id).second) return fail("the tray menu has two items with id {}", item.id);
    if (item.kind == TrayMenuItem::Kind::Submenu) {
      auto inner = check_menu(item.children, seen);
      if (!inner) return inner;
    }
  }
  return {};
}

}  // namespace

TrayMenuItem TrayMenuItem::item(std::string id, std::string label, bool enabled) {
  TrayMenuItem out;
  out.id = std::move(id);
  out.label = std::move(label);
  out.enabled = enabled;
  return out;
}

TrayMenuItem TrayMenuItem::check(std::string id, std::string label, bool checked, bool enabled) {
  TrayMenuItem out = item(std::move(id), std::move(label), enabled);
  out.kind = Kind::Check;
  out.checked = checked;
  return out;
}

TrayMenuItem TrayMenuItem::separator() {
  TrayMenuItem out;
  out.kind = Kind::Separator;
  return out;
}

TrayMenuItem TrayMenuItem::submenu(std::string id, std::string label,
                                   std::vector<TrayMenuItem> children, bool enabled) {
  TrayMenuItem out = item(std::move(id), std::move(label), enabled);
  out.kind = Kind::Submenu;
  out.children = std::move(children);
  return out;
}

// State and bus resources behind a TrayIcon. It is shared so that a task queued from another
// thread can keep it alive, while callbacks that may fire late hold only weak references and check
// closed.
struct TrayIcon::Impl : std::enable_shared_from_this<TrayIcon::Impl> {
  struct Line {
    DbusmenuMenuitem* item;  // owned by the menu tree
    TrayMenuItem::Kind kind;
  };

  // Fixed at creation.
  std::thread::id owner;
  // The owner thread's default main context, held by reference. GDBus delivers this item's calls
  // and watcher news there, and on_owner() queues its tasks there too, so the unlocked fields
  // below are touched from one place.
  GMainContext* context = nullptr;
  GDBusConnection* conn = nullptr;
  std::string id;
  std::string bus_name;
  std::function<void(const TrayIconEvent&)> on_icon_event;
  std::function<void(const std::string&)> on_menu_item;

  // Owner thread only.
  std::string title;
  std::string category;
  TrayStatus status = TrayStatus::Active;
  VariantPtr pixmaps;
  TrayTooltip tooltip;
  guint object_id = 0;
  guint watch_id = 0;
  bool name_owned = false;
  DbusmenuServer* server = nullptr;
  // Our own reference to the menu tree. The raw pointers in lines stay valid only while it is
  // held.
  DbusmenuMenuitem* root = nullptr;
  // Clickable lines of all levels by id. The transparent comparison lets a string_view be looked
  // up without making a string.
  std::map<std::string, Line, std::less<>> lines;
  bool closed = false;
  // The log said no host shows the item, and has not yet said one does.
  bool told_no_host = false;

  // Atomic because TrayIcon::registered() reads it from the calling thread without a hop to the
  // owner.
  std::atomic<bool> registered{false};

  // Gives back the context alone; the bus resources must already have been ended by close(). This
  // can run after the TrayIcon is gone, when a queued task held the last reference.
  ~Impl() {
    if (context != nullptr) g_main_context_unref(context);
  }

  // Runs `work` on the owner thread and hands back its answer; from the
  // owner thread itself it runs at once.
  Status on_owner(std::function<Status(Impl&)> work) {
    // A thread that is already running the context must not queue and wait, because it would wait
    // for itself. The second test covers a thread other than the creator that is iterating the
    // context at the moment.
    if (std::this_thread::get_id() == owner || g_main_context_is_owner(context)) {
      if (closed) return fail("the tray icon is gone");
      return work(*this);
    }
    struct Task {
      std::shared_ptr<Impl> self;
      std::function<Status(Impl&)> work;
      std::promise<Status> answer;
    };
    // The task holds a shared reference, so the Impl outlives the wait even if the TrayIcon is
    // destroyed meanwhile.
    auto* task = new Task{shared_from_this(), std::move(work), {}};
    auto answer = task->answer.get_future();
    GSource* source = g_idle_source_new();
    // Idle sources start at a low priority; raising it keeps a busy loop from putting the waiting
    // caller off.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* t = static_cast<Task*>(data);
          // An exception must not travel through GLib's C frames, and the waiting thread needs an
          // answer in any case, so it is turned into a failed Status.
          try {
            t->answer.set_value(t->self->closed ? Status(fail("the tray icon is gone"))
                                                : t->work(*t->self));
          } catch (const std::exception& e) {
            t->answer.set_value(fail("tray update failed: {}", e.what()));
          } catch (...) {
            t->answer.set_value(fail("tray update failed"));
          }
          // Removing the source runs the destroy function, which deletes the task. The caller's
          // future keeps the answer alive on its own.
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<Task*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
    // Blocks until the owner's main loop has run the task, so the caller must not hold anything
    // that loop needs in order to go on.
    return answer.get();
  }

  // Broadcasts a signal to all listeners. Set the field before calling this: NewTitle, NewIcon and
  // NewToolTip carry no value, and a host asks for the property when it hears them. A failed send
  // is only logged, and the new state stays.
  void emit(const char* signal, GVariant* params = nullptr) {
    if (closed) return;
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(conn, nullptr, kItemPath, kItemInterface, signal, params,
                                       &error))
      log::warn(kTarget, "could not announce {} for the tray item: {}", signal,
                take_message(error));
  }

  // Hands the caller a reference to keep, either a new floating variant or an added reference to
  // the stored picture. Null means that the name is unknown, which get_property() turns into a
  // D-Bus error.
  GVariant* property(const char* name) const {
    std::string_view n(name);
    if (n == "Category") return g_variant_new_string(category.c_str());
    if (n == "Id") return g_variant_new_string(id.c_str());
    if (n == "Title") return g_variant_new_string(title.c_str());
    if (n == "Status") return g_variant_new_string(status_word(status));
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconPixmap") return g_variant_ref(pixmaps.get());
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap")
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" ||
        n == "AttentionIconName" || n == "AttentionMovieName")
      return g_variant_new_string("");
    if (n == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_ref(pixmaps.get()),
                           tooltip.title.c_str(), tooltip.text.c_str());
    // False tells the host that a plain click should call Activate instead of opening the menu.
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  // Runs the program's handler, if there is one. The callers are C callbacks, so whatever it
  // throws is logged and stops here.
  void icon_event(const TrayIconEvent& event) const {
    if (!on_icon_event) return;
    try {
      on_icon_event(event);
    } catch (const std::exception& e) {
      log::error(kTarget, "the tray icon handler failed: {}", e.what());
    } catch (...) {
      log::error(kTarget, "the tray icon handler failed");
    }
  }

  void menu_click(const std::string& item_id) const {
    if (!on_menu_item) return;
    try {
      on_menu_item(item_id);
    } catch (const std::exception& e) {
      log::error(kTarget, "the tray menu handler failed for {}: {}", item_id, e.what());
    } catch (...) {
      log::error(kTarget, "the tray menu handler failed for {}", item_id);
    }
  }

  // --- menu ---------------------------------------------------------------

  struct ClickData {
    // A strong reference would make a cycle, since the Impl holds the root, the root holds the
    // items, and each item's signal handler holds this data.
    std::weak_ptr<Impl> self;
    std::string id;
  };

  // The lock keeps the Impl alive while the handler runs, even if the handler destroys the
  // TrayIcon. A click only reports the id and does not flip a check mark.
  static void on_activated(DbusmenuMenuitem*, guint, gpointer data) {
    auto* click = static_cast<ClickData*>(data);
    if (auto self = click->self.lock(); self && !self->closed) self->menu_click(click->id);
  }

  // Builds one line and, for a submenu, its children by recursion, and notes each line with an id
  // in `into`. The caller owns the returned reference.
  DbusmenuMenuitem* make_line(const TrayMenuItem& entry,
                              std::map<std::string, Line, std::less<>>& into) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    // A separator returns early, without a click handler or an entry in the map, so the set_item
    // functions cannot find it.
    if (entry.kind == TrayMenuItem::Kind::Separator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      return item;
    }
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                   menu_label(entry.label).c_str());
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
    if (entry.kind == TrayMenuItem::Kind::Check) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                     DBUSMENU_MENUITEM_TOGGLE_CHECK);
      dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                         entry.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                      : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    }
    if (entry.kind == TrayMenuItem::Kind::Submenu) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                     DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
      for (const auto& child : entry.children) {
        DbusmenuMenuitem* line = make_line(child, into);
        dbusmenu_menuitem_child_append(item, line);
        // The parent took its own reference in the append, so dropping ours leaves the tree as the
        // owner.
        g_object_unref(line);
      }
    }
    g_signal_connect_data(
        item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated),
        new ClickData{weak_from_this(), entry.id},
        [](gpointer data, GClosure*) { delete static_cast<ClickData*>(data); },
        GConnectFlags{});
    // check_menu() has already refused duplicate ids, so this always adds an entry. Submenus are
    // entered too, which lets their label and enabled state be changed later.
    into.emplace(entry.id, Line{item, entry.kind});
    return item;
  }

  // Checks the whole tree before building anything and fills a separate map, so a refused menu
  // leaves the old one and its lines in place.
  Status build_menu(const std::vector<TrayMenuItem>& items) {
    std::set<std::string> seen;
    auto checked = check_menu(items, seen);
    if (!checked) return checked;
    std::map<std::string, Line, std::less<>> fresh;
    DbusmenuMenuitem* new_root = dbusmenu_menuitem_new();
    for (const auto& entry : items) {
      DbusmenuMenuitem* line = make_line(entry, fresh);
      dbusmenu_menuitem_child_append(new_root, line);
      g_object_unref(line);
    }
    // The server moves to the new root before the old one is released, and the map is swapped
    // along with it; otherwise lines would point into a freed tree.
    dbusmenu_server_set_root(server, new_root);
    if (root != nullptr) g_object_unref(root);
    root = new_root;
    lines = std::move(fresh);
    return {};
  }

  // Returns a copy of the entry, but its item pointer is still borrowed. Use it within the same
  // owner-thread call, because the next build_menu() may free the item.
  Result<Line> line(std::string_view item_id) const {
    auto found = lines.find(item_id);
    if (found == lines.end()) return fail("the tray menu has no item {}", item_id);
    return found->second;
  }

  // --- watcher ------------------------------------------------------------

  static void watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto self = static_cast<std::weak_ptr<Impl>*>(data)->lock();
    if (!self || self->closed) return;
    // The watcher that has just appeared does not know the item yet, so the flag stays false until
    // its reply arrives.
    self->registered = false;
    // The reply may come after the tray icon is gone, so the call carries a weak reference of its
    // own, which the reply callback deletes on every path.
    auto* hold = new std::weak_ptr<Impl>(self);
    // The call goes to the watcher's unique name, so it reaches the instance that appeared and not
    // a later one that took over the well-known name.
    g_dbus_connection_call(
        self->conn, owner, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", self->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::weak_ptr<Impl>> held(static_cast<std::weak_ptr<Impl>*>(data));
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          auto me = held->lock();
          if (reply == nullptr) {
            // Done before the closed test so that the error is freed even when nobody is left to
            // log it.
            auto message = take_message(error);
            if (me && !me->closed)
              log::warn(kTarget, "the tray watcher refused item {}: {}", me->id, message);
            return;
          }
          g_variant_unref(reply);
          if (!me || me->closed) return;
          me->registered = true;
          if (me->told_no_host) {
            me->told_no_host = false;
            log::info(kTarget, "a notification-area host appeared; the tray icon is shown");
          }
          log::info(kTarget, "tray item {} registered as {}", me->id, me->bus_name);
        },
        hold);
  }

  // GDBus also calls this soon after the watch starts if no watcher is running, so a missing host
  // is reported then as well.
  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto self = static_cast<std::weak_ptr<Impl>*>(data)->lock();
    if (!self || self->closed) return;
    // The exchange tells a lost registration from one that never existed. Either way told_no_host
    // is set below, so the missing host is logged once until a registration succeeds.
    if (self->registered.exchange(false)) {
      log::warn(kTarget, "the tray watcher left the bus; item {} waits for the next one",
                self->id);
    } else if (!self->told_no_host) {
      // Without a watcher nothing shows the item: a bare window manager, or
      // a panel that is not running (yet).
      log::warn(kTarget, "no notification-area host is present; the tray icon is not shown");
    }
    self->told_no_host = true;
  }

  // --- item methods -------------------------------------------------------

  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                          gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // GDBus expects an answer to each invocation, so a closed item replies with an error instead
    // of just returning.
    if (self->closed) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "the tray item is gone");
      return;
    }
    std::string_view m(method);
    TrayIconEvent event;
    if (m == "Scroll") {
      const char* orientation = nullptr;
      // GDBus has checked the arguments against kItemXml, so the formats here fit. The orientation
      // is borrowed from params and must be read before the invocation is answered, as that gives
      // the invocation up.
      g_variant_get(params, "(i&s)", &event.delta, &orientation);
      event.kind = TrayIconEvent::Kind::Scroll;
      // Case does not matter, and any word other than "horizontal" counts as vertical.
      event.orientation = g_ascii_strcasecmp(orientation, "horizontal") == 0
                              ? TrayIconEvent::Orientation::Horizontal
                              : TrayIconEvent::Orientation::Vertical;
    } else {
      g_variant_get(params, "(ii)", &event.x, &event.y);
      event.kind = m == "Activate"            ? TrayIconEvent::Kind::Activate
                   : m == "SecondaryActivate" ? TrayIconEvent::Kind::SecondaryActivate
                                              : TrayIconEvent::Kind::ContextMenu;
    }
    // Answer first: the host should not wait on whatever the handler does.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->icon_event(event);
  }

  // GDBus requires the error to be set whenever null is returned, which covers both a closed item
  // and a name that property() does not know.
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* name, GError** error, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GVariant* value = self->closed ? nullptr : self->property(name);
    if (value == nullptr)
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
  }

  // Acquires the bus resources one by one and returns at the first failure without undoing the
  // earlier steps; create() then calls close(), which releases whatever was reached.
  Status start(TrayIconOptions& options) {
    GError* error = nullptr;
    conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (conn == nullptr) return fail("no session bus for the tray: {}", take_message(error));

    // Process id and counter keep the names apart: the first icon of process 4242 asks for
    // org.kde.StatusNotifierItem-4242-1. The counter is atomic because creation may happen on
    // several threads.
    static std::atomic<unsigned> serial{0};
    bus_name = fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), ++serial);
    GVariant* reply = g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", bus_name.c_str(), 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr)
      return fail("could not claim the bus name {}: {}", bus_name, take_message(error));
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // Answer 1 means that this connection is now the primary owner. Other answers are refused, and
    // name_owned stays false so that close() does not release the name.
    if (answer != 1) return fail("could not claim the bus name {}: it is taken", bus_name);
    name_owned = true;

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    // The third slot is the property setter; it is null because all the properties are read-only.
    static const GDBusInterfaceVTable vtable{&method_call, &get_property, nullptr, {}};
    // The registration borrows this object: close() ends it before the
    // object goes, and GDBus drops calls still queued for an ended one.
    object_id = g_dbus_connection_register_object(conn, kItemPath, node->interfaces[0], &vtable,
                                                  this, nullptr, &error);
    // The registration keeps its own reference to the interface description, so the parsed node
    // can go at once.
    g_dbus_node_info_unref(node);
    if (object_id == 0) return fail("could not export the tray item: {}", take_message(error));

    server = dbusmenu_server_new(kMenuPath);
    auto built = build_menu(options.menu);
    if (!built) return built;

    // The watch comes last, so that a host told about the item finds its object and menu already
    // in place.
    watch_id = g_bus_watch_name_on_connection(
        conn, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &watcher_appeared, &watcher_vanished,
        new std::weak_ptr<Impl>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); });
    return {};
  }

  // Ends everything start() may have set up, in any state of completion; a second call does
  // nothing.
  void close() {
    if (closed) return;
    // Set first, so that callbacks still on their way see it and leave the released resources
    // alone.
    closed = true;
    registered = false;
    if (watch_id != 0) g_bus_unwatch_name(watch_id);
    if (object_id != 0) g_dbus_connection_unregister_object(conn, object_id);
    if (server != nullptr) g_object_unref(server);
    if (root != nullptr) g_object_unref(root);
    server = nullptr;
    root = nullptr;
    // The items went with the tree, so their raw pointers must not stay behind.
    lines.clear();
    // The session connection is shared within the process and may outlive this item, so giving up
    // our reference would not free the name. Nothing waits for the reply.
    if (name_owned)
      g_dbus_connection_call(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "ReleaseName",
                             g_variant_new("(s)", bus_name.c_str()), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    if (conn != nullptr) g_object_unref(conn);
    conn = nullptr;
  }
};

TrayIcon::TrayIcon(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Must run on the thread whose main loop will serve the icon. Success means that the item is
// exported, not that a host shows it yet; registered() turns true once a watcher has accepted it.
Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TrayIconOptions options) {
  if (options.id.empty()) return fail("the tray icon needs an id");
  auto impl = std::make_shared<Impl>();
  impl->owner = std::this_thread::get_id();
  impl->context = g_main_context_ref_thread_default();
  impl->id = options.id;
  impl->title = options.title.empty() ? options.id : options.title;
  impl->category = options.category;
  impl->status = options.status;
  impl->tooltip = options.tooltip;
  impl->on_icon_event = std::move(options.on_icon_event);
  impl->on_menu_item = std::move(options.on_menu_item);
  // The picture is decoded before the bus is touched, so a bad icon fails with nothing to undo.
  auto pixmaps = decode_pixmaps(options.icon);
  if (!pixmaps) return Error{pixmaps.error()};
  impl->pixmaps = std::move(*pixmaps);
  auto started = impl->start(options);
  if (!started) {
    // The Impl destructor does not release bus resources, so a half-finished start has to be
    // closed here.
    impl->close();
    return Error{started.error()};
  }
  log::info(kTarget, "tray item {} exported as {}", impl->id, impl->bus_name);
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

// Runs close() directly and not through on_owner(), so the icon has to be destroyed on its owner
// thread.
TrayIcon::~TrayIcon() { impl_->close(); }

// The id and the bus name do not change after creation, so they are read without a hop to the
// owner thread.
const std::string& TrayIcon::id() const { return impl_->id; }
const std::string& TrayIcon::bus_name() const { return impl_->bus_name; }
bool TrayIcon::registered() const { return impl_->registered.load(); }

Status TrayIcon::set_icon(std::span<const std::uint8_t> png) {
  // Decoding needs no main loop; only the swap does.
  auto pixmaps = decode_pixmaps(png);
  if (!pixmaps) return Error{pixmaps.error()};
  // std::function needs a callable that can be copied, and VariantPtr can only be moved, so the
  // picture travels in a shared_ptr.
  auto shared = std::make_shared<VariantPtr>(std::move(*pixmaps));
  return impl_->on_owner([shared](Impl& self) -> Status {
    // The old picture loses our reference here; a reply that still uses it holds its own.
    self.pixmaps = std::move(*shared);
    self.emit("NewIcon");
    self.emit("NewToolTip");  // the tooltip carries the picture too
    return {};
  });
}

Status TrayIcon::set_tooltip(TrayTooltip tooltip) {
  return impl_->on_owner([tooltip = std::move(tooltip)](Impl& self) mutable -> Status {
    self.tooltip = std::move(tooltip);
    self.emit("NewToolTip");
    return {};
  });
}

Status TrayIcon::set_title(std::string title) {
  return impl_->on_owner([title = std::move(title)](Impl& self) mutable -> Status {
    self.title = std::move(title);
    self.emit("NewTitle");
    return {};
  });
}

// Unlike the other announcements, NewStatus carries the new value itself.
Status TrayIcon::set_status(TrayStatus status) {
  return impl_->on_owner([status](Impl& self) -> Status {
    self.status = status;
    self.emit("NewStatus", g_variant_new("(s)", status_word(status)));
    return {};
  });
}

// Replaces the whole menu. Changes made earlier through the set_item functions are lost unless the
// new items include them.
Status TrayIcon::set_menu(std::vector<TrayMenuItem> items) {
  return impl_->on_owner(
      [items = std::move(items)](Impl& self) -> Status { return self.build_menu(items); });
}

Status TrayIcon::set_item_label(std::string_view item_id, std::string label) {
  return impl_->on_owner(
      [id = std::string(item_id), label = std::move(label)](Impl& self) -> Status {
        // The lookup happens inside the task, since the map belongs to the owner thread and the
        // menu may be replaced before the task runs.
        auto line = self.line(id);
        if (!line) return Error{line.error()};
        dbusmenu_menuitem_property_set(line->item, DBUSMENU_MENUITEM_PROP_LABEL,
                                       menu_label(label).c_str());
        return {};
      });
}

Status TrayIcon::set_item_enabled(std::string_view item_id, bool enabled) {
  return impl_->on_owner([id = std::string(item_id), enabled](Impl& self) -> Status {
    auto line = self.line(id);
    if (!line) return Error{line.error()};
    dbusmenu_menuitem_property_set_bool(line->item, DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
    return {};
  });
}

// Besides a new menu, this is what changes a check mark; a click handler that wants to toggle one
// has to call it.
Status TrayIcon::set_item_checked(std::string_view item_id, bool checked) {
  return impl_->on_owner([id = std::string(item_id), checked](Impl& self) -> Status {
    auto line = self.line(id);
    if (!line) return Error{line.error()};
    // Plain items and submenus were built without a toggle type, so they are refused instead of
    // being given a state that has no mark to show.
    if (line->kind != TrayMenuItem::Kind::Check)
      return fail("the tray menu item {} has no check mark", id);
    dbusmenu_menuitem_property_set_int(line->item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                               : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    return {};
  });
}

}  // namespace zorvane::shell

#include "zorvane/platform/keep_awake.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace zorvane::platform {
namespace {

constexpr int kCallTimeoutMs = 2000;
constexpr const char* kWho = "zorvane";
constexpr const char* kWhy = "the zorvane service asked to keep the screens awake";
// What the X server starts with when nobody has set a timeout.
constexpr std::uint16_t kDefaultScreenSaverTimeout = 600;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

Error take_error(GError* error, const char* what) {
  Error out = fail("{}: {}", what, error ? error->message : "unknown error");
  if (error) g_error_free(error);
  return out;
}

struct XConnection {
  xcb_connection_t* conn = nullptr;
  XConnection() = default;
  XConnection(XConnection&& other) noexcept : conn(other.conn) { other.conn = nullptr; }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  XConnection& operator=(XConnection&&) = delete;
  ~XConnection() {
    if (conn) xcb_disconnect(conn);
  }
};

struct ScreenSaverSettings {
  std::uint16_t timeout = 0;
  std::uint16_t interval = 0;
  std::uint8_t prefer_blanking = 0;
  std::uint8_t allow_exposures = 0;
};

class DesktopKeepAwake final : public KeepAwakeSystem {
 public:
  Status hold() override {
    std::lock_guard lock(mutex_);
    if (cookie_) return {};
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (session == nullptr) return take_error(error, "no session bus");
    std::unique_ptr<GDBusConnection, ObjectUnref> session_ref(session);
    GVariant* reply = g_dbus_connection_call_sync(
        session, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
        "org.freedesktop.ScreenSaver", "Inhibit", g_variant_new("(ss)", kWho, kWhy),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) return take_error(error, "the screen saver refused to inhibit");
    guint32 cookie = 0;
    g_variant_get(reply, "(u)", &cookie);
    g_variant_unref(reply);
    cookie_ = cookie;
    take_sleep_inhibitor();
    return {};
  }

  void let_go() override {
    std::lock_guard lock(mutex_);
    if (cookie_) {
      if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        GVariant* reply = g_dbus_connection_call_sync(
            session, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
            "org.freedesktop.ScreenSaver", "UnInhibit", g_variant_new("(u)", *cookie_), nullptr,
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        g_object_unref(session);
      }
      cookie_.reset();
    }
    // logind lets go when the last copy of the descriptor closes.
    if (sleep_fd_ >= 0) {
      ::close(sleep_fd_);
      sleep_fd_ = -1;
    }
  }

  bool screensaver_configured() override {
    std::lock_guard lock(mutex_);
    if (saved_timeout_) return true;
    auto settings = read_settings();
    return settings && settings->timeout != 0;
  }

  Result<bool> screensaver_active() override {
    std::lock_guard lock(mutex_);
    auto settings = read_settings();
    if (!settings) return Error{settings.error()};
    return settings->timeout != 0;
  }

  Status set_screensaver_active(bool on) override {
    std::lock_guard lock(mutex_);
    auto settings = read_settings();
    if (!settings) return Error{settings.error()};
    ScreenSaverSettings wanted = *settings;
    if (on) {
      if (settings->timeout == 0) wanted.timeout = saved_timeout_.value_or(kDefaultScreenSaverTimeout);
    } else {
      wanted.timeout = 0;
    }
    if (wanted.timeout != settings->timeout) {
      if (auto written = write_settings(wanted); !written) return written;
    }
    // The user's timeout is kept only while this program holds it off.
    if (on) {
      saved_timeout_.reset();
    } else if (settings->timeout != 0) {
      saved_timeout_ = settings->timeout;
    }
    return {};
  }

 private:
  // logind may be absent (no system bus, no logind): the session's
  // inhibitor is then the whole hold.
  void take_sleep_inhibitor() {
    if (sleep_fd_ >= 0) return;
    GDBusConnection* system = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (system == nullptr) return;
    std::unique_ptr<GDBusConnection, ObjectUnref> system_ref(system);
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        system, "org.freedesktop.login1", "/org/freedesktop/login1",
        "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "idle:sleep", kWho, kWhy, "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, nullptr);
    if (reply == nullptr) return;
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    if (fds) {
      sleep_fd_ = g_unix_fd_list_get(fds, index, nullptr);
      g_object_unref(fds);
    }
  }

  static Result<XConnection> connect() {
    XConnection x;
    x.conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x.conn)) return Error{"could not connect to the X display"};
    return x;
  }

  static Result<ScreenSaverSettings> read_settings() {
    auto x = connect();
    if (!x) return Error{x.error()};
    xcb_generic_error_t* error = nullptr;
    xcb_get_screen_saver_reply_t* reply =
        xcb_get_screen_saver_reply(x->conn, xcb_get_screen_saver(x->conn), &error);
    if (reply == nullptr) {
      Error out = fail("the X server answered error {}", error ? error->error_code : 0);
      std::free(error);
      return out;
    }
    ScreenSaverSettings settings{reply->timeout, reply->interval, reply->prefer_blanking,
                                 reply->allow_exposures};
    std::free(reply);
    return settings;
  }

  static Status write_settings(const ScreenSaverSettings& settings) {
    auto x = connect();
    if (!x) return Error{x.error()};
    xcb_void_cookie_t cookie = xcb_set_screen_saver_checked(
        x->conn, static_cast<std::int16_t>(settings.timeout), static_cast<std::int16_t>(settings.interval),
        settings.prefer_blanking, settings.allow_exposures);
    if (xcb_generic_error_t* error = xcb_request_check(x->conn, cookie)) {
      Error out = fail("the X server answered error {}", error->error_code);
      std::free(error);
      return out;
    }
    return {};
  }

  std::mutex mutex_;
  std::optional<guint32> cookie_;
  int sleep_fd_ = -1;
  std::optional<std::uint16_t> saved_timeout_;
};

}  // namespace

std::shared_ptr<KeepAwakeSystem> desktop_keep_awake_system() {
  return std::make_shared<DesktopKeepAwake>();
}

}  // namespace zorvane::platform

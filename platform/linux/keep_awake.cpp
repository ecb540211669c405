/*
 * Keeps the desktop awake in three independent ways: an inhibitor from the session's screen saver
 * service, a sleep inhibitor from logind, and the X server's screen saver and display power
 * management switched off. The X settings outlive the process, so keep() writes them to a file
 * before they change and put_back() restores them from that record, in a later run if need be. The
 * public operations share one mutex, and those that use the record call load() first, so that an
 * earlier run's file is read before it can be overwritten. X connections last for one operation,
 * while the inhibitors stay in the object between calls.
 */
#include "zorvane/platform/keep_awake.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <xcb/dpms.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "system_bus.h"
#include "zorvane/common/atomic_write.h"
#include "zorvane/common/data_file.h"

namespace zorvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr int kCallTimeoutMs = 2000;
constexpr const char* kWho = "zorvane";
constexpr const char* kWhy = "the zorvane service asked to keep the screens awake";
// What the X server starts with when nobody has set a timeout.
constexpr std::uint16_t kDefaultScreenSaverTimeout = 600;
// The X protocol carries the timeout as a signed 16-bit count of seconds.
constexpr std::int64_t kLongestTimeout = 32767;
constexpr std::size_t kSavedFileCap = 4096;

// Lets a unique_ptr drop a GObject reference, so that every return path releases it.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Takes ownership of `error` and frees it; a null one still gives a message.
Error take_error(GError* error, const char* what) {
  Error out = fail("{}: {}", what, error ? error->message : "unknown error");
  if (error) g_error_free(error);
  return out;
}

// Frees the error with free(), as xcb allocates it with malloc(). It may be null when the
// connection broke and no error came from the server, which is reported as 0.
Error x_error(xcb_generic_error_t* error) {
  Error out = fail("the X server answered error {}", error ? error->error_code : 0);
  std::free(error);
  return out;
}

// Can be moved but not copied, so exactly one owner disconnects; the source of a move is left
// null.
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

// The X request that sets the screen saver carries all four values, so changing only the timeout
// means reading the others first and sending them back.
struct ScreenSaverSettings {
  std::uint16_t timeout = 0;
  std::uint16_t interval = 0;
  std::uint8_t prefer_blanking = 0;
  std::uint8_t allow_exposures = 0;
};

// What the hold switched off and must put back: the user's screen saver
// timeout, and whether display power management was on.
struct Saved {
  // Never 0: a screen saver that was already off leaves nothing to put back.
  std::optional<std::uint16_t> timeout;
  // False means there is nothing to switch back on, not that power management was seen to be off.
  bool dpms = false;
  bool empty() const { return !timeout && !dpms; }
  bool operator==(const Saved&) const = default;
};

// A timeout of 600 with power management on gives {"timeout":600,"dpms":true}. An unset timeout is
// left out.
std::string saved_text(const Saved& saved) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (saved.timeout) out["timeout"] = *saved.timeout;
  out["dpms"] = saved.dpms;
  return out.dump();
}

// A file that cannot be read or makes no sense holds nothing to put back.
Saved read_saved(const fs::path& file) {
  Saved saved;
  if (file.empty()) return saved;
  auto text = read_data_file(file.parent_path(), file.filename().string(), kSavedFileCap);
  if (!text) return saved;
  auto json = parse_json_bounded(*text, 2);
  if (!json || !json->is_object()) return saved;
  if (auto timeout = json->find("timeout"); timeout != json->end() && timeout->is_number_integer()) {
    const auto seconds = timeout->get<std::int64_t>();
    // 0, negative numbers and anything above the limit are ignored, and a valid "dpms" still
    // counts. Without the limit, 40000 would turn into -25536 in the signed cast of
    // write_settings.
    if (seconds > 0 && seconds <= kLongestTimeout) saved.timeout = static_cast<std::uint16_t>(seconds);
  }
  if (auto dpms = json->find("dpms"); dpms != json->end() && dpms->is_boolean()) saved.dpms = dpms->get<bool>();
  return saved;
}

Result<XConnection> connect() {
  XConnection x;
  // xcb_connect returns an object even when it fails, and that too must be disconnected. It is
  // stored in `x` before the check so the destructor does so on both paths.
  x.conn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(x.conn)) return Error{"could not connect to the X display"};
  return x;
}

Result<ScreenSaverSettings> read_settings(xcb_connection_t* conn) {
  xcb_generic_error_t* error = nullptr;
  xcb_get_screen_saver_reply_t* reply = xcb_get_screen_saver_reply(conn, xcb_get_screen_saver(conn), &error);
  if (reply == nullptr) return x_error(error);
  ScreenSaverSettings settings{reply->timeout, reply->interval, reply->prefer_blanking, reply->allow_exposures};
  std::free(reply);
  return settings;
}

Status write_settings(xcb_connection_t* conn, const ScreenSaverSettings& settings) {
  // The checked form lets xcb_request_check report a refusal. That call also waits until the
  // server has handled the request, so the connection can be closed straight afterwards.
  xcb_void_cookie_t cookie = xcb_set_screen_saver_checked(
      conn, static_cast<std::int16_t>(settings.timeout), static_cast<std::int16_t>(settings.interval),
      settings.prefer_blanking, settings.allow_exposures);
  if (xcb_generic_error_t* error = xcb_request_check(conn, cookie)) return x_error(error);
  return {};
}

// `settings` is a copy, so the caller's values stay as they were read. Nothing is sent when the
// timeout is already right.
Status set_timeout(xcb_connection_t* conn, ScreenSaverSettings settings, std::uint16_t timeout) {
  if (settings.timeout == timeout) return {};
  settings.timeout = timeout;
  return write_settings(conn, settings);
}

// Whether display power management is on; nothing when the server has none
// (Xvfb, say) or its displays cannot be powered down.
std::optional<bool> dpms_enabled(xcb_connection_t* conn) {
  // This reply belongs to xcb's cache for the connection and must not be freed, unlike the two
  // further down.
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(conn, &xcb_dpms_id);
  if (extension == nullptr || !extension->present) return std::nullopt;
  auto* capable = xcb_dpms_capable_reply(conn, xcb_dpms_capable(conn), nullptr);
  const bool can = capable != nullptr && capable->capable;
  std::free(capable);
  if (!can) return std::nullopt;
  auto* info = xcb_dpms_info_reply(conn, xcb_dpms_info(conn), nullptr);
  if (info == nullptr) return std::nullopt;
  const bool on = info->state != 0;
  std::free(info);
  return on;
}

// Call it only after dpms_enabled has given a value, which shows that the server has the
// extension.
Status set_dpms(xcb_connection_t* conn, bool on) {
  xcb_void_cookie_t cookie = on ? xcb_dpms_enable_checked(conn) : xcb_dpms_disable_checked(conn);
  if (xcb_generic_error_t* error = xcb_request_check(conn, cookie)) return x_error(error);
  return {};
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "; ") + part;
  return out;
}

class DesktopKeepAwake final : public KeepAwakeSystem {
 public:
  explicit DesktopKeepAwake(fs::path saved_file) : saved_file_(std::move(saved_file)) {}

  // Succeeds when at least one way works and then returns the refusals of the others; only when
  // all three refuse is it an error, with the reasons joined. A repeated call keeps the inhibitors
  // already held and switches the X settings off again if they have come back on.
  Result<std::vector<std::string>> hold() override {
    std::lock_guard lock(mutex_);
    load();
    // Each way on its own: a bare window manager has no screen saver
    // service and may run without logind, and the X server's own screen
    // saver blanks the display whatever the inhibitors say.
    std::vector<std::string> refusals;
    bool took = false;
    for (auto way : {&DesktopKeepAwake::take_session_inhibitor, &DesktopKeepAwake::take_sleep_inhibitor,
                     &DesktopKeepAwake::hold_x_server}) {
      if (auto held = (this->*way)(); held) {
        took = true;
      } else {
        refusals.push_back(held.error());
      }
    }
    if (!took) return Error{joined(refusals)};
    return refusals;
  }

  // Releases whatever is held and then restores the X settings. Failures are not reported, and
  // parts that are not held are skipped, so calling it without a hold does no more than
  // put_back().
  void let_go() override {
    std::lock_guard lock(mutex_);
    load();
    if (cookie_) {
      if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        GVariant* reply = g_dbus_connection_call_sync(
            session, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
            "org.freedesktop.ScreenSaver", "UnInhibit", g_variant_new("(u)", *cookie_), nullptr,
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        g_object_unref(session);
      }
      // The cookie is forgotten even if the call failed, so the next hold asks for a new one.
      cookie_.reset();
    }
    // logind lets go when the last copy of the descriptor closes.
    if (sleep_fd_ >= 0) {
      ::close(sleep_fd_);
      // Resetting the number keeps a second call from closing a descriptor that has since been
      // reused for something else.
      sleep_fd_ = -1;
    }
    put_back();
  }

  // Deals only with the X settings an earlier run wrote down; inhibitors are left alone.
  void put_back_left_over() override {
    std::lock_guard lock(mutex_);
    load();
    put_back();
  }

  // A saved timeout counts as configured although the server itself reports 0 during a hold. When
  // there is none and the server cannot be asked, the answer is false.
  bool screensaver_configured() override {
    std::lock_guard lock(mutex_);
    load();
    if (saved_.timeout) return true;
    auto x = connect();
    if (!x) return false;
    auto settings = read_settings(x->conn);
    return settings && settings->timeout != 0;
  }

  // Reports the server's present state, so it can be false while screensaver_configured is true.
  Result<bool> screensaver_active() override {
    std::lock_guard lock(mutex_);
    auto x = connect();
    if (!x) return Error{x.error()};
    auto settings = read_settings(x->conn);
    if (!settings) return Error{settings.error()};
    return settings->timeout != 0;
  }

  Status set_screensaver_active(bool on) override {
    std::lock_guard lock(mutex_);
    load();
    auto x = connect();
    if (!x) return Error{x.error()};
    auto settings = read_settings(x->conn);
    if (!settings) return Error{settings.error()};
    if (!on) {
      // Returning here keeps a timeout saved earlier, which would otherwise be replaced by 0.
      if (settings->timeout == 0) return {};
      // The user's timeout is written down before it is switched off.
      Saved next = saved_;
      next.timeout = settings->timeout;
      if (auto kept = keep(next); !kept) return kept;
      return set_timeout(x->conn, *settings, 0);
    }
    if (settings->timeout == 0) {
      // A saved 300 comes back as 300; with nothing saved the timeout becomes 600. One that is
      // already running is left as it is.
      if (auto set = set_timeout(x->conn, *settings, saved_.timeout.value_or(kDefaultScreenSaverTimeout)); !set) {
        return set;
      }
    }
    Saved next = saved_;
    // Only the timeout is forgotten. A note about power management stays for put_back(), since
    // this call does not touch that setting.
    next.timeout.reset();
    (void)keep(next);
    return {};
  }

 private:
  Status take_session_inhibitor() {
    // A second request would overwrite the first cookie, and without that the first inhibitor
    // could not be released by let_go().
    if (cookie_) return {};
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (session == nullptr) return take_error(error, "no session bus");
    std::unique_ptr<GDBusConnection, ObjectUnref> session_ref(session);
    GVariant* reply = g_dbus_connection_call_sync(
        session, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
        "Inhibit", g_variant_new("(ss)", kWho, kWhy), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) return take_error(error, "the session's screen saver refused to inhibit");
    guint32 cookie = 0;
    g_variant_get(reply, "(u)", &cookie);
    g_variant_unref(reply);
    cookie_ = cookie;
    return {};
  }

  Status take_sleep_inhibitor() {
    if (sleep_fd_ >= 0) return {};
    // The process's one system-bus connection: a bus that never answers
    // holds the holder for one call's time at most.
    auto system = system_bus(std::chrono::milliseconds(kCallTimeoutMs));
    if (!system) return fail("no system bus: {}", system.error());
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        system->get(), "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "idle:sleep", kWho, kWhy, "block"), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &fds, nullptr, &error);
    if (reply == nullptr) return take_error(error, "logind refused to inhibit");
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    if (fds) {
      // The reply holds only an index into the list of descriptors that travelled with it. The
      // call returns a duplicate, which stays open when the list is freed and closes its own copy.
      sleep_fd_ = g_unix_fd_list_get(fds, index, nullptr);
      g_object_unref(fds);
    }
    // Covers both a reply without a descriptor list and a descriptor that could not be duplicated.
    if (sleep_fd_ < 0) return Error{"logind answered without an inhibitor"};
    return {};
  }

  // The X server's screen saver off and, where it has it, display power
  // management off: what they were is written down first.
  Status hold_x_server() {
    // The inner function gathers every failure in one place, so that all of them get the same
    // prefix below.
    auto held = [&]() -> Status {
      auto x = connect();
      if (!x) return Error{x.error()};
      auto settings = read_settings(x->conn);
      if (!settings) return Error{settings.error()};
      const std::optional<bool> dpms = dpms_enabled(x->conn);
      // Starts from what is already saved. If a first hold saved 600 and a second one reads 0, the
      // 600 must survive.
      Saved next = saved_;
      if (settings->timeout != 0) next.timeout = settings->timeout;
      if (dpms && *dpms) next.dpms = true;
      // When the record cannot be written nothing is switched off, since a later run could not
      // restore it.
      if (auto kept = keep(next); !kept) return fail("could not keep its settings: {}", kept.error());
      if (auto set = set_timeout(x->conn, *settings, 0); !set) return set;
      if (dpms && *dpms) return set_dpms(x->conn, false);
      return {};
    }();
    if (!held) return fail("the X server's screen saver: {}", held.error());
    return {};
  }

  // What the hold switched off goes back on, unless the user has switched
  // it on again meanwhile. What cannot be put back stays written down.
  void put_back() {
    // Even with nothing to restore, keep() is called so that a leftover file without usable
    // content is removed.
    if (saved_.empty()) {
      (void)keep(saved_);
      return;
    }
    auto x = connect();
    // Without a display the record stays, ready for a later attempt.
    if (!x) return;
    Saved next = saved_;
    if (next.dpms) {
      const std::optional<bool> dpms = dpms_enabled(x->conn);
      // The note is dropped when the server offers no usable power management, when it is already
      // on, or when switching it on works. Only a failed switch keeps it.
      if (!dpms || *dpms || set_dpms(x->conn, true)) next.dpms = false;
    }
    if (next.timeout) {
      auto settings = read_settings(x->conn);
      // A timeout the user has set meanwhile wins: with 600 saved and 300 running, 300 stays and
      // the 600 is forgotten.
      if (settings && (settings->timeout != 0 || set_timeout(x->conn, *settings, *next.timeout))) {
        next.timeout.reset();
      }
    }
    (void)keep(next);
  }

  // `saved_` becomes `next`, in the file first; an empty one removes it.
  Status keep(const Saved& next) {
    // An unchanged record needs no write, except that an empty one goes on while a file may still
    // exist, so that the file is removed.
    if (next == saved_ && (!next.empty() || !file_may_exist_)) return {};
    // Without a path the record lives in memory only and does not survive the process.
    if (!saved_file_.empty()) {
      std::error_code error;
      if (next.empty()) {
        fs::remove(saved_file_, error);
        if (error) return fail("{}: {}", saved_file_.string(), error.message());
      } else {
        fs::create_directories(saved_file_.parent_path(), error);
        if (error) return fail("{}: {}", saved_file_.parent_path().string(), error.message());
        AtomicWriteOptions options;
        options.create_mode = 0600;
        options.keep_target_mode = false;
        if (auto written = write_file_atomically(saved_file_, saved_text(next), options); !written) return written;
      }
    }
    // Reached only once the file has been dealt with, so after a failure the members still
    // describe the previous record.
    file_may_exist_ = !next.empty();
    saved_ = next;
    return {};
  }

  // The file of an earlier run is read once, before anything is changed.
  void load() {
    if (loaded_) return;
    // Set before reading, so a failed read is not tried again. A later read could replace what
    // this run has saved since.
    loaded_ = true;
    saved_ = read_saved(saved_file_);
    std::error_code error;
    // The link itself is examined, not its target, so a dangling symbolic link also counts as a
    // file to remove.
    file_may_exist_ = !saved_file_.empty() && fs::exists(fs::symlink_status(saved_file_, error));
  }

  const fs::path saved_file_;
  // Held during the bus and X calls as well, so one caller may have to wait for another's
  // timeouts.
  std::mutex mutex_;
  std::optional<guint32> cookie_;
  // Owned by this object; -1 while no sleep inhibitor is held.
  int sleep_fd_ = -1;
  bool loaded_ = false;
  Saved saved_;
  // A file whose content made no sense is removed once nothing is saved.
  bool file_may_exist_ = false;
};

}  // namespace

// Creating the object touches neither the file nor the desktop; the file is read by the first
// operation that calls load().
std::shared_ptr<KeepAwakeSystem> desktop_keep_awake_system(fs::path saved_file) {
  return std::make_shared<DesktopKeepAwake>(std::move(saved_file));
}

}  // namespace zorvane::platform

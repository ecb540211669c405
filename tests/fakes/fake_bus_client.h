#pragma once
// Test-side client of the bus fakes (fake_sni_watcher.py,
// fake_notifications.py, fake_screensaver.py, fake_systemd.py): starts a fake as a child process on the test's
// session bus and queries it over its control interface.
//
// The object under test usually lives in the test's own process and the fake
// calls back into it (reading a tray item's properties, say). A blocking call
// would hold the test's main loop while the fake waits on the item, so every
// call here is asynchronous and the thread-default main context keeps turning
// until the answer arrives.
#include <gio/gio.h>
#include <glib.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorvane/common/result.h"

#ifndef ZORVANE_FAKES_DIR
#error "ZORVANE_FAKES_DIR must name the folder of the bus fakes"
#endif

namespace zorvane::testing {

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Turns the thread-default main context until `done` or until `timeout_ms`
// passed; answers done(). The bound only stops a broken test from hanging.
inline bool iterate_until(const std::function<bool()>& done, int timeout_ms) {
  GMainContext* context = g_main_context_get_thread_default();
  if (context == nullptr) context = g_main_context_default();
  bool expired = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeout_ms));
  g_source_set_callback(
      timer,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(timer, context);
  while (!done() && !expired) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  return done();
}

// Lets the loop run for a while (for "nothing else arrives" checks).
inline void iterate_for(int ms) {
  iterate_until([] { return false; }, ms);
}

// For conditions that only a new bus query can tell (no event wakes the
// loop): asks `check` again every few milliseconds, with the loop turning in
// between, until it holds or the bound passes.
inline bool poll_until(const std::function<bool()>& check, int timeout_ms) {
  const gint64 deadline = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
  while (!check()) {
    if (g_get_monotonic_time() > deadline) return false;
    iterate_for(20);
  }
  return true;
}

inline Result<GDBusConnection*> session_bus() {
  GError* error = nullptr;
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (conn == nullptr) {
    auto message = fail("no session bus: {}", error->message);
    g_error_free(error);
    return message;
  }
  // Held for the life of the process: the shared connection closes with its
  // last reference, and the code under test uses the same one.
  static GDBusConnection* kept = conn;
  if (kept != conn) g_object_unref(conn);
  return kept;
}

// An asynchronous call awaited on the thread-default main context. `params`
// may be floating; it is consumed.
inline Result<VariantPtr> call(GDBusConnection* conn, const char* name, const char* path,
                               const char* interface, const char* method, GVariant* params,
                               const char* reply_type, int timeout_ms = 5000) {
  struct Box {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  };
  auto box = std::make_shared<Box>();
  auto* hold = new std::shared_ptr<Box>(box);
  g_dbus_connection_call(
      conn, name, path, interface, method, params,
      reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Box>> held(static_cast<std::shared_ptr<Box>*>(data));
        GError* error = nullptr;
        (*held)->reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error != nullptr) {
          (*held)->error = error->message;
          g_error_free(error);
        }
        (*held)->done = true;
      },
      hold);
  // The call gives up by itself at timeout_ms; the extra second covers the
  // way back through the loop.
  if (!iterate_until([&] { return box->done; }, timeout_ms + 1000))
    return fail("{}.{} got no answer", interface, method);
  if (box->reply == nullptr) return fail("{}.{}: {}", interface, method, box->error);
  return VariantPtr(box->reply);
}

inline Result<bool> name_has_owner(GDBusConnection* conn, const std::string& bus_name) {
  auto reply = call(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus", "NameHasOwner",
                    g_variant_new("(s)", bus_name.c_str()), "(b)");
  if (!reply) return Error{reply.error()};
  gboolean owned = FALSE;
  g_variant_get(reply->get(), "(b)", &owned);
  return owned != FALSE;
}

inline Result<std::string> text_reply(Result<VariantPtr> reply) {
  if (!reply) return Error{reply.error()};
  const char* text = nullptr;
  g_variant_get(reply->get(), "(&s)", &text);
  return std::string(text);
}

inline Result<nlohmann::json> json_reply(Result<VariantPtr> reply) {
  auto text = text_reply(std::move(reply));
  if (!text) return Error{text.error()};
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded()) return fail("the fake answered no JSON: {}", *text);
  return parsed;
}

// A fake running as a child process, ended (and its names released) when
// the handle goes.
class FakeProcess {
 public:
  static Result<std::unique_ptr<FakeProcess>> start(const std::string& script,
                                                    std::string control_name,
                                                    std::vector<std::string> args = {}) {
    auto conn = session_bus();
    if (!conn) return Error{conn.error()};
    std::string path = std::string(ZORVANE_FAKES_DIR) + "/" + script;
    std::vector<const char*> argv{"/usr/bin/python3", path.c_str()};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &error);
    if (process == nullptr) {
      auto message = fail("could not start {}: {}", script, error->message);
      g_error_free(error);
      return message;
    }
    std::unique_ptr<FakeProcess> fake(new FakeProcess(*conn, process, std::move(control_name)));
    bool owned = false;
    bool exited = false;
    poll_until(
        [&] {
          auto has = name_has_owner(*conn, fake->control_name_);
          owned = has.ok() && *has;
          // The identifier goes once the child has been reaped.
          exited = g_subprocess_get_identifier(process) == nullptr;
          return owned || exited;
        },
        10000);
    if (!owned)
      return fail("{} did not put {} on the bus{}", script, fake->control_name_,
                  exited ? " (it exited)" : "");
    return fake;
  }

  ~FakeProcess() { (void)stop(); }

  // Ends the fake and waits until the bus let go of its control name, so
  // another fake can claim the same names at once.
  Status stop() {
    if (process_ == nullptr) return {};
    g_subprocess_send_signal(process_, SIGTERM);
    // The flag outlives this call in case the wait outlasts the bound.
    auto exited = std::make_shared<bool>(false);
    g_subprocess_wait_async(
        process_, nullptr,
        [](GObject*, GAsyncResult*, gpointer data) {
          std::unique_ptr<std::shared_ptr<bool>> flag(static_cast<std::shared_ptr<bool>*>(data));
          **flag = true;
        },
        new std::shared_ptr<bool>(exited));
    if (!iterate_until([&] { return *exited; }, 10000)) {
      g_subprocess_force_exit(process_);
      iterate_until([&] { return *exited; }, 10000);
    }
    g_object_unref(process_);
    process_ = nullptr;
    bool gone = poll_until(
        [&] {
          auto has = name_has_owner(conn_, control_name_);
          return has.ok() && !*has;
        },
        10000);
    if (!gone) return fail("{} stayed on the bus", control_name_);
    return {};
  }

  FakeProcess(const FakeProcess&) = delete;
  FakeProcess& operator=(const FakeProcess&) = delete;

 private:
  FakeProcess(GDBusConnection* conn, GSubprocess* process, std::string control_name)
      : conn_(conn), process_(process), control_name_(std::move(control_name)) {}

  GDBusConnection* conn_;
  GSubprocess* process_;
  std::string control_name_;
};

inline constexpr const char* kWatcherControlName = "org.zorvane.test.FakeWatcher";
inline constexpr const char* kWatcherControlPath = "/org/zorvane/test/FakeWatcher";
inline constexpr const char* kNotificationsControlName = "org.zorvane.test.FakeNotifications";
inline constexpr const char* kNotificationsControlPath = "/org/zorvane/test/FakeNotifications";
inline constexpr const char* kScreenSaverControlName = "org.zorvane.test.FakeScreenSaver";
inline constexpr const char* kScreenSaverControlPath = "/org/zorvane/test/FakeScreenSaver";
inline constexpr const char* kSystemdControlName = "org.zorvane.test.FakeSystemd";
inline constexpr const char* kSystemdControlPath = "/org/zorvane/test/FakeSystemd";

// The control side of fake_sni_watcher.py. Item keys are
// "<bus name><object path>".
class FakeWatcher {
 public:
  static Result<std::unique_ptr<FakeProcess>> start() {
    return FakeProcess::start("fake_sni_watcher.py", kWatcherControlName);
  }

  explicit FakeWatcher(GDBusConnection* conn) : conn_(conn) {}

  Result<std::vector<std::string>> items() {
    auto reply = control("ListItems", nullptr, "(as)");
    if (!reply) return Error{reply.error()};
    std::vector<std::string> keys;
    GVariantIter* iter = nullptr;
    const char* key = nullptr;
    g_variant_get(reply->get(), "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &key)) keys.emplace_back(key);
    g_variant_iter_free(iter);
    return keys;
  }

  // Waits until at least `count` items are registered; answers the keys.
  Result<std::vector<std::string>> wait_for_items(std::size_t count, int timeout_ms = 10000) {
    std::vector<std::string> keys;
    std::string error;
    poll_until(
        [&] {
          auto now = items();
          if (!now) {
            error = now.error();
            return false;
          }
          keys = *now;
          return keys.size() >= count;
        },
        timeout_ms);
    if (keys.size() >= count) return keys;
    return fail("expected {} registered items, have {}{}", count, keys.size(),
                error.empty() ? "" : " (" + error + ")");
  }

  // The item's properties as JSON; pixmaps as {width, height, argb_base64}.
  Result<nlohmann::json> item(const std::string& key) {
    return json_reply(control("GetItem", g_variant_new("(s)", key.c_str()), "(s)"));
  }

  // {"revision": n, "root": node}; each node has id, label, display (the
  // label as shown), type, enabled, visible, toggle-type, toggle-state,
  // children-display, properties and children.
  Result<nlohmann::json> menu(const std::string& key) {
    return json_reply(control("GetMenu", g_variant_new("(s)", key.c_str()), "(s)"));
  }

  Status activate(const std::string& key, int x, int y) {
    auto reply = control("Activate", g_variant_new("(sii)", key.c_str(), x, y), nullptr);
    if (!reply) return Error{reply.error()};
    return {};
  }

  Status click(const std::string& key, int menu_id) {
    auto reply = control("ClickMenuItem", g_variant_new("(si)", key.c_str(), menu_id), nullptr);
    if (!reply) return Error{reply.error()};
    return {};
  }

  // The first node below `node` (or itself) whose shown label is `label`.
  static const nlohmann::json* find_by_label(const nlohmann::json& node,
                                             const std::string& label) {
    if (node.value("display", "") == label) return &node;
    if (node.contains("children"))
      for (const auto& child : node["children"])
        if (const auto* found = find_by_label(child, label)) return found;
    return nullptr;
  }

 private:
  Result<VariantPtr> control(const char* method, GVariant* params, const char* reply_type) {
    return call(conn_, kWatcherControlName, kWatcherControlPath, kWatcherControlName, method,
                params, reply_type);
  }
  GDBusConnection* conn_;
};

// The control side of fake_notifications.py.
class FakeNotifications {
 public:
  static Result<std::unique_ptr<FakeProcess>> start(bool never_answer = false) {
    std::vector<std::string> args;
    if (never_answer) args.emplace_back("--never-answer");
    return FakeProcess::start("fake_notifications.py", kNotificationsControlName,
                              std::move(args));
  }

  explicit FakeNotifications(GDBusConnection* conn) : conn_(conn) {}

  // Every Notify received, oldest first: id, app_name, replaces_id,
  // app_icon, summary, body, actions, hints, expire_timeout, answered.
  Result<nlohmann::json> notifications() { return json_reply(control("List", nullptr, "(s)")); }

  Status set_never_answer(bool never) {
    auto reply = control("SetNeverAnswer", g_variant_new("(b)", never), nullptr);
    if (!reply) return Error{reply.error()};
    return {};
  }

  // Notify calls held unanswered.
  Result<unsigned> pending() {
    auto reply = control("Pending", nullptr, "(u)");
    if (!reply) return Error{reply.error()};
    guint32 count = 0;
    g_variant_get(reply->get(), "(u)", &count);
    return static_cast<unsigned>(count);
  }

  Status clear() {
    auto reply = control("Clear", nullptr, nullptr);
    if (!reply) return Error{reply.error()};
    return {};
  }

 private:
  Result<VariantPtr> control(const char* method, GVariant* params, const char* reply_type) {
    return call(conn_, kNotificationsControlName, kNotificationsControlPath,
                kNotificationsControlName, method, params, reply_type);
  }
  GDBusConnection* conn_;
};

// The control side of fake_screensaver.py.
class FakeScreenSaver {
 public:
  // `login1`: also stand in for logind on this bus.
  static Result<std::unique_ptr<FakeProcess>> start(bool login1 = false) {
    std::vector<std::string> args;
    if (login1) args.emplace_back("--login1");
    return FakeProcess::start("fake_screensaver.py", kScreenSaverControlName, std::move(args));
  }

  explicit FakeScreenSaver(GDBusConnection* conn) : conn_(conn) {}

  // {calls: [{call, app, reason, cookie} | {call, cookie}], active: [cookies],
  //  sleep_inhibitors: [{what, who, why, mode, released}]}.
  Result<nlohmann::json> state() {
    return json_reply(call(conn_, kScreenSaverControlName, kScreenSaverControlPath,
                           kScreenSaverControlName, "State", nullptr, "(s)"));
  }

 private:
  GDBusConnection* conn_;
};

// The control side of fake_systemd.py. The fake joins the system bus, so a
// test first points DBUS_SYSTEM_BUS_ADDRESS at its private session bus
// (use_session_bus_as_system_bus): both sides then share that one bus.
class FakeSystemd {
 public:
  static void use_session_bus_as_system_bus() {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (session != nullptr) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1);
  }

  static Result<std::unique_ptr<FakeProcess>> start() {
    use_session_bus_as_system_bus();
    return FakeProcess::start("fake_systemd.py", kSystemdControlName);
  }

  explicit FakeSystemd(GDBusConnection* conn) : conn_(conn) {}

  // {"units": {name: {property: text or null}}, "errors": {method: [name, message]}}
  Status configure(const nlohmann::json& config) {
    auto reply = control("Configure", g_variant_new("(s)", config.dump().c_str()), nullptr);
    if (!reply) return Error{reply.error()};
    return {};
  }

  // Every manager and property call, oldest first: {method, args, interactive}.
  Result<nlohmann::json> calls() { return json_reply(control("Calls", nullptr, "(s)")); }

 private:
  Result<VariantPtr> control(const char* method, GVariant* params, const char* reply_type) {
    return call(conn_, kSystemdControlName, kSystemdControlPath, kSystemdControlName, method,
                params, reply_type);
  }
  GDBusConnection* conn_;
};

}  // namespace zorvane::testing

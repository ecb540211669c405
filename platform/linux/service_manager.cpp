/*
 * Reads and controls systemd units over the system bus, with a helper program as the elevated way
 * to send a request. A query goes to the manager unless a standing watch on that unit holds an
 * answer that no signal has made stale. Signals arrive on the bus thread and only mark the watch
 * dirty or lost; the next query does the reading. Bus calls turn their failures into a
 * ServiceError in one place, and unit object paths are remembered between queries.
 */
#include "zorvane/platform/service_manager.h"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "system_bus.h"
#include "zorvane/platform/own_environment.h"

namespace zorvane::platform {
namespace {

constexpr const char* kManagerName = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
// unique_ptr skips its deleter for null, so the empty Variant that ask() starts with needs no
// special care.
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, ErrorFree>;

std::string remote_name(GError* error) {
  // The returned string is a copy owned by the caller, or null when the error did not come from a
  // remote peer; null becomes an empty name, which matches none of the names compared below.
  gchar* name = g_dbus_error_get_remote_error(error);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

std::string description_of(GError* error) {
  // Changes the error in place: the "GDBus.Error:name: " prefix is cut from the message. The
  // remote name of an unregistered error is read from that prefix, so remote_name() has to run
  // before this.
  g_dbus_error_strip_remote_error(error);
  return error->message ? error->message : "unknown error";
}

// polkit's answer comes back as one of these when the caller may not act
// without authenticating first.
bool is_access_denied(const std::string& name) {
  return name == "org.freedesktop.DBus.Error.AccessDenied" ||
         name == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired";
}

// The bus is there but nobody owns the manager's name.
bool is_manager_absent(GError* error, const std::string& name) {
  // GLib maps the standard bus errors to codes of its own, so both the code and the remote name
  // are tested. A closed connection counts as an absent manager too.
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
         name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED);
}

// Sorts an error into the failures callers tell apart. What is not recognised, a timeout for
// example, becomes `otherwise`, which names the step that failed.
ServiceError classify(GError* error, ServiceFailure otherwise) {
  // Taken before description_of() strips the name from the message.
  const std::string name = remote_name(error);
  ServiceFailure kind = otherwise;
  if (is_manager_absent(error, name)) {
    kind = ServiceFailure::Connect;
  } else if (name == "org.freedesktop.systemd1.NoSuchUnit") {
    kind = ServiceFailure::NoSuchUnit;
  } else if (is_access_denied(name)) {
    kind = ServiceFailure::AccessDenied;
  }
  return ServiceError{kind, description_of(error)};
}

using Steady = std::chrono::steady_clock;

// What is left of an operation's budget, in whole milliseconds (at least 1,
// so a call that is due at once still goes out and times out by itself).
int remaining_ms(Steady::time_point deadline) {
  // The cast truncates: 1500.7 ms left gives 1500, while 0.4 ms gives 0 and is raised to 1.
  // Raising also keeps out negative values, since -1 would ask GDBus for its default timeout.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
  return left.count() < 1 ? 1 : static_cast<int>(left.count());
}

// What the manager told of one watched unit. The bus thread's signal
// handlers hold it too, so it lives until the last of them is gone.
struct UnitWatch {
  std::string unit;
  SystemBusRef conn;
  std::vector<guint> subscriptions;  // written on the bus thread, before the watch is used
  gulong closed_handler = 0;
  // Goes from true to false once and never back; a lost watch has to be replaced through watch().
  std::atomic<bool> standing{true};
  // A change was told since the last answer (or there is none yet).
  std::atomic<bool> dirty{true};
  std::mutex mutex;  // guards `changed` and `answer`
  std::function<void()> changed;
  // Empty until a query has stored an answer, and again after a read that failed for a passing
  // reason.
  std::optional<ServiceAnswer<UnitReport>> answer;

  // Runs `changed` with the mutex held, which lets unsubscribe() wait for a running callback. The
  // callback must therefore not call back into the manager: query() and watch() can take this same
  // mutex, and it is not recursive. It should only wake some other thread.
  void tell(bool lost) {
    if (lost) standing.store(false);
    // Set before the callback runs, so a query it prompts elsewhere already finds the old answer
    // stale.
    dirty.store(true);
    std::lock_guard lock(mutex);
    if (changed) changed();
  }
  // The connection is asked directly as well, because the "closed" handler may not have run yet.
  bool stands() const { return standing.load() && !g_dbus_connection_is_closed(conn.get()); }
};
using WatchRef = std::shared_ptr<UnitWatch>;

// The signal's contents are ignored: whatever changed, the next query reads all the properties
// again.
void on_unit_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                     gpointer data) {
  (*static_cast<WatchRef*>(data))->tell(false);
}

void on_manager_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant*, gpointer data) {
  // A manager started afresh knows nothing of our subscription.
  (*static_cast<WatchRef*>(data))->tell(true);
}

// On the bus thread, so the handlers run there.
void subscribe_signals(const WatchRef& watch, const std::string& path) {
  GDBusConnection* bus = watch->conn.get();
  auto add = [&](const char* sender, const char* interface, const char* member, const char* object,
                 const char* arg0, GDBusSignalCallback callback) {
    // Each subscription owns a WatchRef on the heap, freed by GLib's destroy callback. A handler
    // still under way during unsubscribe() thus keeps a valid watch.
    watch->subscriptions.push_back(g_dbus_connection_signal_subscribe(
        bus, sender, interface, member, object, arg0, G_DBUS_SIGNAL_FLAGS_NONE, callback, new WatchRef(watch),
        [](gpointer data) { delete static_cast<WatchRef*>(data); }));
  };
  // The unit's own state; its start-up setting changes with the unit files,
  // and a unit installed or removed shows as new or gone.
  add(kManagerName, "org.freedesktop.DBus.Properties", "PropertiesChanged", path.c_str(), nullptr,
      on_unit_changed);
  add(kManagerName, kManagerInterface, "UnitFilesChanged", kManagerPath, nullptr, on_unit_changed);
  add(kManagerName, kManagerInterface, "Reloading", kManagerPath, nullptr, on_unit_changed);
  // The first argument of UnitNew and UnitRemoved is the unit's name, so the arg0 match keeps out
  // signals about other units.
  add(kManagerName, kManagerInterface, "UnitNew", kManagerPath, watch->unit.c_str(), on_unit_changed);
  add(kManagerName, kManagerInterface, "UnitRemoved", kManagerPath, watch->unit.c_str(), on_unit_changed);
  // This one is sent by the bus itself, and arg0 limits it to the manager's own name.
  add("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kManagerName,
      on_manager_owner_changed);
  // A closed connection carries no more signals.
  watch->closed_handler = g_signal_connect_data(
      bus, "closed",
      G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) { (*static_cast<WatchRef*>(data))->tell(true); }),
      new WatchRef(watch), [](gpointer data, GClosure*) { delete static_cast<WatchRef*>(data); }, GConnectFlags{});
}

// Ends a watch for good. After the block below no callback starts any more, and one that was
// running has finished; handlers that still arrive find `changed` empty.
void unsubscribe(const WatchRef& watch) {
  {
    std::lock_guard lock(watch->mutex);
    watch->changed = nullptr;
  }
  watch->standing.store(false);
  for (guint id : watch->subscriptions) g_dbus_connection_signal_unsubscribe(watch->conn.get(), id);
  watch->subscriptions.clear();
  // Zero stands for no handler. With the id exchanged for zero and the subscription list cleared,
  // a second call disconnects nothing twice.
  if (watch->closed_handler != 0) g_signal_handler_disconnect(watch->conn.get(), std::exchange(watch->closed_handler, 0));
}

class Systemd final : public ServiceManager {
 public:
  explicit Systemd(SystemdOptions options) : options_(std::move(options)) {}
  ~Systemd() override {
    std::lock_guard lock(watch_mutex_);
    // The subscriptions hold the watch themselves, so without this the callback could still be run
    // after the manager is gone.
    if (watch_) unsubscribe(watch_);
  }

  // While the watch stands, the last answer holds until a change is told.
  ServiceAnswer<UnitReport> query(std::string_view unit) override {
    WatchRef watch = standing_watch(unit);
    if (!watch) return ask(unit);
    // Cleared before asking, not after: a change told while ask() is under way sets the flag
    // again, and the next query asks anew. Clearing it afterwards would lose that change.
    if (!watch->dirty.exchange(false)) {
      std::lock_guard lock(watch->mutex);
      // Without a stored answer, as when another thread's first read is still running, this query
      // asks for itself.
      if (watch->answer) return *watch->answer;
    }
    auto answer = ask(unit);
    const auto* error = std::get_if<ServiceError>(&answer);
    std::lock_guard lock(watch->mutex);
    // A missing unit is a lasting answer and is kept like a report; UnitNew or UnitFilesChanged
    // makes it stale.
    if (error == nullptr || error->kind == ServiceFailure::NoSuchUnit) {
      watch->answer = answer;
    } else {
      // A failed read says nothing lasting: the next query asks again.
      watch->answer.reset();
      watch->dirty.store(true);
    }
    return answer;
  }

  // One manager watches one unit at a time, so watching another ends the first, even if the new
  // watch then fails. If the unit is already watched and the watch stands, the earlier callback
  // stays in place and the new one is dropped. On false, callers can still use query(), which then
  // asks the manager each time.
  bool watch(std::string_view unit, std::function<void()> changed) override {
    std::lock_guard lock(watch_mutex_);
    if (watch_ && watch_->unit == unit && watch_->stands()) return true;
    if (watch_) unsubscribe(std::exchange(watch_, nullptr));
    // Taken before connecting, so the time spent on the connection is deducted from the calls that
    // follow.
    const auto deadline = Steady::now() + options_.budget;
    auto conn = system_bus(options_.budget);
    if (!conn) return false;
    GDBusConnection* bus = conn->get();
    auto made = std::make_shared<UnitWatch>();
    made->unit = std::string(unit);
    made->conn = std::move(conn).value();
    made->changed = std::move(changed);
    auto loaded = call(bus, deadline, kManagerPath, kManagerInterface, "LoadUnit",
                       g_variant_new("(s)", made->unit.c_str()), "(o)", ServiceFailure::Open);
    if (std::holds_alternative<ServiceError>(loaded)) return false;
    const gchar* path = nullptr;
    g_variant_get(std::get<Variant>(loaded).get(), "(&o)", &path);
    // The matches go out before Subscribe on the same connection, so no
    // change after the subscription can pass unseen.
    const std::string object = path;
    if (!on_system_bus_thread([made, object] { subscribe_signals(made, object); }, options_.budget)) return false;
    if (!subscribe(bus, deadline)) {
      unsubscribe(made);
      return false;
    }
    // Stored only once every step has succeeded, so query() never relies on a watch that receives
    // no signals.
    watch_ = std::move(made);
    return true;
  }

  bool watching(std::string_view unit) override { return standing_watch(unit) != nullptr; }

 private:
  // Manager.Subscribe; one made before by another manager of this process
  // on the same connection counts, the signals come all the same.
  bool subscribe(GDBusConnection* bus, Steady::time_point deadline) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kManagerName, kManagerPath, kManagerInterface, "Subscribe",
                                                  nullptr, G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  remaining_ms(deadline), nullptr, &raw);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return true;
    }
    GErrorPtr error(raw);
    return remote_name(error.get()) == "org.freedesktop.systemd1.AlreadySubscribed";
  }

  // Hands out a shared reference, so the caller's watch stays valid after the lock is released,
  // even when another thread replaces it.
  WatchRef standing_watch(std::string_view unit) {
    std::lock_guard lock(watch_mutex_);
    if (watch_ && watch_->unit == unit && watch_->stands()) return watch_;
    return nullptr;
  }

  // The manager's own answer, asked now.
  ServiceAnswer<UnitReport> ask(std::string_view unit) {
    const auto deadline = Steady::now() + options_.budget;
    auto conn = system_bus(options_.budget);
    if (!conn) return ServiceError{ServiceFailure::Connect, conn.error()};
    GDBusConnection* bus = conn->get();

    const std::string name(unit);
    // A unit's object path stays its own for the manager's life (the
    // manager loads the unit again when the path is asked after it was
    // unloaded), so the once-a-second poll asks for it only the first time;
    // a remembered path that fails (a manager started afresh) is looked up
    // again at once.
    std::optional<std::string> path = known_path(name);
    const bool remembered = path.has_value();
    // For an unknown path this is an empty Variant that is never read, since the branch below
    // fills it in.
    auto all = remembered ? properties_of(bus, deadline, *path) : std::variant<Variant, ServiceError>{};
    if (!remembered || std::holds_alternative<ServiceError>(all)) {
      // Dropped before the lookup, so a failing LoadUnit does not leave the bad path behind.
      forget_path(name);
      auto loaded = call(bus, deadline, kManagerPath, kManagerInterface, "LoadUnit",
                         g_variant_new("(s)", name.c_str()), "(o)", ServiceFailure::Open);
      if (auto* error = std::get_if<ServiceError>(&loaded)) return *error;
      const gchar* loaded_path = nullptr;
      g_variant_get(std::get<Variant>(loaded).get(), "(&o)", &loaded_path);
      // Copies the string; `loaded_path` points into `loaded`, which ends with this block.
      path = loaded_path;
      all = properties_of(bus, deadline, *path);
    }
    if (auto* error = std::get_if<ServiceError>(&all)) {
      // A refused property read reaches the caller as a failed query.
      if (error->kind == ServiceFailure::AccessDenied) error->kind = ServiceFailure::Query;
      return *error;
    }
    remember_path(name, *path);
    // The reply is a tuple around one dictionary. The child comes with a reference of its own,
    // which `held` releases.
    GVariant* props = g_variant_get_child_value(std::get<Variant>(all).get(), 0);
    Variant held(props);
    UnitReport report;
    report.load_state = text_property(props, "LoadState").value_or("");
    report.active_state = text_property(props, "ActiveState").value_or("");
    report.sub_state = text_property(props, "SubState").value_or("");
    report.freezer_state = text_property(props, "FreezerState").value_or("");
    auto file_state = text_property(props, "UnitFileState");
    // Three cases are kept apart: no such property, an empty value, and a real setting such as
    // "enabled". The first two fill unit_file_error and do not fail the query.
    if (!file_state) {
      report.unit_file_error = "the manager does not report the unit's start-up setting";
    } else if (file_state->empty()) {
      report.unit_file_error = "the unit has no start-up setting";
    } else {
      report.unit_file_state = *file_state;
    }
    // LoadUnit succeeds even for a unit without a file, so a missing unit shows only here, in its
    // load state.
    if (report.load_state == "not-found") {
      return ServiceError{ServiceFailure::NoSuchUnit, fmt::format("unit {} not found", name)};
    }
    if (report.active_state.empty()) {
      return ServiceError{ServiceFailure::Query, "the manager reports no active state"};
    }
    return report;
  }

 public:
  // Accepted means that the manager has queued the job, not that the unit has reached its new
  // state; the returned job path is not followed. The call does not permit interactive
  // authorization, so where a password would be needed it fails with AccessDenied and no prompt
  // appears.
  ServiceAnswer<Accepted> request(std::string_view unit, ServiceRequest request) override {
    const auto deadline = Steady::now() + options_.budget;
    auto conn = system_bus(options_.budget);
    if (!conn) return ServiceError{ServiceFailure::Connect, conn.error()};
    const char* method = request == ServiceRequest::Start  ? "StartUnit"
                         : request == ServiceRequest::Stop ? "StopUnit"
                                                           : "RestartUnit";
    const std::string name(unit);
    auto job = call(conn->get(), deadline, kManagerPath, kManagerInterface, method,
                    g_variant_new("(ss)", name.c_str(), "replace"), "(o)",
                    ServiceFailure::Request);
    if (auto* error = std::get_if<ServiceError>(&job)) return *error;
    return Accepted{};
  }

  // Blocks until the helper ends, which may take as long as the user leaves the prompt open; the
  // budget in the options is not applied here.
  ServiceAnswer<Accepted> request_elevated(std::string_view unit, ServiceRequest request) override {
    const auto argv = elevated_command(options_, unit, request);
    std::vector<const char*> args;
    // The pointers borrow from `argv`, which must stay alive and unchanged until the spawn; spawnv
    // needs the closing null.
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* raw = nullptr;
    // The helper's output is discarded, so its exit status is all that can be reported of a
    // failure.
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_INHERIT |
                                      G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                      G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    // Keeps the variables set for this program alone from the helper. This changes the launcher's
    // copy of the environment, not the process's.
    for (const auto& name : own_variables()) g_subprocess_launcher_unsetenv(launcher, name.c_str());
    GSubprocess* child = g_subprocess_launcher_spawnv(launcher, args.data(), &raw);
    g_object_unref(launcher);
    if (child == nullptr) {
      GErrorPtr error(raw);
      if (g_error_matches(error.get(), G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT))
        return ServiceError{ServiceFailure::NoElevation,
                            fmt::format("{} is not installed", argv.front())};
      return ServiceError{ServiceFailure::NoElevation,
                          fmt::format("could not run {}: {}", argv.front(), error->message)};
    }
    std::unique_ptr<GSubprocess, ObjectUnref> held(child);
    // The helper ends once the user has answered its prompt: the request
    // itself does not wait for the unit (--no-block).
    if (!g_subprocess_wait(child, nullptr, &raw)) {
      GErrorPtr error(raw);
      return ServiceError{ServiceFailure::Elevation, error->message};
    }
    // Must come before the exit status is read, which GLib allows only after a normal exit.
    if (!g_subprocess_get_if_exited(child)) {
      return ServiceError{ServiceFailure::Elevation,
                          fmt::format("{} was ended by a signal", argv.front())};
    }
    // A nonzero code can come from the elevating program or from the command it runs, so the
    // message gives the number.
    if (const int code = g_subprocess_get_exit_status(child); code != 0) {
      return ServiceError{ServiceFailure::Elevation,
                          fmt::format("{} ended with exit code {}", argv.front(), code)};
    }
    return Accepted{};
  }

 private:
  std::variant<Variant, ServiceError> properties_of(GDBusConnection* bus, Steady::time_point deadline,
                                                    const std::string& path) {
    return call(bus, deadline, path.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                g_variant_new("(s)", kUnitInterface), "(a{sv})", ServiceFailure::Query);
  }

  // The one path for calls that return a value. It takes over the floating `params`, so callers
  // must not free them. A reply of another type than `reply_type` counts as an error, and an
  // absent manager is not started by the call.
  std::variant<Variant, ServiceError> call(GDBusConnection* bus, Steady::time_point deadline,
                                           const char* path,
                                           const char* interface, const char* method,
                                           GVariant* params, const char* reply_type,
                                           ServiceFailure otherwise) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kManagerName, path, interface, method, params, G_VARIANT_TYPE(reply_type),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, remaining_ms(deadline), nullptr, &raw);
    if (reply == nullptr) {
      GErrorPtr error(raw);
      return classify(error.get(), otherwise);
    }
    return Variant(reply);
  }

  // Gives nullopt both for a missing key and for a value that is not a string, which keeps either
  // apart from an empty string.
  static std::optional<std::string> text_property(GVariant* props, const char* key) {
    GVariant* value = g_variant_lookup_value(props, key, G_VARIANT_TYPE_STRING);
    if (value == nullptr) return std::nullopt;
    std::string out = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return out;
  }

  // Returns a copy, so the path can be used without the lock while another thread forgets it.
  std::optional<std::string> known_path(const std::string& unit) {
    std::lock_guard lock(paths_mutex_);
    auto found = paths_.find(unit);
    if (found == paths_.end()) return std::nullopt;
    return found->second;
  }
  void remember_path(const std::string& unit, const std::string& path) {
    std::lock_guard lock(paths_mutex_);
    paths_[unit] = path;
  }
  void forget_path(const std::string& unit) {
    std::lock_guard lock(paths_mutex_);
    paths_.erase(unit);
  }

  SystemdOptions options_;
  // Guards `watch_`. watch() holds it through its bus calls, so a query from another thread may
  // wait that long. Where UnitWatch::mutex is needed as well, this one is taken first.
  std::mutex watch_mutex_;
  WatchRef watch_;
  // Held only for single map operations, never across a bus call.
  std::mutex paths_mutex_;
  std::map<std::string, std::string> paths_;
};

}  // namespace

std::string_view request_verb(ServiceRequest request) {
  switch (request) {
    case ServiceRequest::Start:
      return "start";
    case ServiceRequest::Stop:
      return "stop";
    case ServiceRequest::Restart:
      return "restart";
  }
  // Reached only by a value outside the enumerators.
  return "start";
}

// Builds an argument list, not a shell line, so a unit name with blanks stays one argument. A
// restart of demo.service gives the two programs from the options, then "--no-block", "restart"
// and "demo.service".
std::vector<std::string> elevated_command(const SystemdOptions& options, std::string_view unit,
                                          ServiceRequest request) {
  return {options.pkexec, options.systemctl, "--no-block", std::string(request_verb(request)),
          std::string(unit)};
}

std::unique_ptr<ServiceManager> systemd_service_manager(SystemdOptions options) {
  return std::make_unique<Systemd>(std::move(options));
}

}  // namespace zorvane::platform

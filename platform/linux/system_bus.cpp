#include "system_bus.h"

#include <condition_variable>
#include <mutex>
#include <string>

#include "zorvane/common/log.h"
#include "zorvane/common/thread.h"

namespace zorvane::platform {
namespace {

constexpr std::string_view kTarget = "zorvane_platform::system_bus";
using Steady = std::chrono::steady_clock;

std::string take_message(GError* error) {
  std::string message = error != nullptr && error->message ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return message;
}

// Lives as long as the process: the bus thread and the connection's
// signal handlers may still reach it while the process exits.
class Bus {
 public:
  Result<SystemBusRef> get(std::chrono::milliseconds budget) {
    const auto deadline = Steady::now() + budget;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (conn_ != nullptr && !g_dbus_connection_is_closed(conn_))
        return SystemBusRef(G_DBUS_CONNECTION(g_object_ref(conn_)));
      forget_closed();
      if (!connecting_) {
        if (failed_ && Steady::now() < retry_after_) return Error{last_error_};
        if (auto started = start_attempt(); !started) return Error{started.error()};
      }
      const unsigned attempt = attempt_;
      if (!changed_.wait_until(lock, deadline, [&] { return !connecting_ || attempt_ != attempt; }))
        return fail("the system bus did not answer within {} ms", budget.count());
      if (conn_ == nullptr) return Error{last_error_};
    }
  }

  GMainContext* context() {
    std::lock_guard lock(mutex_);
    return context_;
  }

  // Whether an attempt is still waiting on the bus.
  bool connecting() {
    std::lock_guard lock(mutex_);
    return connecting_;
  }

 private:
  struct Attempt {
    Bus* bus;
    GCancellable* cancellable;
    guint timer = 0;
    bool timed_out = false;
  };

  // Caller holds the lock.
  void forget_closed() {
    if (conn_ == nullptr) return;
    g_signal_handlers_disconnect_by_data(conn_, this);
    g_object_unref(conn_);
    conn_ = nullptr;
  }

  // Caller holds the lock. Hands one attempt to the bus thread.
  Status start_attempt() {
    if (address_.empty()) {
      // Read here, once: the bus thread never looks at the environment,
      // which settle_system_bus may change.
      GError* error = nullptr;
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
      if (address == nullptr) return Error{take_message(error)};
      address_ = address;
      g_free(address);
    }
    if (context_ == nullptr) {
      context_ = g_main_context_new();
      auto thread = spawn_thread("zorvane-system-bus", [context = context_] {
        g_main_context_push_thread_default(context);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        g_main_loop_run(loop);  // for the life of the process
      });
      if (!thread) {
        g_main_context_unref(context_);
        context_ = nullptr;
        return fail("could not start the system bus thread: {}", thread.error());
      }
      thread->detach();
    }
    connecting_ = true;
    g_main_context_invoke(context_, &Bus::begin, this);
    return {};
  }

  // On the bus thread.
  static gboolean begin(gpointer data) {
    auto* self = static_cast<Bus*>(data);
    std::string address;
    {
      std::lock_guard lock(self->mutex_);
      address = self->address_;
    }
    auto* attempt = new Attempt{self, g_cancellable_new()};
    GSource* timer = g_timeout_source_new(static_cast<guint>(kSystemBusConnectDeadline.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          auto* a = static_cast<Attempt*>(data);
          a->timer = 0;
          a->timed_out = true;
          g_cancellable_cancel(a->cancellable);
          return G_SOURCE_REMOVE;
        },
        attempt, nullptr);
    attempt->timer = g_source_attach(timer, g_main_context_get_thread_default());
    g_source_unref(timer);
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, attempt->cancellable, &Bus::made, attempt);
    return G_SOURCE_REMOVE;
  }

  // On the bus thread.
  static void made(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Attempt> attempt(static_cast<Attempt*>(data));
    if (attempt->timer != 0) {
      if (GSource* timer = g_main_context_find_source_by_id(g_main_context_get_thread_default(),
                                                             attempt->timer))
        g_source_destroy(timer);
    }
    GError* error = nullptr;
    GDBusConnection* conn = g_dbus_connection_new_for_address_finish(result, &error);
    g_object_unref(attempt->cancellable);
    if (conn == nullptr) {
      std::string why = attempt->timed_out
                            ? fmt::format("the system bus did not answer within {} ms",
                                          kSystemBusConnectDeadline.count())
                            : take_message(error);
      if (attempt->timed_out && error != nullptr) g_error_free(error);
      attempt->bus->finish(nullptr, std::move(why));
      return;
    }
    // The connection is ours alone; the bus going away must not end the
    // process, only make the next use connect again.
    g_dbus_connection_set_exit_on_close(conn, FALSE);
    g_signal_connect(conn, "closed", G_CALLBACK(&Bus::closed), attempt->bus);
    attempt->bus->finish(conn, {});
  }

  static void closed(GDBusConnection* conn, gboolean, GError* error, gpointer data) {
    auto* self = static_cast<Bus*>(data);
    std::lock_guard lock(self->mutex_);
    if (self->conn_ != conn) return;
    log::debug(kTarget, "the system bus closed our connection: {}",
               error != nullptr && error->message ? error->message : "no reason given");
    self->forget_closed();
  }

  void finish(GDBusConnection* conn, std::string error) {
    {
      std::lock_guard lock(mutex_);
      connecting_ = false;
      ++attempt_;
      if (conn != nullptr) {
        forget_closed();
        conn_ = conn;
        failed_ = false;
      } else {
        failed_ = true;
        last_error_ = std::move(error);
        retry_after_ = Steady::now() + kSystemBusRetryPause;
        log::debug(kTarget, "could not connect to the system bus: {}", last_error_);
      }
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  GMainContext* context_ = nullptr;
  std::string address_;
  GDBusConnection* conn_ = nullptr;
  bool connecting_ = false;
  unsigned attempt_ = 0;
  bool failed_ = false;
  std::string last_error_;
  Steady::time_point retry_after_;
};

Bus& the_bus() {
  static Bus* const bus = new Bus;
  return *bus;
}

}  // namespace

Result<SystemBusRef> system_bus(std::chrono::milliseconds budget) { return the_bus().get(budget); }

bool on_system_bus_thread(std::function<void()> work, std::chrono::milliseconds budget) {
  GMainContext* context = the_bus().context();
  if (context == nullptr) return false;
  struct Run {
    std::function<void()> work;
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
  };
  auto run = std::make_shared<Run>();
  run->work = std::move(work);
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& r = **static_cast<std::shared_ptr<Run>*>(data);
        r.work();
        {
          std::lock_guard lock(r.mutex);
          r.done = true;
        }
        r.ran.notify_all();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Run>(run), [](gpointer data) { delete static_cast<std::shared_ptr<Run>*>(data); });
  std::unique_lock lock(run->mutex);
  return run->ran.wait_for(lock, budget, [&] { return run->done; });
}

bool settle_system_bus(std::chrono::milliseconds budget) {
  Bus& bus = the_bus();
  if (bus.get(budget).ok() || !bus.connecting()) return true;
  // Connected, yet silent: every other user of the bus in this process
  // (the toolkit's own synchronous calls among them, on the main loop)
  // would wait on it for good. They, and the programs started from here,
  // are pointed at an address that refuses at once; this module keeps the
  // real one and reaches the bus once it answers.
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", kRefusingSystemBus, TRUE);
  return false;
}

}  // namespace zorvane::platform

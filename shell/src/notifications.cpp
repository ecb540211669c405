/*
 * Sends desktop notifications to the session's notification daemon over D-Bus without making the
 * caller wait. show posts a job to one worker thread that runs its own main loop; send makes the
 * D-Bus call there, and answered later reports the outcome through the job's callback. The
 * connection, the call count and the ending flag are touched on that worker only and so need no
 * lock. Destroying the Notifier just asks the worker to stop, which it does once no call is open.
 */
#include "zorvane/shell/notifications.h"

#include <gio/gio.h>

#include <mutex>

#include "zorvane/common/log.h"
#include "zorvane/common/thread.h"

namespace zorvane::shell {

namespace {
constexpr std::string_view kTarget = "zorvane_shell::notifications";
constexpr const char* kDaemonName = "org.freedesktop.Notifications";
constexpr const char* kDaemonPath = "/org/freedesktop/Notifications";

// One program, one name on its notifications.
std::mutex g_name_mutex;
// Guarded by g_name_mutex. Once set it stays, even when the Notifier is gone or its thread could
// not start.
std::string g_app_name;

// Takes ownership of error and frees it; null is allowed and gives a general message.
std::string take_message(GError* error) {
  if (error == nullptr) return "the notification daemon refused it";
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    g_error_free(error);
    return fmt::format("the notification daemon did not answer within {} s",
                       std::chrono::duration_cast<std::chrono::seconds>(kNotificationHandOver).count());
  }
  g_dbus_error_strip_remote_error(error);
  std::string message = error->message ? error->message : "unknown error";
  g_error_free(error);
  return message;
}
}  // namespace

// Shared by the Notifier, the worker thread and each job, so it lives until the last of them lets
// go.
struct Notifier::Impl : std::enable_shared_from_this<Notifier::Impl> {
  struct Job {
    std::shared_ptr<Impl> self;
    Notification notification;
    std::function<void(Status)> done;
  };

  std::string app_name;
  std::string desktop_entry;
  // The worker's own context: the calls' answers arrive there, so no
  // caller's loop is ever involved.
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;

  // Worker thread only.
  GDBusConnection* bus = nullptr;
  // Calls whose answer has not been handled yet. The loop must not quit before this is zero, or
  // their callbacks would never run.
  unsigned in_flight = 0;
  bool ending = false;

  ~Impl() {
    if (bus != nullptr) g_object_unref(bus);
    if (loop != nullptr) g_main_loop_unref(loop);
    if (context != nullptr) g_main_context_unref(context);
  }

  void run() {
    // GDBus delivers an answer to the context that is the thread's default when the call is made;
    // without this push, answered would not run on this loop.
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  }

  void post(GSourceFunc work, gpointer data) {
    // From another thread this queues the work; on the worker itself, as when a done callback
    // calls show, it runs at once within the call.
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, work, data, nullptr);
  }

  static void finish(Job& job, Status status) {
    if (!status)
      log::debug(kTarget, "notification \"{}\" not shown: {}", job.notification.title,
                 status.error());
    if (!job.done) return;
    // Caught here because finish runs inside GLib callbacks, and an exception must not unwind
    // through C code.
    try {
      job.done(std::move(status));
    } catch (...) {
      log::error(kTarget, "a notification callback failed");
    }
  }

  // Checked both when ending is set and after each answer, since either may come last: with ending
  // set and two calls open, the second answer takes in_flight to 0 and quits.
  void end_when_idle() {
    if (ending && in_flight == 0) g_main_loop_quit(loop);
  }

  // On the worker.
  static gboolean send(gpointer data) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    Impl& self = *job->self;
    // Connected on first use. After a failure bus stays null, so the next notification tries
    // again.
    if (self.bus == nullptr) {
      GError* error = nullptr;
      self.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (self.bus == nullptr) {
        finish(*job, fail("no session bus: {}", take_message(error)));
        return G_SOURCE_REMOVE;
      }
    }
    const Notification& n = job->notification;
    const std::string& icon = n.icon.empty() ? self.desktop_entry : n.icon;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!self.desktop_entry.empty())
      g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                            g_variant_new_string(self.desktop_entry.c_str()));
    ++self.in_flight;
    // The 0 replaces no earlier notification, and -1 leaves the display time to the daemon. The
    // released job now belongs to answered, which frees it; release destroys nothing, so n and
    // icon stay valid here.
    g_dbus_connection_call(
        self.bus, kDaemonName, kDaemonPath, kDaemonName, "Notify",
        g_variant_new("(susssasa{sv}i)", self.app_name.c_str(), 0u, icon.c_str(),
                      n.title.c_str(), n.body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(kNotificationHandOver.count()), nullptr, &Impl::answered, job.release());
    return G_SOURCE_REMOVE;
  }

  // On the worker.
  static void answered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    Status status;
    if (reply != nullptr) {
      g_variant_unref(reply);
    } else {
      status = Error{take_message(error)};
    }
    finish(*job, std::move(status));
    Impl& self = *job->self;
    --self.in_flight;
    self.end_when_idle();
  }
};

Notifier::Notifier(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Notifier>> Notifier::create(std::string app_name,
                                                   std::string desktop_entry) {
  if (app_name.empty()) return fail("desktop notifications need an application name");
  {
    std::lock_guard lock(g_name_mutex);
    if (g_app_name.empty()) {
      g_app_name = app_name;
    } else if (g_app_name != app_name) {
      return fail("desktop notifications are already set up for {}", g_app_name);
    }
  }
  auto impl = std::make_shared<Impl>();
  impl->app_name = std::move(app_name);
  impl->desktop_entry = std::move(desktop_entry);
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);
  auto worker = spawn_thread("zorvane-notifications", [impl] { impl->run(); });
  if (!worker) return fail("could not start the notification thread: {}", worker.error());
  // Nobody waits for the worker: it holds its own share of the state and
  // ends once it was told to and its calls are answered or timed out.
  worker->detach();
  return std::unique_ptr<Notifier>(new Notifier(std::move(impl)));
}

Notifier::~Notifier() {
  // ending belongs to the worker, so it is set there. The posted pointer is a share of its own,
  // because impl_ is gone once this destructor has finished.
  impl_->post(
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::shared_ptr<Impl>> self(static_cast<std::shared_ptr<Impl>*>(data));
        (*self)->ending = true;
        (*self)->end_when_idle();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Impl>(impl_));
}

const std::string& Notifier::app_name() const { return impl_->app_name; }

// Returns without waiting for the daemon's answer; done may be empty and is otherwise called on
// the worker thread, not the caller's.
void Notifier::show(Notification notification, std::function<void(Status)> done) {
  impl_->post(&Impl::send, new Impl::Job{impl_, std::move(notification), std::move(done)});
}

}  // namespace zorvane::shell

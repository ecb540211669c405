#include "zorvane/shell/notifications.h"

#include <glib.h>
#include <libnotify/notify.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "zorvane/common/log.h"
#include "zorvane/common/thread.h"

namespace zorvane::shell {

namespace {
constexpr std::string_view kTarget = "zorvane_shell::notifications";
}

struct Notifier::Impl {
  struct Job {
    Notification notification;
    std::function<void(Status)> done;
  };

  std::string app_name;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> queue;
  bool ending = false;

  // Worker thread only. libnotify's bus proxy delivers its signals to the
  // thread-default context of the thread that first uses it; giving the
  // worker a context of its own keeps those deliveries (and the notification
  // objects they touch) on this thread.
  GMainContext* context = nullptr;

  static Status show_now(const Notification& n) {
    NotifyNotification* shown = notify_notification_new(
        n.title.c_str(), n.body.c_str(), n.icon.empty() ? nullptr : n.icon.c_str());
    GError* error = nullptr;
    const bool ok = notify_notification_show(shown, &error);
    g_object_unref(shown);
    if (ok) return {};
    std::string message = error != nullptr ? error->message : "the notification daemon refused it";
    if (error != nullptr) g_error_free(error);
    return Error{message};
  }

  void run() {
    context = g_main_context_new();
    g_main_context_push_thread_default(context);
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return ending || !queue.empty(); });
        if (queue.empty()) break;  // ending, and nothing left to show
        job = std::move(queue.front());
        queue.pop_front();
      }
      Status status = show_now(job.notification);
      if (!status) log::debug(kTarget, "notification \"{}\" not shown: {}",
                              job.notification.title, status.error());
      while (g_main_context_iteration(context, FALSE)) {
      }
      if (job.done) {
        try {
          job.done(std::move(status));
        } catch (...) {
          log::error(kTarget, "a notification callback failed");
        }
      }
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
};

Notifier::Notifier(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Notifier>> Notifier::create(std::string app_name) {
  if (app_name.empty()) return fail("desktop notifications need an application name");
  if (notify_is_initted()) {
    const char* current = notify_get_app_name();
    if (current == nullptr || app_name != current)
      return fail("desktop notifications are already set up for {}",
                  current != nullptr ? current : "another application");
  } else if (!notify_init(app_name.c_str())) {
    return fail("could not set up desktop notifications for {}", app_name);
  }
  auto impl = std::make_shared<Impl>();
  impl->app_name = std::move(app_name);
  auto worker = spawn_thread("zorvane-notifications", [impl] { impl->run(); });
  if (!worker) return fail("could not start the notification thread: {}", worker.error());
  // Nobody waits for the worker: it holds its own share of the state and
  // ends once it was told to and its queue is empty.
  worker->detach();
  return std::unique_ptr<Notifier>(new Notifier(std::move(impl)));
}

Notifier::~Notifier() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->ending = true;
  }
  impl_->wake.notify_one();
}

const std::string& Notifier::app_name() const { return impl_->app_name; }

void Notifier::show(Notification notification, std::function<void(Status)> done) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->queue.push_back({std::move(notification), std::move(done)});
  }
  impl_->wake.notify_one();
}

}  // namespace zorvane::shell

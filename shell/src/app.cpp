#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

#include <glib-unix.h>
#include <unistd.h>

#include "shell_internal.h"
#include "zorvane/common/log.h"
#include "zorvane/platform/colour_scheme.h"
#include "zorvane/platform/own_environment.h"
#include "zorvane/common/log_sink.h"
#include "zorvane/common/thread.h"
#include "zorvane/shell/args.h"
#include "zorvane/shell/deep_links.h"
#include "zorvane/shell/notifications.h"
#include "zorvane/shell/assets.h"
#include "zorvane/shell/permissions.h"

namespace zorvane::shell {

namespace detail {

void post_to_main(std::function<void()> fn) {
  GMainContext* main = g_main_context_default();
  if (g_main_context_is_owner(main)) {
    fn();
    return;
  }
  // Always queued, never run here: with no loop running, GLib would call
  // it on this (worker) thread, and GTK and WebKit belong to the main one.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* f = static_cast<std::function<void()>*>(data);
        try {
          (*f)();
        } catch (const std::exception& e) {
          log::error(kTarget, "a main-loop task failed: {}", e.what());
        }
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, main);
  g_source_unref(source);
}

PendingReply::PendingReply(std::shared_ptr<page_bridge::FrameOutput> output, std::uint32_t id)
    : output_(std::move(output)), id_(id) {}

PendingReply::~PendingReply() {
  // An abandoned reply belongs to a view that is gone with its loop; it is
  // left alone rather than touched from whatever thread drops it.
  if (abandoned_) return;
  if (!answered_) answer(fail("the call was dropped without an answer"));
}

void PendingReply::abandon() {
  answered_ = true;
  abandoned_ = true;
}

void PendingReply::answer(const Result<std::string>& result) {
  if (answered_) return;
  answered_ = true;
  if (!sent_.load()) send_now(result);
}

void PendingReply::send_now(const Result<std::string>& result) {
  if (sent_.exchange(true)) return;
  using page_bridge::FrameKind;
  const std::string text = page_reply_text(result.ok() ? result.value() : result.error());
  if (text.size() > page_bridge::kMaxFrameBody) {
    output_->send(FrameKind::Refusal, id_, "the answer is too large to reach the page");
    return;
  }
  output_->send(result.ok() ? FrameKind::Answer : FrameKind::Refusal, id_, text);
}

struct AnswerQueue::Source {
  GSource base;
  AnswerQueue* queue;
};

AnswerQueue::AnswerQueue(std::shared_ptr<std::atomic<bool>> alive) : alive_(std::move(alive)) {
  static GSourceFuncs funcs = {ready, pending, dispatch, nullptr, nullptr, nullptr};
  source_ = g_source_new(&funcs, sizeof(Source));
  reinterpret_cast<Source*>(source_)->queue = this;
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  g_source_set_name(source_, "zorvane command answers");
  g_source_attach(source_, g_main_context_default());
}

AnswerQueue::~AnswerQueue() { close(); }

gboolean AnswerQueue::ready(GSource* source, gint* timeout) {
  *timeout = -1;
  return reinterpret_cast<Source*>(source)->queue->waiting_.load();
}

gboolean AnswerQueue::pending(GSource* source) {
  return reinterpret_cast<Source*>(source)->queue->waiting_.load();
}

gboolean AnswerQueue::dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<Source*>(source)->queue->answer_all();
  return G_SOURCE_CONTINUE;
}

void AnswerQueue::push(std::shared_ptr<PendingReply> reply, Result<std::string> answer) {
  {
    std::lock_guard hold(lock_);
    if (closed_) {
      reply->abandon();
      return;
    }
    entries_.push_back(Entry{std::move(reply), std::move(answer)});
    waiting_ = true;
  }
  g_main_context_wakeup(g_main_context_default());
}

void AnswerQueue::answer_all() {
  std::vector<Entry> ready;
  {
    std::lock_guard hold(lock_);
    ready.swap(entries_);
    waiting_ = false;
  }
  // After the run the loop may still turn for someone else; the views the
  // replies belong to are gone with the application's windows by then.
  for (auto& entry : ready) {
    if (*alive_) entry.reply->answer(entry.answer);
    else entry.reply->abandon();
  }
}

void AnswerQueue::close() {
  std::vector<Entry> dropped;
  {
    std::lock_guard hold(lock_);
    if (closed_) return;
    closed_ = true;
    dropped.swap(entries_);
    waiting_ = false;
  }
  for (auto& entry : dropped) entry.reply->abandon();
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
}

class ColourWatchHolder {
 public:
  std::unique_ptr<platform::ColourSchemeWatch> watch;
};

namespace {

// Threads for blocking work at most; more of it waits its turn.
constexpr int kBlockingThreads = 64;

struct PoolTask {
  std::function<CommandAnswer()> work;
  std::shared_ptr<PendingReply> reply;
  std::shared_ptr<std::atomic<bool>> alive;
  std::shared_ptr<AnswerQueue> answers;
  // Where blocking work goes on to; null on the blocking pool itself.
  GThreadPool* blocking = nullptr;
};

// Runs on either pool and never touches the application, which may be gone
// by the time queued blocking work runs.
void run_pool_task(gpointer data, gpointer) {
  std::unique_ptr<PoolTask> task(static_cast<PoolTask*>(data));
  auto attempt = [](const auto& work) -> CommandAnswer {
    try {
      return work();
    } catch (const std::exception& e) {
      return fail("the command failed: {}", e.what());
    } catch (...) {
      return fail("the command failed");
    }
  };
  CommandAnswer answer = *task->alive ? attempt(task->work) : fail("the application has ended");
  if (auto* blocking = std::get_if<BlockingWork>(&answer); blocking && *task->alive) {
    if (GThreadPool* pool = std::exchange(task->blocking, nullptr)) {
      task->work = [work = std::move(blocking->work)]() -> CommandAnswer { return work(); };
      PoolTask* handed = task.release();
      if (g_thread_pool_push(pool, handed, nullptr)) return;
      task.reset(handed);
      answer = fail("could not start the command's blocking work");
    } else {
      answer = attempt(blocking->work);
    }
  }
  // The reply object belongs to the main thread, and so does its release.
  auto reply = std::move(task->reply);
  if (!*task->alive) {
    reply->abandon();
    return;
  }
  Result<std::string> result = fail("the command gave no answer");
  if (auto* now = std::get_if<Result<std::string>>(&answer)) result = std::move(*now);
  // Straight to the page: the main loop need not turn for it first.
  reply->send_now(result);
  task->answers->push(std::move(reply), std::move(result));
}

// A later start hands its arguments to the running instance and ends; an
// instance that does not answer (stopped, hung) would hold it for the bus's
// own 25 s and then fail it, so the hand-over is given up after this long.
constexpr auto kForwardLimit = std::chrono::seconds(5);
// How often WebKit measures a web process's memory. It reads the whole of
// /proc/self/smaps to do so, which costs more the more mappings the process
// has: at its own default of 30 s that was half of an idle dashboard's web
// process work. A page that keeps growing is still noticed within minutes.
constexpr double kMemoryPollSeconds = 120;
constexpr int kBusQueryMs = 5000;

// Whether another process holds the application's name on the session bus,
// as the bus itself answers (a running instance need not).
bool name_has_owner(const std::string& id) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusQueryMs,
      nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace

// Bounds a later start's hand-over: unless it is called off in time (the
// start turned out to be the first after all, or the hand-over ended), the
// process ends with code 0 and a warning on its error stream, since a later
// start has no log of its own. The main thread may be blocked inside a bus
// call by then, so the end cannot wait for it.
class ForwardWatch {
 public:
  explicit ForwardWatch(std::string product) : product_(std::move(product)) {}
  ~ForwardWatch() {
    call_off();
    if (thread_.joinable()) (void)thread_.join();
  }
  ForwardWatch(const ForwardWatch&) = delete;
  ForwardWatch& operator=(const ForwardWatch&) = delete;

  Status start() {
    auto thread = spawn_thread("zorvane-forward-watch", [this] { watch(); });
    if (!thread) return Error{thread.error()};
    thread_ = std::move(*thread);
    return {};
  }
  void call_off() {
    {
      std::lock_guard lock(mutex_);
      called_off_ = true;
    }
    changed_.notify_all();
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, kForwardLimit, [this] { return called_off_; })) return;
    std::fprintf(stderr,
                 "WARN %s: the running %s did not take this start's arguments within %lld s; "
                 "this start ends without handing them over\n",
                 std::string(kTarget).c_str(), product_.c_str(),
                 static_cast<long long>(kForwardLimit.count()));
    std::fflush(stderr);
    _exit(0);
  }

  std::string product_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool called_off_ = false;
  Thread thread_;
};

namespace {

bool is_our_page(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string prefix = std::string(kAssetOrigin) + "/";
  return u.starts_with(prefix) || u == kAssetOrigin;
}

}  // namespace

struct AppSignals {
  static void startup(GApplication*, gpointer self) { static_cast<AppImpl*>(self)->on_startup(); }
  static int command_line(GApplication*, GApplicationCommandLine* cl, gpointer self) {
    return static_cast<AppImpl*>(self)->on_command_line(cl);
  }
  static void scheme(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<AppImpl*>(self)->serve_scheme(request);
  }
  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                 gpointer self) {
    static_cast<AppImpl*>(self)->on_automation_started(session);
  }
  static WebKitWebView* create_web_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<AppImpl*>(self)->automation_view();
  }
};

AppImpl::AppImpl(AppContext context, Hooks hooks)
    : context_(std::move(context)),
      hooks_(std::move(hooks)),
      page_events_(std::make_shared<PageEventQueue>(alive_, [this] {
        std::vector<std::shared_ptr<WindowImpl>> all;
        std::lock_guard lock(windows_mutex_);
        for (auto& [label, w] : windows_) all.push_back(w);
        return all;
      })) {}

AppImpl::~AppImpl() {
  *alive_ = false;
  if (pool_) g_thread_pool_free(pool_, FALSE, TRUE);
  // Blocking work is not waited for (a probe may hang); what is still queued
  // runs later, finds the application gone and answers nothing.
  if (blocking_pool_) g_thread_pool_free(blocking_pool_, FALSE, FALSE);
  // Blocking work that ends later finds the queue closed and answers nothing.
  if (answers_) answers_->close();
  {
    std::lock_guard lock(windows_mutex_);
    for (auto& [label, w] : windows_) w->detach();
    windows_.clear();
  }
  if (web_context_) g_object_unref(web_context_);
  if (gapp_) g_object_unref(gapp_);
}

Result<int> AppImpl::run(std::vector<std::string> argv) {
  const std::string& id = context_.info.identifier;
  if (!g_application_id_is_valid(id.c_str()))
    return fail("the application identifier \"{}\" is not valid", id);
  int workers = hooks_.workers > 0 ? hooks_.workers
                                   : std::max<int>(4, static_cast<int>(g_get_num_processors()));
  GError* error = nullptr;
  answers_ = std::make_shared<AnswerQueue>(alive_);
  pool_ = g_thread_pool_new(run_pool_task, this, workers, FALSE, &error);
  if (!pool_) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("could not start the command worker pool: {}", message);
  }
  blocking_pool_ = g_thread_pool_new(run_pool_task, nullptr, kBlockingThreads, FALSE, &error);
  if (!blocking_pool_) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("could not start the pool for blocking work: {}", message);
  }
  auto flags = static_cast<GApplicationFlags>(
      G_APPLICATION_HANDLES_COMMAND_LINE |
      (hooks_.single_instance ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE));
  bool toolkit_ready = false;
  if (const std::string& entry = context_.info.desktop_entry; !entry.empty()) {
    // Every window's WM_CLASS, the client leader's that GTK makes when it
    // opens the display included, is the desktop entry's name in both
    // parts, whatever name the executable was started by; left alone, GTK
    // would capitalise the class part. A start without a display is left
    // to fail (or to forward to the first instance) as before.
    g_set_prgname(entry.c_str());
    std::string program = entry;
    std::string class_option = "--class=" + entry;
    char* options[] = {program.data(), class_option.data(), nullptr};
    int count = 2;
    char** list = options;
    toolkit_ready = gtk_init_check(&count, &list);
  }
  gapp_ = gtk_application_new(id.c_str(), flags);
  g_signal_connect(gapp_, "startup", G_CALLBACK(AppSignals::startup), this);
  g_signal_connect(gapp_, "command-line", G_CALLBACK(AppSignals::command_line), this);

  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  *alive_ = true;
  if (hooks_.single_instance && name_has_owner(id)) {
    forward_watch_ = std::make_unique<ForwardWatch>(context_.info.name);
    if (auto started = forward_watch_->start(); !started) {
      log::debug(kTarget, "a later start goes unwatched: {}", started.error());
      forward_watch_.reset();
    }
  } else if (toolkit_ready) {
    // A first start opens its hidden windows before it registers on the
    // bus: their web processes take longer to start than everything up to
    // the start-up hook, so they start first. Should this start still turn
    // out to be a later one, it ends with them never shown.
    open_hidden_windows_early();
  }
  int status = g_application_run(G_APPLICATION(gapp_), static_cast<int>(argv.size()), cargv.data());
  forward_watch_.reset();
  *alive_ = false;
  if (!primary_seen_) return status;  // a later start: forwarded and done
  if (!start_failure_.empty()) return Error{start_failure_};
  return exit_code_;
}

void AppImpl::make_web_context() {
  if (web_context_) return;
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
  web_context_ =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  webkit_web_context_set_web_extensions_directory(web_context_, page_bridge_folder().c_str());
  webkit_web_context_register_uri_scheme(web_context_, std::string(kAssetScheme).c_str(),
                                         AppSignals::scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kAssetScheme).c_str());
  if (hooks_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(AppSignals::automation_started),
                     this);
  }
}

void AppImpl::open_hidden_windows_early() {
  // The loop is not running yet; holding its context makes this thread the
  // main loop's for the window calls, which then run here at once.
  GMainContext* main = g_main_context_default();
  if (!g_main_context_acquire(main)) return;
  make_web_context();
  for (const auto& config : context_.windows) {
    if (!config.visible) make_window(config);
  }
  windows_opened_early_ = true;
  g_main_context_release(main);
}

void AppImpl::on_startup() {
  // Only the first instance starts up: this start hands nothing over.
  if (forward_watch_) forward_watch_->call_off();
  // Windows come and go (main hides on close); only exit() ends the loop.
  g_application_hold(G_APPLICATION(gapp_));
  if (hooks_.notifications) {
    // Without a notifier the program still runs; only its notifications go.
    if (auto notifier = Notifier::create(context_.info.name, context_.info.desktop_entry)) {
      manage_shared<Notifier>(std::shared_ptr<Notifier>(std::move(*notifier)));
    } else {
      log::warn(kTarget, "could not start desktop notifications: {}", notifier.error());
    }
  }
  make_web_context();
  // Windows opened before the application was registered join it now.
  std::vector<std::shared_ptr<WindowImpl>> early;
  {
    std::lock_guard lock(windows_mutex_);
    for (auto& [label, w] : windows_) early.push_back(w);
  }
  for (auto& w : early) w->join_application();
  auto watch = platform::watch_colour_scheme([this](platform::ColourScheme) {
    std::vector<std::shared_ptr<WindowImpl>> all;
    {
      std::lock_guard lock(windows_mutex_);
      for (auto& [label, w] : windows_) all.push_back(w);
    }
    for (auto& w : all) w->theme_changed();
  });
  if (watch) {
    colour_watch_ = std::make_unique<ColourWatchHolder>();
    colour_watch_->watch = std::move(*watch);
  } else {
    log::debug(kTarget, "no colour-scheme watch: {}", watch.error());
  }
}

int AppImpl::on_command_line(GApplicationCommandLine* command_line) {
  gchar** argv = g_application_command_line_get_arguments(command_line, nullptr);
  std::vector<std::string> args;
  for (gchar** a = argv; a && *a; ++a) args.emplace_back(*a);
  g_strfreev(argv);
  if (g_application_command_line_get_is_remote(command_line)) {
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    if (hooks_.second_instance) {
      try {
        hooks_.second_instance(*this, std::move(args), cwd ? cwd : "");
      } catch (const std::exception& e) {
        log::error(kTarget, "the second-instance hook failed: {}", e.what());
      }
    }
    return 0;
  }
  if (primary_seen_) return 0;
  primary_seen_ = true;
  args_ = std::move(args);
  if (!hooks_.log_stem.empty()) {
    Status installed = [&]() -> Status {
      auto folder = log::user_log_folder(context_.info.identifier);
      if (!folder) return Error{folder.error()};
      log::FileSinkSettings settings;
      settings.folder = *folder;
      settings.stem = hooks_.log_stem;
      return log::install_file_sink(std::move(settings));
    }();
    if (!installed) {
      start_failure_ = installed.error();
      exiting_ = true;
      g_application_quit(G_APPLICATION(gapp_));
      return 1;
    }
  }
  if (!hooks_.deep_link_schemes.empty()) {
    auto links = std::make_shared<DeepLinks>(hooks_.deep_link_schemes);
    manage_shared<DeepLinks>(links);
    // Nobody listens yet: the setup hook, which handles the arguments
    // itself, registers its listener afterwards.
    links->announce(links->links_in({args_.begin() + (args_.empty() ? 0 : 1), args_.end()}));
  }
  for (const auto& config : context_.windows) {
    if (!windows_opened_early_ || config.visible) make_window(config);
  }
  if (hooks_.setup) {
    Status status = fail("the setup hook did not run");
    try {
      status = hooks_.setup(*this);
    } catch (const std::exception& e) {
      status = fail("{}", e.what());
    }
    if (!status) {
      std::fprintf(stderr, "%s: setup failed: %s\n", context_.info.name.c_str(),
                   status.error().c_str());
      exit_code_ = 1;
      exiting_ = true;
      g_application_quit(G_APPLICATION(gapp_));
      return 1;
    }
  }
  return 0;
}

Result<std::shared_ptr<Window>> AppImpl::create_window(WindowConfig config) {
  return call_on_main<std::shared_ptr<Window>>(
      *alive_, [this, config = std::move(config)]() -> Result<std::shared_ptr<Window>> {
        if (exiting_) return fail("the application is closing, so window {} was not opened", config.label);
        {
          std::lock_guard lock(windows_mutex_);
          auto it = windows_.find(config.label);
          if (it != windows_.end() && !it->second->destroyed())
            return fail("a window labelled {} is already open", config.label);
        }
        return std::shared_ptr<Window>(make_window(config));
      });
}

std::shared_ptr<WindowImpl> AppImpl::make_window(const WindowConfig& config) {
  auto window = std::make_shared<WindowImpl>(*this, config);
  {
    std::lock_guard lock(windows_mutex_);
    windows_[config.label] = window;
  }
  window->create(web_context_, hooks_.automation && config.label == "main");
  return window;
}

std::shared_ptr<Window> AppImpl::window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second->destroyed()) return nullptr;
  return it->second;
}

std::vector<std::string> AppImpl::window_labels() {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> labels;
  for (auto& [label, w] : windows_) {
    if (!w->destroyed()) labels.push_back(label);
  }
  return labels;
}

void AppImpl::window_destroyed(const std::string& label) {
  bool none_left = false;
  std::shared_ptr<WindowImpl> keep;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it != windows_.end()) {
      keep = it->second;
      windows_.erase(it);
    }
    none_left = windows_.empty();
  }
  if (none_left && !exiting_) request_exit();
}

void AppImpl::window_event(WindowImpl& window, WindowEvent& event) {
  if (!hooks_.window_event) return;
  try {
    hooks_.window_event(window, event);
  } catch (const std::exception& e) {
    log::error(kTarget, "the window-event hook failed: {}", e.what());
  }
}

Status AppImpl::emit(std::string_view event, const ordered_json& payload) {
  auto text = format_page_event(event, payload);
  if (!text) return Error{text.error()};
  if (!*alive_) return fail("the application is not running, so {} reached no page", event);
  page_events_->add(std::string(event), {std::move(*text)}, nullptr);
  return {};
}

Status AppImpl::emit_all(std::string_view event, const std::vector<ordered_json>& payloads,
                         std::function<void()> taken) {
  std::vector<std::string> texts;
  texts.reserve(payloads.size());
  for (const auto& payload : payloads) {
    auto text = format_page_event(event, payload);
    if (!text) return Error{text.error()};
    texts.push_back(std::move(*text));
  }
  if (!*alive_) return fail("the application is not running, so {} reached no page", event);
  page_events_->add(std::string(event), std::move(texts), std::move(taken));
  return {};
}

void AppImpl::exit(int code) {
  post_to_main([this, alive = alive_, code] {
    if (!*alive || exiting_) return;
    RunEvent requested(RunEvent::Kind::ExitRequested, code);
    if (hooks_.run_event) hooks_.run_event(*this, requested);
    do_exit(code);
  });
}

void AppImpl::request_exit() {
  post_to_main([this, alive = alive_] {
    if (!*alive || exiting_) return;
    RunEvent requested(RunEvent::Kind::ExitRequested);
    if (hooks_.run_event) hooks_.run_event(*this, requested);
    if (requested.exit_prevented) {
      log::debug(kTarget, "exit without a code was prevented");
      return;
    }
    do_exit(0);
  });
}

void AppImpl::do_exit(int code) {
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  RunEvent ending(RunEvent::Kind::Exit, code);
  if (hooks_.run_event) {
    try {
      hooks_.run_event(*this, ending);
    } catch (const std::exception& e) {
      log::error(kTarget, "the run-event hook failed at exit: {}", e.what());
    }
  }
  g_application_quit(G_APPLICATION(gapp_));
}

void AppImpl::run_task(std::function<CommandAnswer()> work, std::shared_ptr<PendingReply> reply) {
  auto* task = new PoolTask{std::move(work), std::move(reply), alive_, answers_, blocking_pool_};
  GError* error = nullptr;
  if (!g_thread_pool_push(pool_, task, &error)) {
    std::unique_ptr<PoolTask> owned(task);
    owned->reply->answer(fail("could not start the command: {}", error ? error->message : "?"));
    g_clear_error(&error);
    return;
  }
}

void AppImpl::on_page_call(WindowImpl& window, const std::shared_ptr<PageChannel>& channel, std::uint32_t id,
                           std::string_view text) {
  if (window.destroyed()) {
    channel->answer(id, false, "the window is gone");
    return;
  }
  const char* uri = webkit_web_view_get_uri(window.web_view());
  const auto& allowed = context_.permissions.windows;
  bool window_ok = std::find(allowed.begin(), allowed.end(), window.label()) != allowed.end();
  // A web page's calls are judged one by one against its current address.
  bool remote = uri && !is_our_page(uri) && context_.remote_pages.check;
  if (!remote && (!window_ok || !is_our_page(uri))) {
    log::warn(kTarget, "refused a call from {} in window {}", uri ? uri : "(no page)",
              window.label());
    channel->answer(id, false, "calls are accepted only from the embedded page");
    return;
  }
  auto message = parse_page_message(text);
  if (!message) {
    channel->answer(id, false, message.error());
    return;
  }
  auto pending = std::make_shared<PendingReply>(channel->output(), id);
  if (message->name.starts_with(kShellOperationPrefix)) {
    run_shell_operation(window, *message, std::move(pending), remote ? uri : nullptr);
    return;
  }
  if (!hooks_.commands || remote) {
    pending->answer(command_not_found(message->name));
    return;
  }
  Invocation invocation{message->name, std::move(message->body), window.label()};
  run_task(
      [this, invocation = std::move(invocation)]() { return hooks_.commands(*this, invocation); },
      std::move(pending));
}

void AppImpl::run_shell_operation(WindowImpl& window, const PageMessage& message,
                                  std::shared_ptr<PendingReply> reply, const char* remote_url) {
  std::string operation = message.name.substr(kShellOperationPrefix.size());
  Status allowed = remote_url
                       ? context_.remote_pages.check(operation, remote_url, window.label())
                       : check_operation(context_.permissions, window.label(), operation);
  if (!allowed) {
    log::debug(kTarget, "refused {} in window {}: {}", message.name, window.label(), allowed.error());
    reply->answer(command_not_allowed(message.name));
    return;
  }
  const auto* json = std::get_if<JsonBody>(&message.body);
  if (!json) {
    reply->answer(fail("shell operation {} takes named arguments, not raw bytes", operation));
    return;
  }
  ParsedJson args = parse_page_json(json->text);
  if (args.too_deep) {
    reply->answer(Error{too_deep_message(fmt::format("shell operation {}", operation))});
    return;
  }
  if (!args.error.empty() || !args.value.is_object()) {
    reply->answer(fail("the arguments of shell operation {} are not a JSON object", operation));
    return;
  }
  ShellCall call{*this, window, operation, std::move(args.value)};
  OperationOutcome outcome = run_operation(call, reply);
  if (auto* now = std::get_if<Immediate>(&outcome)) {
    reply->answer(now->answer);
  } else if (auto* later = std::get_if<OnPool>(&outcome)) {
    run_task([work = std::move(later->work)]() -> CommandAnswer { return work(); }, std::move(reply));
  }
}

void AppImpl::serve_scheme(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  std::string path = parsed ? g_uri_get_path(parsed) : "";
  if (parsed) g_uri_unref(parsed);
  auto refuse = [&](const std::string& why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  if (host != kAssetHost) {
    refuse(fmt::format("no page is served for {}", uri ? uri : ""));
    return;
  }
  auto served = serve_asset(context_.assets, context_.security_policy, path);
  if (!served) {
    log::error(kTarget, "could not serve {}: {}", path, served.error());
    refuse(served.error());
    return;
  }
  if (hooks_.page_filter && content_type_for(served->key) == "text/html") {
    served->body = hooks_.page_filter(*this, served->key, std::move(served->body));
  }
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); },
                                             body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  if (served->security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy",
                                served->security_policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void AppImpl::on_automation_started(WebKitAutomationSession* session) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, context_.info.name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(AppSignals::create_web_view), this);
}

WebKitWebView* AppImpl::automation_view() {
  // The driver gets our real window "main", never a view of its own.
  auto main = window("main");
  if (!main) return nullptr;
  (void)main->show();
  return main->web_view();
}

}  // namespace detail

struct AppBuilder::Impl {
  AppContext context;
  detail::AppImpl::Hooks hooks;
};

AppBuilder::AppBuilder(AppContext context) : impl_(std::make_unique<Impl>()) {
  impl_->context = std::move(context);
}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::single_instance(SecondInstanceHook hook) {
  impl_->hooks.single_instance = true;
  impl_->hooks.second_instance = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::file_dialog() {
  impl_->hooks.file_dialog = true;
  return *this;
}
AppBuilder& AppBuilder::file_system() {
  impl_->hooks.file_system = true;
  return *this;
}
AppBuilder& AppBuilder::notifications() {
  impl_->hooks.notifications = true;
  return *this;
}
AppBuilder& AppBuilder::log_file(std::string stem) {
  impl_->hooks.log_stem = std::move(stem);
  return *this;
}
AppBuilder& AppBuilder::deep_links(std::vector<std::string> schemes) {
  impl_->hooks.deep_link_schemes = std::move(schemes);
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  impl_->hooks.commands = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  impl_->hooks.setup = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHook hook) {
  impl_->hooks.window_event = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::on_run_event(RunEventHook hook) {
  impl_->hooks.run_event = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::page_filter(PageFilter filter) {
  impl_->hooks.page_filter = std::move(filter);
  return *this;
}
AppBuilder& AppBuilder::automation(bool allowed) {
  impl_->hooks.automation = allowed;
  return *this;
}
AppBuilder& AppBuilder::worker_threads(int count) {
  impl_->hooks.workers = count;
  return *this;
}

Result<int> AppBuilder::run(std::vector<std::string> argv) {
  if (!impl_) return fail("the application was already run");
  auto owned = std::move(impl_);
  detail::AppImpl app(std::move(owned->context), std::move(owned->hooks));
  return app.run(std::move(argv));
}

void forgo_gpu_renderer() {
  // WebKit's DMA-BUF renderer is what opens the GL display in this process
  // at the web context's creation; drawing in software never uses it.
  platform::set_own_variable("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

}  // namespace zorvane::shell

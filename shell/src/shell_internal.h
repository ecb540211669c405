#pragma once
// Pieces of the shell shared by its own sources; not part of its interface.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "page_bridge_names.h"
#include "page_bridge_stream.h"
#include "zorvane/shell/app.h"

namespace zorvane::shell::scripts {
extern const char kBridgePageJs[];
extern const char kBridgeWorldJs[];
}  // namespace zorvane::shell::scripts

namespace zorvane::shell::detail {

inline constexpr std::string_view kTarget = "zorvane_shell";
// The folder WebKit loads the page bridge module from; logs once when the
// module is in none of the places looked at.
std::string page_bridge_folder();

// Runs `fn` on the main loop: at once when already there, else queued
// (and never run once the loop has ended).
void post_to_main(std::function<void()> fn);

// Runs `fn` on the main loop and waits for its result. An error instead of
// a hang when the loop has gone or does not get to it.
template <typename T>
Result<T> call_on_main(const std::atomic<bool>& alive, std::function<Result<T>()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  if (!alive.load()) return fail("the application is no longer running");
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  post_to_main([promise, fn = std::move(fn)] { promise->set_value(fn()); });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return fail("the application's main loop did not answer");
  return future.get();
}

// One web page's socket to the host (page_bridge_stream.h), held by the
// window whose view the page belongs to: the page's calls come in on it,
// their answers and the window's events go back on it. Main thread only.
class PageChannel {
 public:
  using OnCall = std::function<void(const std::shared_ptr<PageChannel>&, std::uint32_t id, std::string_view text)>;
  // Takes `fd`, a connected stream socket. `on_closed` runs once the page's
  // end has gone or sent what the host does not take.
  static std::shared_ptr<PageChannel> open(int fd, OnCall on_call, std::function<void(PageChannel&)> on_closed);
  PageChannel() = default;
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  void answer(std::uint32_t id, bool ok, std::string_view text);
  // The texts as one batch; `ran` runs once the page ran them, or at once
  // when the channel is closed (or closes first).
  void send_events(const std::vector<const std::string*>& texts, std::function<void()> ran);
  bool is_open() const { return stream_ && stream_->is_open(); }
  // For answers from any thread.
  std::shared_ptr<page_bridge::FrameOutput> output() const { return stream_->output(); }
  void close();

 private:
  void closed();

  std::unique_ptr<page_bridge::FrameStream> stream_;
  OnCall on_call_;
  std::function<void(PageChannel&)> on_closed_;
  std::map<std::uint32_t, std::function<void()>> batches_;
  std::uint32_t next_batch_ = 0;
};

// One page call waiting for its answer; answered once. It belongs to the
// main thread, and so does its release; a worker may send the answer itself
// first (send_now) and hand the reply back, answered, to the main thread.
class PendingReply {
 public:
  PendingReply(std::shared_ptr<page_bridge::FrameOutput> output, std::uint32_t id);
  ~PendingReply();
  void answer(const Result<std::string>& result);
  // Any thread, once, before the reply goes back to the main thread.
  void send_now(const Result<std::string>& result);
  // The loop that owns the reply has ended: never answer, never release.
  void abandon();

 private:
  bool abandoned_ = false;
  // A page gone since (its web process ended, its window closed) hears
  // nothing: the output is shut with its channel.
  std::shared_ptr<page_bridge::FrameOutput> output_;
  std::uint32_t id_;
  bool answered_ = false;
  std::atomic<bool> sent_{false};
};

// Replies of commands that finished on the worker pools (their answers
// already sent), on their way back to the main loop to be let go of,
// through one source attached once: a finished command costs a lock and a
// wake-up of the loop, not a source made, attached and freed.
class AnswerQueue {
 public:
  // Attaches the source to the default main context (main thread). While
  // `alive` is false, answers taken from the queue are abandoned.
  explicit AnswerQueue(std::shared_ptr<std::atomic<bool>> alive);
  ~AnswerQueue();
  AnswerQueue(const AnswerQueue&) = delete;
  AnswerQueue& operator=(const AnswerQueue&) = delete;

  // Any thread. Once closed, the reply is abandoned instead.
  void push(std::shared_ptr<PendingReply> reply, Result<std::string> answer);
  // Main thread: the loop is ending; what is queued and what comes later is
  // never answered.
  void close();

 private:
  struct Source;
  struct Entry {
    std::shared_ptr<PendingReply> reply;
    Result<std::string> answer;
  };
  static gboolean ready(GSource* source, gint* timeout);
  static gboolean pending(GSource* source);
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
  void answer_all();

  std::shared_ptr<std::atomic<bool>> alive_;
  std::mutex lock_;
  std::vector<Entry> entries_;  // guarded by lock_, as closed_
  bool closed_ = false;
  std::atomic<bool> waiting_{false};  // entries_ is not empty
  GSource* source_ = nullptr;
};

// Events on their way to the pages (page_events.cpp): queued from any
// thread, handed on the main loop to each listening page in batches, each
// page's next batch once it ran its last. Every page keeps its own queue,
// so a page that stops running scripts holds up no other.
class WindowImpl;

// Runs `done` once every holder let go (main thread).
class TakenWhenAll {
 public:
  explicit TakenWhenAll(std::function<void()> done) : done_(std::move(done)) {}
  void hold() { ++holders_; }
  void release() {
    if (--holders_ == 0 && done_) std::exchange(done_, nullptr)();
  }

 private:
  std::function<void()> done_;
  int holders_ = 0;
};

// One page's events not yet sent, in order, at most `limit` bytes of them:
// past it the oldest go, so a page that ran nothing for long gets the
// newest state once it runs again. Each run of texts holds its `taken`
// until it is sent or dropped.
class PendingEvents {
 public:
  struct Run {
    std::shared_ptr<const std::vector<std::string>> texts;
    std::size_t first = 0;  // the texts before it were dropped
    std::shared_ptr<TakenWhenAll> taken;  // may be null
  };

  explicit PendingEvents(std::size_t limit) : limit_(limit) {}
  PendingEvents(const PendingEvents&) = delete;
  PendingEvents& operator=(const PendingEvents&) = delete;

  // The number of texts dropped to make room (their runs' `taken` let go).
  std::size_t push(std::shared_ptr<const std::vector<std::string>> texts, std::shared_ptr<TakenWhenAll> taken);
  // Everything pending, oldest first; the caller lets go of their `taken`.
  std::vector<Run> take();
  // Lets go of every `taken` now; the texts stay.
  void release_all();
  void clear();
  bool empty() const { return runs_.empty(); }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t limit_;
  std::deque<Run> runs_;
  std::size_t bytes_ = 0;
};

class PageEventQueue : public std::enable_shared_from_this<PageEventQueue> {
 public:
  // The windows to deliver to; asked on the main loop while `alive`.
  using WindowList = std::function<std::vector<std::shared_ptr<WindowImpl>>()>;
  PageEventQueue(std::shared_ptr<std::atomic<bool>> alive, WindowList windows);

  // Any thread. `taken` (may be empty) runs on the main loop once every
  // page they went to ran them or was given up on for the time being
  // (kPageStallLimit without running a script), never inside this call. A
  // `target` label sends them to that window alone.
  void add(std::string name, std::vector<std::string> texts, std::function<void()> taken,
           std::string target = {});

  struct Page;

 private:
  struct Queued {
    std::string name;
    std::vector<std::string> texts;
    std::function<void()> taken;
    std::string target;
  };
  void schedule();
  void distribute();
  void send(const std::shared_ptr<Page>& page);
  void page_ran(const std::shared_ptr<Page>& page);
  void stalled(const std::shared_ptr<Page>& page);

  std::shared_ptr<std::atomic<bool>> alive_;
  WindowList windows_;
  std::mutex lock_;
  std::vector<Queued> queued_;  // guarded by lock_, as scheduled_
  bool scheduled_ = false;
  // Main thread only: the pages by window label.
  std::map<std::string, std::shared_ptr<Page>> pages_;
};

// How long a page may take over a batch before the senders stop waiting for
// it; its events still wait for it, in order.
inline constexpr std::chrono::seconds kPageStallLimit{10};
// The most a page's queue holds; past it the oldest events go first.
inline constexpr std::size_t kPageQueueBytes = 64 * 1024 * 1024;

class AppImpl;

// A page whose web process ended is loaded again, but at most once in this
// time.
inline constexpr std::chrono::milliseconds kReloadSpacing{10'000};
// How long to wait before that load, given when the last one was made.
std::chrono::milliseconds reload_delay(std::optional<std::chrono::steady_clock::time_point> last_reload,
                                       std::chrono::steady_clock::time_point now);
// "crashed", "went over its memory limit", "was ended by the program".
std::string_view termination_text(WebKitWebProcessTerminationReason reason);

class WindowImpl final : public Window, public std::enable_shared_from_this<WindowImpl> {
 public:
  WindowImpl(AppImpl& app, WindowConfig config);
  ~WindowImpl() override;

  // Creates the native window and view and loads the page (main thread).
  void create(WebKitWebContext* context, bool automation);
  // Adds the window to the application once that has registered; a window
  // opened before then is added at start-up.
  void join_application();

  const std::string& label() const override { return config_.label; }
  Status show() override;
  Status hide() override;
  Status minimize() override;
  Status unminimize() override;
  Status maximize() override;
  Status toggle_maximize() override;
  Status set_focus() override;
  Status close() override;
  Status center() override;
  Status set_inner_size(Size logical) override;
  Status set_background_color(Rgba colour) override;
  Status set_theme(std::optional<Theme> theme) override;
  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  Result<bool> is_maximized() override;
  Result<bool> is_focused() override;
  Result<PhysicalSize> inner_size() override;
  Result<PhysicalSize> outer_size() override;
  Result<PhysicalPosition> outer_position() override;
  Result<double> scale_factor() override;
  Result<Theme> theme() override;
  Result<std::string> title() override;
  Result<std::string> url() override;
  Status navigate(std::string_view url) override;
  Status evaluate_script(std::string_view script) override;
  Status with_web_view(std::function<void(WebKitWebView*)> fn) override;
  GtkWindow* gtk_window() override { return window_; }
  WebKitWebView* web_view() override { return view_; }

  const WindowConfig& config() const { return config_; }
  bool has_bridge() const { return bridge_; }
  bool destroyed() const { return window_ == nullptr; }
  // The application is going: the native window goes now, and a handle
  // kept elsewhere only answers that the window no longer exists.
  void detach();

  // Event subscriptions of the page now loaded (main thread).
  std::uint64_t subscribe(const std::string& event);
  void unsubscribe(const std::string& event, std::uint64_t id);
  bool subscribed(const std::string& event) const;

  // The window's own operations for the page (main thread).
  Status start_dragging();
  // The desktop's theme changed: the window's follows unless it has one of
  // its own.
  void theme_changed();
  // Tells the window-event hook the theme the window now shows.
  void announce_theme();

  // Native drops, split out so their order of events stays in one place.
  void drop_enter_or_over(int x, int y, GdkDragContext* context, guint time);
  void drop_leave(GdkDragContext* context);
  void drop_data(const std::vector<std::string>& paths, bool dropping, GdkDragContext* context);
  void cancel_pending_leave(GdkDragContext* context);

  // The page's web process ended: log it and load the page again.
  void web_process_ended(WebKitWebProcessTerminationReason reason);

  // A web page of the view handed the host its end of their socket.
  void open_channel(int fd);
  // The texts as one batch to the page now shown; `ran` once it ran them.
  // False when no page has a channel open, and `ran` is not kept.
  bool send_events(const std::vector<const std::string*>& texts, std::function<void()> ran);
  // Closes the pages' channels (the window is gone).
  void close_channels();
  // Test probe: how many page channels the window holds.
  std::size_t channel_count() const { return channels_.size(); }

 private:
  friend struct WindowSignals;
  void connect_signals();
  void send_window_event(WindowEvent& event);
  void emit_resized();

  AppImpl& app_;  // valid while *alive_ or until detach()
  std::shared_ptr<std::atomic<bool>> alive_;
  WindowConfig config_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkCssProvider* css_ = nullptr;
  bool bridge_ = false;
  std::optional<Theme> forced_theme_;
  PhysicalSize last_size_{};
  PhysicalPosition last_position_{};
  std::map<std::string, std::set<std::uint64_t>> subscriptions_;
  // The view's pages' channels, the newest (the page now shown) last: a
  // page left in another web process keeps its own until that ends.
  std::vector<std::shared_ptr<PageChannel>> channels_;
  std::uint64_t next_listener_ = 1;
  // The last button press on the view, for a title-bar drag started by the page.
  guint press_button_ = 0;
  guint32 press_time_ = 0;
  double press_x_root_ = 0, press_y_root_ = 0;
  bool edge_cursor_ = false;
  // Native file drop in progress.
  static void drag_context_gone(gpointer self, GObject* context);
  void finish_leave();
  bool drop_active_ = false;
  bool drop_entered_ = false;
  bool drop_moved_ = false;  // moved while the paths were on their way
  GdkDragContext* leave_context_ = nullptr;  // weakly watched, see drop_leave
  int enter_x_ = 0, enter_y_ = 0;
  int drop_x_ = 0, drop_y_ = 0;
  // Reloads after the web process ended.
  void reload_page();
  void cancel_reload();
  std::optional<std::chrono::steady_clock::time_point> last_reload_;
  guint reload_timer_ = 0;
};

class AppImpl final : public App {
 public:
  struct Hooks {
    SecondInstanceHook second_instance;
    CommandHandler commands;
    SetupHook setup;
    WindowEventHook window_event;
    RunEventHook run_event;
    PageFilter page_filter;
    bool single_instance = false;
    bool file_dialog = false;
    bool file_system = false;
    bool notifications = false;
    bool automation = false;
    int workers = 0;
    std::string log_stem;  // empty: no log file
    std::vector<std::string> deep_link_schemes;
  };

  AppImpl(AppContext context, Hooks hooks);
  ~AppImpl() override;

  Result<int> run(std::vector<std::string> argv);

  const AppInfo& info() const override { return context_.info; }
  const std::vector<std::string>& args() const override { return args_; }
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  Result<std::shared_ptr<Window>> create_window(WindowConfig config) override;
  Status emit(std::string_view event, const ordered_json& payload) override;
  Status emit_all(std::string_view event, const std::vector<ordered_json>& payloads,
                  std::function<void()> taken) override;
  void exit(int code) override;
  void request_exit() override;

  const AppContext& context() const { return context_; }
  const Hooks& hooks() const { return hooks_; }
  const std::atomic<bool>& alive() const { return *alive_; }
  std::shared_ptr<std::atomic<bool>> alive_flag() const { return alive_; }
  PageEventQueue& page_events() { return *page_events_; }

  // Main thread.
  std::shared_ptr<WindowImpl> make_window(const WindowConfig& config);
  void window_destroyed(const std::string& label);
  void window_event(WindowImpl& window, WindowEvent& event);
  void on_page_call(WindowImpl& window, const std::shared_ptr<PageChannel>& channel, std::uint32_t id,
                    std::string_view text);
  void on_automation_started(WebKitAutomationSession* session);
  WebKitWebView* automation_view();
  void serve_scheme(WebKitURISchemeRequest* request);
  // Runs `work` on the worker pool and answers `reply` on the main thread;
  // blocking work it hands back goes on to the blocking pool.
  void run_task(std::function<CommandAnswer()> work, std::shared_ptr<PendingReply> reply);

 private:
  friend struct AppSignals;
  int on_command_line(GApplicationCommandLine* command_line);
  void on_startup();
  void make_web_context();
  // The configured windows that start hidden, opened before the application
  // has registered on the bus.
  void open_hidden_windows_early();
  void do_exit(int code);
  // `remote_url`: the calling web page's address, judged by the remote
  // pages' check; null for the embedded page.
  void run_shell_operation(WindowImpl& window, const PageMessage& message,
                           std::shared_ptr<PendingReply> reply, const char* remote_url = nullptr);

  AppContext context_;
  Hooks hooks_;
  std::vector<std::string> args_;
  GtkApplication* gapp_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::shared_ptr<AnswerQueue> answers_;
  GThreadPool* pool_ = nullptr;
  GThreadPool* blocking_pool_ = nullptr;
  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<WindowImpl>, std::less<>> windows_;
  // Shared with the windows, whose handles may outlive the application.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(false);
  bool primary_seen_ = false;
  bool windows_opened_early_ = false;
  std::string start_failure_;  // why the first start could not begin
  bool exiting_ = false;
  int exit_code_ = 0;
  std::unique_ptr<class ColourWatchHolder> colour_watch_;
  std::unique_ptr<class ForwardWatch> forward_watch_;
  std::shared_ptr<PageEventQueue> page_events_;
};

// Shell operations: the page's "shell:<group>:<operation>" calls.
struct ShellCall {
  AppImpl& app;
  WindowImpl& window;
  std::string operation;  // "window:close"
  ordered_json args;      // named arguments (an object)
};
// How an operation answers: at once (main thread), on the worker pool, or
// later by itself (the file dialog).
struct Immediate {
  Result<std::string> answer;
};
struct OnPool {
  std::function<Result<std::string>()> work;
};
struct Deferred {};
using OperationOutcome = std::variant<Immediate, OnPool, Deferred>;
OperationOutcome run_operation(ShellCall& call, std::shared_ptr<PendingReply> reply);

// How close to the edge of a frameless window a press starts a resize, and
// which edge a press at (x, y) in a view of that size grabs.
inline constexpr double kResizeBorder = 6;
std::optional<GdkWindowEdge> resize_edge(double x, double y, int width, int height);

// Pure helpers behind the path and fs groups (testable without a window).
Result<ordered_json> path_operation(std::string_view operation, const ordered_json& args,
                                    const AppInfo& info);
Result<ordered_json> fs_operation(std::string_view operation, const ordered_json& args,
                                  const Permissions& permissions);

}  // namespace zorvane::shell::detail

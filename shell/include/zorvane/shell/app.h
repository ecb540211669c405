#pragma once
// The application: one instance per program run, built by AppBuilder, run on
// the main thread's GLib event loop.
#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorvane/common/result.h"
#include "zorvane/shell/bridge.h"
#include "zorvane/shell/config.h"
#include "zorvane/shell/window.h"

namespace zorvane::shell {

// What happens to the event loop; delivered on the main thread.
struct RunEvent {
  enum class Kind {
    // `code` set: exit(code) was called and the request cannot be
    // prevented. No code: request_exit() or the last window went away.
    ExitRequested,
    // The loop is ending; the last chance to stop threads and remove files.
    Exit,
  };
  explicit RunEvent(Kind k, std::optional<int> c = std::nullopt) : kind(k), code(c) {}
  Kind kind;
  std::optional<int> code;

  // ExitRequested without a code only: the program keeps running.
  void prevent_exit() { exit_prevented = true; }
  bool exit_prevented = false;
};

class App;

using SetupHook = std::function<Status(App&)>;
using WindowEventHook = std::function<void(Window&, WindowEvent&)>;
using RunEventHook = std::function<void(App&, RunEvent&)>;
// Rewrites an HTML page of the embedded assets just before it is served, on
// the main thread: `key` is the asset's key ("/index.html"), `html` its text.
using PageFilter = std::function<std::string(App&, std::string_view key, std::string html)>;
// A later start of the program: its argv (program path first) and cwd.
using SecondInstanceHook =
    std::function<void(App&, std::vector<std::string> argv, std::string cwd)>;
// The one dispatch of program commands. Runs as a task on the shell's worker
// pool (any worker thread, several at once) and returns the answer's JSON
// text or the error sentence; the shell hands it to the page exactly once.
// A name it does not hold answers command_not_found(name).
// Instead of an answer, a command may hand the shell work that can block a
// thread for long (a lookup on a network mount that does not answer): it
// runs on the shell's pool for blocking work, so it never holds a command
// worker, and what it returns is the command's answer.
struct BlockingWork {
  std::function<Result<std::string>()> work;
};
using CommandAnswer = std::variant<Result<std::string>, BlockingWork>;
using CommandHandler = std::function<CommandAnswer(App&, const Invocation&)>;

// Managed states: one instance per type, registered once, looked up by type
// from any thread. They live as long as the App.
class StateRegistry {
 public:
  // False (and `state` dropped) when a T is already managed.
  template <typename T>
  bool manage_shared(std::shared_ptr<T> state) {
    std::unique_lock lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }
  // Builds the T in place from `args`.
  template <typename T, typename... Args>
  bool manage(Args&&... args) {
    return manage_shared<T>(std::make_shared<T>(std::forward<Args>(args)...));
  }
  // Null while no T is managed.
  template <typename T>
  T* try_state() const {
    std::shared_lock lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  // The state, or the "not managed" error naming parameter and command.
  template <typename T>
  Result<T*> state(std::string_view parameter, std::string_view command) const {
    if (T* found = try_state<T>()) return found;
    return state_not_managed(parameter, command);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

class App : public StateRegistry {
 public:
  virtual ~App() = default;

  virtual const AppInfo& info() const = 0;
  // This run's own arguments, program path first.
  virtual const std::vector<std::string>& args() const = 0;

  // Null when no window has that label. Any thread.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  // Builds and shows a window (any thread). An error when a window with
  // that label is open or the application has no loop to build it on.
  virtual Result<std::shared_ptr<Window>> create_window(WindowConfig config) {
    return fail("this application cannot open a window for {}", config.label);
  }

  // Sends an event to every page (any thread). The payload reaches the
  // page's `listen` handlers; an error when it cannot be written as JSON.
  virtual Status emit(std::string_view event, const ordered_json& payload) = 0;
  // Sends events of one name to every page, in order and in one go, and
  // calls `taken` once every page that listens ran them, so a sender can
  // keep pace with the pages. An error when a payload cannot be written as
  // JSON: then none is sent and `taken` is never called. Any thread; the
  // application's own `taken` runs on the main loop, this default one emits
  // them one by one and calls it at once.
  virtual Status emit_all(std::string_view event, const std::vector<ordered_json>& payloads,
                          std::function<void()> taken) {
    for (const auto& payload : payloads) {
      if (auto sent = emit(event, payload); !sent) return sent;
    }
    if (taken) taken();
    return {};
  }

  // Ends the event loop with `code` after ExitRequested and Exit (any thread).
  virtual void exit(int code) = 0;
  // An exit the run-event hook may prevent; not prevented, it is exit(0).
  virtual void request_exit() = 0;
};

class AppBuilder {
 public:
  explicit AppBuilder(AppContext context);
  ~AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;

  // One instance per application id: a later start forwards its argv and
  // cwd to `hook` on the first one's main thread and exits 0.
  AppBuilder& single_instance(SecondInstanceHook hook);
  // The groups "dialog" and "fs" of shell operations answer only when their
  // service is registered (and the permission table grants them).
  AppBuilder& file_dialog();
  AppBuilder& file_system();
  // Desktop notifications: a Notifier carrying the product name, managed as
  // a state (try_state<Notifier>()) once the application starts.
  AppBuilder& notifications();
  // The program's only log output: the rotating file `stem` in the per-user
  // log folder of the application id, opened once this start is known to be
  // the first (a later one only forwards and opens nothing). When it cannot
  // be opened, run() answers the error.
  AppBuilder& log_file(std::string stem);
  // Links of these URL schemes that the program was started with are
  // announced to the DeepLinks listeners (managed as a state) as the
  // application starts, before the setup hook.
  AppBuilder& deep_links(std::vector<std::string> schemes);
  AppBuilder& invoke_handler(CommandHandler handler);
  // Run once on the main thread when the windows exist (hidden ones stay
  // hidden). An error ends the program with a setup-failure message.
  AppBuilder& setup(SetupHook hook);
  AppBuilder& on_window_event(WindowEventHook hook);
  AppBuilder& on_run_event(RunEventHook hook);
  // Lets the program put what only it knows at run time into the pages it
  // serves, so that their first paint already shows it.
  AppBuilder& page_filter(PageFilter filter);
  // Lets WebKitWebDriver drive window "main". Off unless asked for; the
  // program turns it on for "--automation" on its command line.
  AppBuilder& automation(bool allowed);
  // Size of the worker pool that runs commands (default: processor count,
  // at least 4).
  AppBuilder& worker_threads(int count);

  // Builds the application and runs the event loop on this thread until it
  // ends. The exit code, or an error when the application could not be built.
  Result<int> run(std::vector<std::string> argv);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// For a program none of whose windows composites on the GPU (every
// WindowConfig::gpu_compositing false): the engine then sets up no GPU
// renderer in this process, whose display alone (loading and starting the
// GL driver) holds back the first web process by 60-130 ms. Call it first
// in main, before any thread of the program's own; the programs it starts
// keep the engine's defaults.
void forgo_gpu_renderer();

}  // namespace zorvane::shell

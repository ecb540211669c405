#include "lib.h"

#include <glib-unix.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "agent/agent_cli.h"
#include "ai_tools/quib_sync.h"
#include "commands.h"
#include "host/dropped_files.h"
#include "host/main_window.h"
#include "host/pid_file.h"
#include "tray/awake.h"
#include "tray/tray.h"
#include "tray/tray_monitor.h"
#include "host/window_ops.h"
#include "host/window_state.h"
#include "zorvane/common/data_folder.h"
#include "zorvane/common/log.h"
#include "zorvane/common/log_sink.h"
#include "zorvane/common/thread.h"
#include "zorvane/common/user_folders.h"
#include "zorvane/desktop_config/app_config.h"
#include "zorvane/platform/system_bus.h"
#include "zorvane/shell/context_thread.h"

namespace zorvane::desktop {
namespace {

// The application, once the shell has handed it to the start-up hook. The
// window-event hook is not given it, and every hook runs on the main thread.
std::atomic<shell::App*> g_app{nullptr};

// The Exit steps run once, whichever way the loop ends.
std::atomic<bool> g_exit_steps_ran{false};

// How long a stop signal waits for the normal exit before the program ends
// itself.
constexpr std::chrono::milliseconds kStopGrace{2500};
// The longest start-up waits to learn whether the system bus answers.
constexpr std::chrono::milliseconds kSystemBusSettle{1000};

EventEmitter emitter_of(shell::App& app) {
  return [&app](std::string_view event, const nlohmann::ordered_json& payload) {
    return app.emit(event, payload);
  };
}

bool has_tray_flag(const std::vector<std::string>& argv) {
  return std::find(argv.begin(), argv.end(), "--tray") != argv.end();
}

// SIGTERM and SIGINT end the program the way the tray's exit does: an exit
// with code 0, so the Exit steps remove the pid files and stop the watcher.
// The main loop took a stop signal; the exit is on its way.
std::atomic<bool> g_stop_taken{false};

gboolean on_stop_signal(gpointer data) {
  g_stop_taken.store(true);
  auto* app = static_cast<shell::App*>(data);
  log::info(kLibTarget, "asked to stop by a signal; exiting");
  app->exit(0);
  return G_SOURCE_CONTINUE;
}

// A stop signal normally ends the program through the main loop. Should
// that loop be held (a library waiting on a bus that never answers, say),
// this thread sees the same signal on a loop of its own and, when the grace
// is over and the loop still has not taken it, ends the program after the
// exit step others rely on: the pid files that say it runs. An exit the
// loop has begun is left to finish its steps.
gboolean arm_stop_guard(gpointer data) {
  GSource* timer = g_timeout_source_new(static_cast<guint>(kStopGrace.count()));
  g_source_set_callback(
      timer,
      [](gpointer) -> gboolean {
        if (g_stop_taken.load()) return G_SOURCE_REMOVE;
        log::warn(kLibTarget, "the main loop did not take the stop signal within {} ms; ending the program now",
                  kStopGrace.count());
        remove_pid_files();
        std::_Exit(0);
      },
      nullptr, nullptr);
  g_source_attach(timer, static_cast<GMainContext*>(data));
  g_source_unref(timer);
  return G_SOURCE_REMOVE;
}

void start_stop_guard() {
  GMainContext* context = g_main_context_new();
  for (int sig : {SIGTERM, SIGINT}) {
    GSource* source = g_unix_signal_source_new(sig);
    g_source_set_callback(source, arm_stop_guard, context, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
  }
  auto guard = spawn_thread("zorvane-stop-guard", [context] {
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    g_main_loop_run(loop);  // until the process ends
  });
  if (!guard) {
    log::warn(kLibTarget, "could not start the stop guard: {}", guard.error());
    return;
  }
  guard->detach();
}

void install_stop_signals(shell::App& app) {
  g_unix_signal_add(SIGTERM, on_stop_signal, &app);
  g_unix_signal_add(SIGINT, on_stop_signal, &app);
  start_stop_guard();
}

void run_exit_steps(shell::App& app) {
  if (g_exit_steps_ran.exchange(true)) return;
  if (auto* layout = app.try_state<LayoutState>()) save_window_layout(*layout);
  if (auto* tray = app.try_state<TrayState>()) tray->stop_now();
  if (auto* runs = app.try_state<AgentRunRegistry>()) stop_all_agent_runs(*runs);
  // Nothing the holder switched off may stay off once the program is gone.
  if (auto* awake = app.try_state<KeepAwakeHolder>()) awake->release_at_exit();
  if (auto* sync = app.try_state<AiToolSyncState>()) detach_ai_tool_sync(*sync);
  if (auto* handle = app.try_state<WatcherHandle>()) {
    std::shared_ptr<Watchers> watchers;
    {
      auto guard = handle->lock.lock();
      if (!guard.poisoned()) watchers = std::move(handle->watchers);
    }
    if (watchers) watchers->stop();
  }
  remove_pid_files();
}

}  // namespace

nlohmann::ordered_json to_json(const SecondInstancePayload& payload) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["argv"] = payload.argv;
  out["cwd"] = payload.cwd;
  return out;
}

void settle_before_libraries(char** argv, char** env) {
  platform::settle_system_bus_at_start(argv, env, kSystemBusSettle);
}

int run_application(int argc, char** argv) {
  // The dashboard draws in software: no GPU renderer is set up for it.
  // First of all: a change made before the libraries' start-up does not
  // last (the C library takes up the environment it was started with), so
  // this is the earliest moment; the one other thread by now is the
  // engine's allocator scavenger, which never reads the environment.
  shell::forgo_gpu_renderer();
  std::vector<std::string> args(argv, argv + argc);
  // The program's own connection to the bus on its way.
  platform::begin_system_bus();

  auto made = shell::build_context_on_thread(config::app_context, 1);
  if (!made.context) return made.exit_code;

  shell::AppBuilder builder(std::move(*made.context));
  builder.single_instance(on_second_instance)
      .file_dialog()
      .notifications()
      .file_system()
      .invoke_handler(invoke_handler)
      .setup([](shell::App& app) {
        g_app.store(&app);
        install_stop_signals(app);
        return on_setup(app);
      })
      .on_window_event(on_main_window_event)
      .on_run_event(on_run_event)
      .page_filter([](shell::App& app, std::string_view, std::string html) {
        // The page paints once, in the window's appearance, never dark first.
        auto main = app.window(config::kMainWindowLabel);
        auto window = main ? layout_window(main) : nullptr;
        const Appearance appearance = window ? window->theme().value_or(Appearance::Dark) : Appearance::Dark;
        return page_in_appearance(std::move(html), appearance);
      })
      .automation(std::find(args.begin(), args.end(), "--automation") != args.end());

  auto ran = builder.run(std::move(args));
  g_app.store(nullptr);
  if (!ran) {
    std::fprintf(stderr, "building the application failed: %s\n", ran.error().c_str());
    return 1;
  }
  return *ran;
}

Status on_setup(shell::App& app) {
  // 1. The log sink; without it nothing else should run.
  auto log_folder = log::user_log_folder(config::kAppIdentifier);
  if (!log_folder) return Error{log_folder.error()};
  log::FileSinkSettings sink;
  sink.folder = *log_folder;
  sink.stem = std::string(kLogStem);
  if (auto installed = log::install_file_sink(std::move(sink)); !installed) return installed;
  // What settle_before_libraries decided.
  if (platform::system_bus_pointed_elsewhere()) {
    log::warn(kLibTarget,
              "the system bus did not answer within {} ms; the service is reached once it does",
              kSystemBusSettle.count());
  }

  // 2. One data folder for the pid file and the watchers.
  const auto root = data_root();

  // 3. The agent-run table, empty.
  // Its runs hand their lines over in batches, each once the pages took the
  // last, so a helper that prints fast is held to the pages' pace.
  app.manage_shared<AgentRunRegistry>(std::make_shared<AgentRunRegistry>(
      AgentEventSink([&app](std::vector<nlohmann::ordered_json> payloads, std::function<void()> taken) {
        return app.emit_all(kAgentCliEvent, payloads, std::move(taken));
      })));
  // The files dropped lately, which the window's drop events fill.
  app.manage<DroppedFiles>();

  // 4. The keep-awake holder keeps this folder for its whole life.
  auto awake = start_keep_awake(root);
  if (awake) app.manage_shared<KeepAwakeHolder>(awake);

  // 5. The AI-tool sync keeps its own state and thread.
  start_ai_tool_sync(app);

  // 6. The tray pid file.
  if (auto written = write_pid_file(root, kTrayPidFile)) {
    log::info(kLibTarget, "wrote {}", written->string());
  } else {
    log::warn(kLibTarget, "could not write the tray pid file: {}", written.error());
  }

  // 7. The remembered window layout.
  {
    auto main = app.window(config::kMainWindowLabel);
    auto layout_main = main ? layout_window(main) : nullptr;
    auto layout = restore_window_layout(layout_main.get(), user_config_folder(config::kAppIdentifier),
                                        emitter_of(app));
    app.manage_shared<LayoutState>(std::shared_ptr<LayoutState>(std::move(layout)));
  }

  // 8. Shown unless asked to stay in the tray.
  if (has_tray_flag(app.args())) {
    log::info(kLibTarget, "started with {} — staying in the notification area", "--tray");
  } else {
    show_main_window(app);
  }

  // 9. The tray is required. Start-up ends here without it, so the pid
  // files written above must not outlive the process and claim it runs.
  if (auto tray = build_tray(app); !tray) {
    remove_pid_files();
    return tray;
  }

  // 10. The watchers are not: without them the page only misses updates.
  auto handle = std::make_shared<WatcherHandle>();
  // The tray reads the status file when it changes instead of every second.
  auto* tray = app.try_state<TrayState>();
  auto tray_wake = tray != nullptr ? tray->wake : std::make_shared<TrayWake>();
  // So does the keep-awake holder, which otherwise looks every 5 s.
  std::vector<StatusFileListener> listeners{status_listener(tray_wake)};
  if (awake) {
    listeners.push_back({[awake] { awake->poke(); }, [awake](bool watched) { awake->set_file_watched(watched); }});
  }
  // Told before the watcher runs: a folder it finds gone at once says so
  // after this, never before.
  for (const auto& listener : listeners) listener.set_watched(true);
  if (auto watchers = start_watchers(root, waking_on_status_change(emitter_of(app), listeners), system_clock(),
                                     waking_on_status_watch(listeners))) {
    handle->watchers = std::move(watchers).value();
  } else {
    for (const auto& listener : listeners) listener.set_watched(false);
    log::error(kLibTarget, "could not watch {}: {}", root.string(), watchers.error());
  }
  app.manage_shared<WatcherHandle>(std::move(handle));
  return {};
}

void on_main_window_event(shell::Window& window, shell::WindowEvent& event) {
  if (window.label() != config::kMainWindowLabel) return;
  shell::App* app = g_app.load();
  LayoutState* layout = app ? app->try_state<LayoutState>() : nullptr;
  switch (event.kind) {
    case shell::WindowEvent::Kind::Resized:
      if (layout) {
        if (auto main = app->window(config::kMainWindowLabel)) {
          track_window_size(*layout_window(main), *layout, event.size.width, event.size.height);
        }
      }
      break;
    case shell::WindowEvent::Kind::CloseRequested:
      // Closing only hides: the program lives on in the tray.
      event.prevent_close();
      if (layout) save_window_layout(*layout);
      if (app) {
        hide_main_window(*app);
      } else {
        (void)window.hide();
      }
      break;
    case shell::WindowEvent::Kind::ThemeChanged:
      if (app) {
        if (auto main = app->window(config::kMainWindowLabel)) {
          publish_appearance(*layout_window(main),
                             event.theme == shell::Theme::Light ? Appearance::Light : Appearance::Dark,
                             emitter_of(*app));
        }
      }
      break;
    case shell::WindowEvent::Kind::FilesDropped:
      if (auto* dropped = app ? app->try_state<DroppedFiles>() : nullptr) dropped->remember(event.paths);
      break;
    default:
      break;
  }
}

void on_run_event(shell::App& app, shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEvent::Kind::ExitRequested:
      // Only an exit with a code ends the program; any other keeps it in
      // the notification area.
      if (!event.code) event.prevent_exit();
      break;
    case shell::RunEvent::Kind::Exit:
      run_exit_steps(app);
      break;
  }
}

void on_second_instance(shell::App& app, std::vector<std::string> argv, std::string cwd) {
  if (has_tray_flag(argv)) {
    log::debug(kLibTarget, "second instance asked for the tray only; staying hidden");
    if (auto* tray = app.try_state<TrayState>()) tray->poke_now();
  } else {
    show_main_window(app);
  }
  const SecondInstancePayload payload{std::move(argv), std::move(cwd)};
  if (auto sent = app.emit(kSecondInstanceEvent, to_json(payload)); !sent) {
    log::warn(kLibTarget, "could not forward the second instance argv: {}", sent.error());
  }
}

}  // namespace zorvane::desktop

/*
 * Builds the shell context, hangs the viewer's hooks on the app builder and runs the app until it
 * yields an exit code. Launch requests come from the program's own arguments, a second start or a
 * deep link, and all of them end in handle_launch. The first is handled inside the setup hook,
 * whose result it becomes; the others go through spawn_launch to detached threads, where a failure
 * can only be logged. Setup registers the managed state before it handles that first request.
 */
#include "lib.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "edge_windows.h"
#include "launch.h"
#include "navigation.h"
#include "permissions_windows.h"
#include "zorvane/common/log.h"
#include "zorvane/shell/context_thread.h"
#include "zorvane/shell/deep_links.h"
#include "zorvane/viewer_config/app_config.h"

namespace zorvane::viewer {

int run_application(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);

  auto made = shell::build_context_on_thread(config::viewer_context, 101);
  if (!made.context) return made.exit_code;

  // The window-event hook is handed only the window; the app reaches it
  // from the setup hook, which runs before any viewer window exists.
  shell::App* running = nullptr;
  // Two hooks hold `running` by reference, which works because builder.run is called in this same
  // function while the local is alive.
  shell::AppBuilder builder(std::move(*made.context));
  builder.single_instance(on_second_start)
      .log_file(std::string(kLogStem))
      .deep_links({std::string(config::kDeepLinkScheme)})
      .setup([&running](shell::App& app) {
        running = &app;
        return on_viewer_setup(app);
      })
      .on_window_event([&running](shell::Window& window, shell::WindowEvent& event) {
        // Until setup has stored the app, window events are dropped.
        if (running) on_window_event(*running, window, event, *system_clock());
      });
  auto ran = builder.run(std::move(args));
  if (!ran) {
    std::fprintf(stderr, "error while running %s: %s\n", std::string(config::kProductName).c_str(),
                 ran.error().c_str());
    return 1;
  }
  return *ran;
}

WindowPolicy viewer_window_policy() {
  WindowPolicy policy;
  policy.allow_navigation = allow_navigation;
  policy.on_new_window = on_new_window;
  policy.install_permissions = install_permissions;
  policy.colour_edge = colour_edge;
  return policy;
}

Status on_viewer_setup(shell::App& app) {
  app.manage<Ending>();
  app.manage<Cascade>();
  app.manage_shared<WindowPolicy>(std::make_shared<WindowPolicy>(viewer_window_policy()));
  if (auto* links = app.try_state<shell::DeepLinks>()) {
    links->listen([&app](const std::vector<std::string>& urls) { on_open_url(app, urls); });
  }
  const auto& argv = app.args();
  // An empty argv has no program path to skip, and begin() + 1 would then lie past the end.
  std::vector<std::string> request(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());
  return handle_launch(app, request);
}

void on_second_start(shell::App& app, std::vector<std::string> argv, std::string /*cwd*/) {
  if (!argv.empty()) argv.erase(argv.begin());
  spawn_launch(app, std::move(argv));
}

void on_open_url(shell::App& app, const std::vector<std::string>& urls) {
  // Two URLs announced together become two one-element requests on separate threads, so their
  // order is not fixed.
  for (const auto& url : urls) spawn_launch(app, {url});
}

void spawn_launch(shell::App& app, std::vector<std::string> request) {
  try {
    // The thread owns its request but only refers to the app, which must outlive it.
    std::thread([&app, request = std::move(request)] { launch_in_background(app, request); })
        .detach();
  } catch (const std::exception& e) {
    // Without a thread the request would vanish unseen.
    std::fprintf(stderr, "could not start a launch thread: %s\n", e.what());
    std::abort();
  }
}

void launch_in_background(shell::App& app, const std::vector<std::string>& request) {
  if (auto launched = handle_launch(app, request); !launched) {
    log::error(kLibTarget, "could not open a window: {}", launched.error());
  }
}

}  // namespace zorvane::viewer

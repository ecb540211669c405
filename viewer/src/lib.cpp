#include "lib.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "launch.h"
#include "zorvane/common/log.h"
#include "zorvane/shell/context_thread.h"
#include "zorvane/shell/deep_links.h"
#include "zorvane/viewer_config/app_config.h"

namespace zorvane::viewer {

int run_application(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);

  auto made = shell::build_context_on_thread(config::viewer_context, 101);
  if (!made.context) return made.exit_code;

  shell::AppBuilder builder(std::move(*made.context));
  builder.single_instance(on_second_start)
      .log_file(std::string(kLogStem))
      .deep_links({std::string(config::kDeepLinkScheme)})
      .setup(on_viewer_setup)
      .on_window_event(on_window_event);
  auto ran = builder.run(std::move(args));
  if (!ran) {
    std::fprintf(stderr, "error while running %s: %s\n", std::string(config::kProductName).c_str(),
                 ran.error().c_str());
    return 1;
  }
  return *ran;
}

WindowPolicy viewer_window_policy() {
  // The navigation, new-window, clipboard and border rules plug in here.
  return WindowPolicy{};
}

Status on_viewer_setup(shell::App& app) {
  app.manage<Ending>();
  app.manage<Cascade>();
  app.manage_shared<WindowPolicy>(std::make_shared<WindowPolicy>(viewer_window_policy()));
  if (auto* links = app.try_state<shell::DeepLinks>()) {
    links->listen([&app](const std::vector<std::string>& urls) { on_open_url(app, urls); });
  }
  const auto& argv = app.args();
  std::vector<std::string> request(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());
  return handle_launch(app, request);
}

void on_second_start(shell::App& app, std::vector<std::string> argv, std::string /*cwd*/) {
  if (!argv.empty()) argv.erase(argv.begin());
  spawn_launch(app, std::move(argv));
}

void on_open_url(shell::App& app, const std::vector<std::string>& urls) {
  for (const auto& url : urls) spawn_launch(app, {url});
}

void spawn_launch(shell::App& app, std::vector<std::string> request) {
  try {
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

void on_window_event(shell::Window& /*window*/, shell::WindowEvent& /*event*/) {
  // The close protocol and the border colour take their events here.
}

}  // namespace zorvane::viewer

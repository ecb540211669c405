/*
 * Ties the gui pid file to the main window's visibility: showing writes it and hiding removes it.
 * Results of the window calls are dropped, so a refused call doesn't stop the file from following.
 */
#include "window_ops.h"

#include "pid_file.h"
#include "zorvane/common/data_folder.h"
#include "zorvane/common/log.h"
#include "zorvane/desktop_config/app_config.h"

namespace zorvane::desktop {

void show_main_window(shell::App& app) {
  auto main = app.window(config::kMainWindowLabel);
  // Without a window no pid file is written either, so the file doesn't announce a window that
  // isn't there.
  if (!main) {
    log::warn(kTrayTarget, "no main window to show");
    return;
  }
  // Each step is worth trying even when an earlier one failed.
  (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
  auto written = write_pid_file(data_root(), kGuiPidFile);
  if (written) {
    log::info(kTrayTarget, "wrote {}", written->string());
  } else {
    log::warn(kTrayTarget, "could not write the gui pid file: {}", written.error());
  }
}

void hide_main_window(shell::App& app) {
  if (auto main = app.window(config::kMainWindowLabel)) (void)main->hide();
  remove_pid_file(data_root(), kGuiPidFile);
}

void remove_pid_files() {
  const auto root = data_root();
  remove_pid_file(root, kGuiPidFile);
  remove_pid_file(root, kTrayPidFile);
}

}  // namespace zorvane::desktop

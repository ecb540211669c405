#include "tray/tray_actions.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/window_ops.h"
#include "tray/startup_link.h"
#include "zorvane/common/data_folder.h"
#include "zorvane/common/log.h"

namespace zorvane::desktop {
namespace fs = std::filesystem;
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// `relative` beneath the folder `dir`, no link followed on any component.
int open_beneath(int dir, std::string_view relative, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const std::string path(relative);
  int fd = static_cast<int>(::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how));
  if (fd < 0 && errno == ENOSYS) {
    // Kernels before openat2: at least the last component is no link.
    if (path.find("..") != std::string::npos) {
      errno = EXDEV;
      return -1;
    }
    fd = ::openat(dir, path.c_str(), flags | O_NOFOLLOW, mode);
  }
  return fd;
}

void notify_with(shell::App& app, const TrayServices& services, std::string_view title,
                 std::string_view body) {
  if (services.notify) services.notify(app, title, body);
}

// Writes a flag file and reports the outcome.
void raise_flag(shell::App& app, const TrayServices& services, std::string_view relative,
                std::string_view text, std::string_view written_log, std::string_view title,
                std::string_view body, std::string_view failed_title) {
  const fs::path root = data_root();
  if (auto written = write_flag_file(root, relative, text); !written) {
    log::error(kTrayTarget, "could not write {}: {}", (root / std::string(relative)).string(), written.error());
    notify_with(app, services, failed_title, written.error());
    return;
  }
  log::info(kTrayTarget, "{}", written_log);
  notify_with(app, services, title, body);
}

void exit_program(shell::App& app, const TrayServices& services) {
  hide_main_window(app);
  if (auto stopped = stop_service(services.service_manager())) {
    log::info(kTrayTarget, "service stop issued ({})", stopped->method);
  } else {
    log::error(kTrayTarget, "could not stop the service on exit: {}", stopped.error());
  }
  services.clock->sleep_for(std::chrono::seconds(2));
  app.exit(0);
}

void restart(shell::App& app, const TrayServices& services) {
  const fs::path root = data_root();
  auto status = query_service(services.service_manager(), root, *services.clock);
  if (status && status->running) {
    raise_flag(app, services, kRestartFlagFile, kRestartFlagText,
               "restart flag written — zorvane-host will relaunch the agent", "zorvane — restarting",
               "restarting service — will return momentarily", "restart failed");
    return;
  }
  log::info(kTrayTarget, "service is stopped — starting it instead of writing the restart flag");
  if (auto started = start_service(services.service_manager(), true)) {
    log::info(kTrayTarget, "service start issued ({})", started->method);
    notify_with(app, services, "zorvane — starting", "starting service — will return momentarily");
  } else {
    log::error(kTrayTarget, "could not start the service: {}", started.error());
    notify_with(app, services, "restart failed", started.error());
  }
}

void toggle_start_on_login(shell::App& app, const TrayServices& services) {
  Status changed;
  if (startup_link_state()) {
    changed = remove_startup_link();
  } else if (auto created = create_startup_link()) {
    log::info(kTrayTarget, "wrote {}", created->string());
  } else {
    changed = Error{created.error()};
  }
  if (!changed) {
    log::error(kTrayTarget, "could not change the start-on-login shortcut: {}", changed.error());
    notify_with(app, services, "zorvane — start on login", changed.error());
  }
  auto* tray = app.try_state<TrayState>();
  if (tray == nullptr) return;
  {
    auto guard = tray->menu_lock.lock();
    // The mark shows what is on disk, whatever the change did.
    if (!guard.poisoned() && tray->icon) (void)tray->icon->set_item_checked("start_on_login", startup_link_state());
  }
  tray->poke->store(true);
}

}  // namespace

Status write_flag_file(const fs::path& root, std::string_view relative, std::string_view text) {
  const fs::path rel(relative);
  std::error_code ec;
  fs::create_directories(root / rel.parent_path(), ec);
  if (ec) return fail("{}", ec.message());
  Fd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail("{}", std::strerror(errno));
  Fd fd(open_beneath(dir.get(), relative, O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    if (errno == ELOOP || errno == EXDEV) return fail("{} (a link is in the way)", std::strerror(errno));
    return fail("{}", std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail("{}", std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (::ftruncate(fd.get(), 0) != 0) return fail("{}", std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("{}", std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void run_tray_action(shell::App& app, std::string_view item_id, const TrayServices& services) {
  if (item_id == "open") {
    show_main_window(app);
  } else if (item_id == "exit") {
    exit_program(app, services);
  } else if (item_id == "restart") {
    restart(app, services);
  } else if (item_id == "kivra_kill") {
    raise_flag(app, services, kKivraKillFlagFile, kKivraKillFlagText,
               "kivra kill flag written — the service will end every kivra session", "zorvane — kivra",
               "ending every kivra session on this machine", "kivra kill failed");
  } else if (item_id == "open_kivra") {
    if (auto launched = services.launch_viewer ? services.launch_viewer() : Status(fail("no viewer"));
        !launched) {
      log::warn(kTrayTarget, "could not open zorvane kivra: {}", launched.error());
    }
  } else if (item_id == "start_on_login") {
    toggle_start_on_login(app, services);
  } else {
    log::debug(kTrayTarget, "unhandled tray menu id: {}", item_id);
  }
}

void run_tray_action(shell::App& app, std::string_view item_id) {
  run_tray_action(app, item_id, default_tray_services());
}

}  // namespace zorvane::desktop

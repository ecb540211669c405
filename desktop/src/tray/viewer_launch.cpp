#include "viewer_launch.h"

#include <sys/stat.h>

#include <memory>
#include <system_error>

#include "host/utility_commands.h"
#include "zorvane/common/data_folder.h"
#include "zorvane/common/log.h"
#include "zorvane/common/thread.h"
#include "zorvane/common/url.h"
#include "zorvane/common/web_origin.h"
#include "zorvane/platform/spawn.h"

namespace zorvane::desktop {
namespace {

std::optional<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

// The body of the waiting thread: the viewer's exit status is of no use,
// only its reaping.
void reap_viewer(platform::Child& child) { (void)child.wait(); }

}  // namespace

std::string viewer_service_host(const std::filesystem::path& data_root, const JsonFileOptions& options) {
  // Opened beneath the data folder it was given. A failed read has already
  // been logged by the locked read itself.
  JsonFileOptions beneath = options;
  if (!beneath.data_root) beneath.data_root = data_root;
  auto config = read_json_file(data_root / "config" / "config.json", beneath);
  return std::string(web_origin_host(choose_web_origin(config ? &config.value() : nullptr)));
}

std::string viewer_link(std::string_view host) { return fmt::format("https://{}/kivra", host); }

std::optional<std::filesystem::path> kivra_viewer_path_beside(
    const std::optional<std::filesystem::path>& executable) {
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  auto viewer = executable->parent_path() / kViewerFileName;
  struct stat info {};
  if (::stat(viewer.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return viewer;
}

std::optional<std::filesystem::path> kivra_viewer_path() {
  return kivra_viewer_path_beside(running_executable());
}

bool kivra_viewer_present() { return kivra_viewer_path().has_value(); }

Result<int> launch_kivra_viewer_from(const std::filesystem::path& data_root,
                                     const std::optional<std::filesystem::path>& viewer,
                                     const JsonFileOptions& options) {
  auto checked = check_web_link(viewer_link(viewer_service_host(data_root, options)));
  if (!checked) return Error{checked.error()};
  const std::string link = std::move(checked).value();
  auto url = parse_url(link);
  if (!url) return fail("refusing to open {}: {}", link, url.error());
  if (!url->host || !web_origin_of_host(*url->host)) {
    return fail("refusing to open a link off zorvane: {}", link);
  }
  if (!viewer) return fail("zorvane kivra is not installed");

  // The standard streams are the null device; no descriptor of this program
  // reaches the viewer, and a session of its own leaves it no terminal
  // whose signals it shares.
  platform::ChildSpec spec;
  spec.program = *viewer;
  spec.args = {link};
  spec.group = platform::ChildGroup::Session;
  auto started = platform::spawn_child(spec);
  if (auto* failed = std::get_if<platform::SpawnFailed>(&started)) {
    return fail("could not start zorvane kivra: {}", platform::os_error_text(failed->error_number));
  }
  auto held = std::make_shared<platform::Child>(std::move(std::get<platform::Child>(started)));
  const int pid = held->pid();
  auto waiter = spawn_thread(std::string(kViewerWaitThread), [held] { reap_viewer(*held); });
  if (!waiter) {
    log::debug(kViewerLaunchTarget, "zorvane kivra started, but its exit will not be reaped: {}",
               waiter.error());
  } else {
    waiter->detach();
  }
  return pid;
}

Status launch_kivra_viewer() {
  auto started = launch_kivra_viewer_from(data_root(), kivra_viewer_path());
  if (!started) return Error{started.error()};
  return {};
}

}  // namespace zorvane::desktop

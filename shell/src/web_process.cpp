#include "shell_internal.h"
#include "zorvane/common/clock.h"
#include "zorvane/common/log.h"

namespace zorvane::shell::detail {

std::chrono::milliseconds reload_delay(std::optional<std::chrono::steady_clock::time_point> last_reload,
                                       std::chrono::steady_clock::time_point now) {
  using std::chrono::milliseconds;
  if (!last_reload) return milliseconds(0);
  auto since = std::chrono::duration_cast<milliseconds>(now - *last_reload);
  if (since >= kReloadSpacing || since < milliseconds(0)) return milliseconds(0);
  return kReloadSpacing - since;
}

std::string_view termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended by the program";
  }
  return "ended";
}

// The page is gone with its process and the window would stay frozen on its
// last picture. A fresh load asks the host for everything it shows again; a
// page that takes its process down at once is loaded again only every
// kReloadSpacing, so a crash loop does not spin.
void WindowImpl::web_process_ended(WebKitWebProcessTerminationReason reason) {
  if (destroyed()) return;
  if (reload_timer_ != 0) {
    log::error(kTarget, "the web process of window {} {} again; its page reloads once the wait ends",
               config_.label, termination_text(reason));
    return;
  }
  auto wait = reload_delay(last_reload_, system_clock()->steady_now());
  if (wait.count() == 0) {
    log::error(kTarget, "the web process of window {} {}; reloading the page", config_.label,
               termination_text(reason));
    reload_page();
    return;
  }
  log::error(kTarget, "the web process of window {} {}; reloading the page in {} ms", config_.label,
             termination_text(reason), wait.count());
  auto* weak = new std::weak_ptr<WindowImpl>(weak_from_this());
  reload_timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
      [](gpointer data) -> gboolean {
        if (auto w = static_cast<std::weak_ptr<WindowImpl>*>(data)->lock()) {
          w->reload_timer_ = 0;
          if (!w->destroyed()) w->reload_page();
        }
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<WindowImpl>*>(data); });
}

void WindowImpl::reload_page() {
  last_reload_ = system_clock()->steady_now();
  webkit_web_view_reload(view_);
}

void WindowImpl::cancel_reload() {
  if (reload_timer_ != 0) g_source_remove(reload_timer_);
  reload_timer_ = 0;
}

}  // namespace zorvane::shell::detail

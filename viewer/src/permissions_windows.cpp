#include "permissions_windows.h"

#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "page_rules.h"
#include "zorvane/common/log.h"
#include "zorvane/common/service_hosts.h"

namespace zorvane::viewer::scripts {
extern const char kClipboardGuardJs[];
}

namespace zorvane::viewer {
namespace {

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  PermissionKind kind = WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) ? PermissionKind::ClipboardRead
                                                                        : PermissionKind::Other;
  const char* uri = webkit_web_view_get_uri(view);
  if (decide_permission(kind, uri ? uri : "") != PermissionAnswer::Allow) return FALSE;
  webkit_permission_request_allow(request);
  return TRUE;
}

}  // namespace

PermissionAnswer decide_permission(PermissionKind kind, std::string_view page) {
  if (kind != PermissionKind::ClipboardRead) return PermissionAnswer::LeaveToEngine;
  if (page_url(page)) {
    log::debug(kPermissionsTarget, "clipboard read on {} allowed", origin_text(page));
    return PermissionAnswer::Allow;
  }
  log::debug(kPermissionsTarget, "clipboard read on {} left to webview2", origin_text(page));
  return PermissionAnswer::LeaveToEngine;
}

std::string origin_text(std::string_view text) {
  auto parsed = parse_url(text);
  if (!parsed) return "an unreadable origin";
  return parsed->origin();
}

std::string clipboard_guard_script() {
  return fmt::format("{}([\"https://{}\", \"https://{}\"]);\n", scripts::kClipboardGuardJs,
                     kProductionHost, kDevelopmentHost);
}

void install_permissions(shell::Window& window) {
  const std::string label = window.label();
  bool added = false;
  Status reached = window.with_web_view([&added](WebKitWebView* view) {
    if (!view) return;
    added = g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request),
                             nullptr) != 0;
  });
  if (!reached) {
    log::warn(kPermissionsTarget, "could not reach the webview of {}: {}", label, reached.error());
  } else if (!added) {
    log::warn(kPermissionsTarget, "{} will ask before reading the clipboard: {}", label,
              "the window has no web view");
  }
}

}  // namespace zorvane::viewer

/*
 * Answers the web engine's permission requests for a viewer window, granting clipboard reads to
 * product pages. install_permissions connects three handlers that share one mark stored on the
 * view: a script message sets it, a newly committed page clears it, and a permission request reads
 * it. The request handler passes the mark and the view's current address to decide_permission,
 * which touches no view and so can be tested alone. The messages come from frames running the text
 * that clipboard_guard_script builds, so both sides have to use the same handler name.
 */
#include "permissions_windows.h"

#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "page_rules.h"
#include "zorvane/common/log.h"
#include "zorvane/common/service_hosts.h"

namespace zorvane::viewer::scripts {
// Declared without a length, so it can only be read as null-terminated text.
extern const char kClipboardGuardJs[];
}

namespace zorvane::viewer {
namespace {

// Set on the view while the page it shows has a frame of another origin.
constexpr char kForeignFrameKey[] = "zorvane-foreign-frame";

// Only null or not null matters here; the stored pointer is never followed.
Frames frames_of(WebKitWebView* view) {
  return g_object_get_data(G_OBJECT(view), kForeignFrameKey) ? Frames::Foreign : Frames::Product;
}

// The signal comes from the content manager, so the view to mark arrives as user data. The
// message's content is not read: its arrival is the whole signal, and a repeat changes nothing.
void on_foreign_frame(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer view) {
  g_object_set_data(G_OBJECT(view), kForeignFrameKey, GINT_TO_POINTER(1));
}

// A new page starts without the frames of the last one. Its own frames load
// only after it is committed, so none of theirs is lost here.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) g_object_set_data(G_OBJECT(view), kForeignFrameKey, nullptr);
}

// FALSE passes the request on to later handlers and the engine's default. TRUE ends the signal, so
// it may be returned only once the request has been answered.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  PermissionKind kind = WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) ? PermissionKind::ClipboardRead
                                                                        : PermissionKind::Other;
  // The address can be null while nothing is loaded, and a string_view must not be built from a
  // null pointer.
  const char* uri = webkit_web_view_get_uri(view);
  if (decide_permission(kind, uri ? uri : "", frames_of(view)) != PermissionAnswer::Allow) return FALSE;
  webkit_permission_request_allow(request);
  return TRUE;
}

}  // namespace

// Other kinds leave first and unlogged. The foreign-frame case also requires a product page, so a
// sign-in page with such a frame gets the plain "left to" line: there was no grant to withhold.
PermissionAnswer decide_permission(PermissionKind kind, std::string_view page, Frames frames) {
  if (kind != PermissionKind::ClipboardRead) return PermissionAnswer::LeaveToEngine;
  if (page_url(page) && frames == Frames::Foreign) {
    log::debug(kPermissionsTarget, "clipboard read on {} left to webview2: a frame of another origin is in the page",
               origin_text(page));
    return PermissionAnswer::LeaveToEngine;
  }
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

// The guard's text is passed as an argument, so fmt leaves its own braces alone. The result is
// that text called at once with the list of two https origins and the handler name; the values go
// in unescaped, so none may contain a double quote.
std::string clipboard_guard_script() {
  return fmt::format("{}([\"https://{}\", \"https://{}\"], \"{}\");\n", scripts::kClipboardGuardJs,
                     kProductionHost, kDevelopmentHost, kForeignFrameHandler);
}

// The callback reports through a local captured by reference, so it must have finished by the time
// with_web_view returns.
void install_permissions(shell::Window& window) {
  const std::string label = window.label();
  bool added = false;
  Status reached = window.with_web_view([&added](WebKitWebView* view) {
    if (!view) return;
    // Without the frames' word no read is granted at all: a frame of
    // another origin could not be told apart from the page.
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    const std::string handler(kForeignFrameHandler);
    if (!content || !webkit_user_content_manager_register_script_message_handler(content, handler.c_str())) {
      return;
    }
    // The signal's detail limits it to messages for this handler name. Connecting through the view
    // drops the handler when the view is destroyed, so on_foreign_frame is not called with a dead
    // one.
    g_signal_connect_object(content, ("script-message-received::" + handler).c_str(),
                            G_CALLBACK(on_foreign_frame), view, G_CONNECT_DEFAULT);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    // A handler id is never 0 on success. This is set last, so every earlier return leaves it
    // false and leads to the warning below.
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

/*
 * Drives one GTK top-level window that holds one WebKit view, turning toolkit signals into window
 * events for the program and carrying the program's requests back to GTK on the main thread.
 * create() builds the view and the window, connects the WindowSignals callbacks, and only then
 * starts the page load. Pages talk to the host through socket channels kept in channels_, oldest
 * first, and send_events() uses the newest open one. File drags pass through a small state machine
 * of flags, because the paths arrive later than the motion that asked for them. When GTK destroys
 * the window, window_ and view_ become null while the object may live on, so operations ask
 * destroyed() once they are on the main thread.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include <gio/gunixfdlist.h>

#include "shell_internal.h"
#include "zorvane/common/log.h"
#include "zorvane/platform/colour_scheme.h"
#include "zorvane/platform/opener.h"
#include "zorvane/shell/assets.h"

namespace zorvane::shell::detail {
namespace {

// CSS takes the colour channels as 0 to 255 but alpha as a fraction, so only alpha is divided: an
// alpha of 128 becomes 0.502.
std::string rgba_css(Rgba c) {
  return fmt::format("rgba({},{},{},{:.3f})", c.r, c.g, c.b, c.a / 255.0);
}

// GDK wants all four channels between 0 and 1, so 51 becomes 0.2. The divisor is a double because
// an integer division would give 0 for everything below 255.
GdkRGBA to_gdk(Rgba c) {
  return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

// A null address and any other scheme, such as file:, give false. Callers rely on this check
// before they hand the address to the desktop.
bool is_web_link(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u.starts_with("http://") || u.starts_with("https://") || u.starts_with("mailto:");
}

// The slash is part of the prefix so that a longer host that merely begins with the origin's text
// does not match. The bare origin is accepted on its own.
bool is_our_page(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u == kAssetOrigin || u.starts_with(std::string(kAssetOrigin) + "/");
}

// Callers have passed uri through is_web_link() first, so it is not null here. A failure is only
// logged; the page is not told.
void open_in_browser(const char* uri) {
  if (auto failed = platform::default_opener()->open_uri(uri)) {
    log::warn(kTarget, "could not open {} in the default browser: {}", uri, failed->message);
  }
}

// The result can be shorter than the dragged list: an address that is no local file makes
// g_filename_from_uri return null and is skipped. When the selection holds no addresses uris is
// null, the loop does not run, g_strfreev accepts the null, and the result is empty.
std::vector<std::string> paths_of(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

// GTK knows the source widget only for drags that began in this process, so null means the drag
// came from outside. It must also offer text/uri-list; dragged plain text, for example, stays with
// the web view.
bool is_external_file_drag(GtkWidget* widget, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;  // a drag inside our page
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  (void)widget;
  return false;
}

}  // namespace

// Corners are tested before sides because a corner point satisfies two conditions at once: (0, 0)
// is both top and left and must give north-west, not north. With a border of B the right side
// covers x from width - B upward. In a window too narrow for both borders, left wins over right.
std::optional<GdkWindowEdge> resize_edge(double x, double y, int width, int height) {
  bool left = x < kResizeBorder, right = x >= width - kResizeBorder;
  bool top = y < kResizeBorder, bottom = y >= height - kResizeBorder;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

// These callbacks get the WindowImpl as a raw pointer, so they must be disconnected before it
// goes, which detach() does. For the event handlers, TRUE ends the handling of the event and FALSE
// lets GTK or WebKit go on with it.
struct WindowSignals {
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<WindowImpl*>(self);
    WindowEvent event(WindowEvent::Kind::CloseRequested);
    w->send_window_event(event);
    // The event went out by reference, so a hook can have set close_prevented by now. TRUE keeps
    // the window; FALSE lets GTK destroy it, which leads to destroy() below.
    return event.close_prevented ? TRUE : FALSE;
  }
  static void destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<WindowImpl*>(self);
    // window_destroyed() may let go of the application's handle on this window, so this one keeps
    // the object alive until the callback returns.
    auto keep = w->shared_from_this();
    WindowEvent event(WindowEvent::Kind::Destroyed);
    w->send_window_event(event);
    w->cancel_reload();
    // Cleared after the Destroyed event, whose hooks still find both pointers set, and before the
    // channels close, so that whatever runs on their closing finds the window gone.
    w->window_ = nullptr;
    w->view_ = nullptr;
    w->close_channels();
    w->app_.window_destroyed(w->config_.label);
  }
  static gboolean configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    auto* w = static_cast<WindowImpl*>(self);
    // GTK sends configure for moves and for size changes alike, so both are checked and each is
    // reported only if its value differs from the last one. Positions are physical: a window at
    // (100, 50) whose scale goes from 1 to 2 reads as (200, 100) and counts as moved.
    w->emit_resized();
    auto pos = w->outer_position();
    if (pos && !(*pos == w->last_position_)) {
      w->last_position_ = *pos;
      WindowEvent event(WindowEvent::Kind::Moved);
      event.position = *pos;
      w->send_window_event(event);
    }
    return FALSE;
  }
  static void size_allocate(GtkWidget*, GdkRectangle*, gpointer self) {
    static_cast<WindowImpl*>(self)->emit_resized();
  }
  // Connected to both focus-in and focus-out; the event's own flag tells which of them it is.
  static gboolean focus(GtkWidget*, GdkEventFocus* e, gpointer self) {
    WindowEvent event(WindowEvent::Kind::Focused);
    event.focused = e->in != 0;
    static_cast<WindowImpl*>(self)->send_window_event(event);
    return FALSE;
  }
  static void scale(GObject*, GParamSpec*, gpointer self) {
    auto* w = static_cast<WindowImpl*>(self);
    WindowEvent event(WindowEvent::Kind::ScaleFactorChanged);
    event.scale_factor = w->scale_factor().value_or(1);
    w->send_window_event(event);
  }
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer self) {
    auto* w = static_cast<WindowImpl*>(self);
    // A response decision is a different class from the navigation decisions, so it has to leave
    // before the cast below. FALSE leaves it to WebKit's default.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // A hook for new windows takes the request over entirely: even a web link is then not opened
    // in the browser from here. The decision is ignored in WebKit's sense, so no view is made.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && w->config_.on_new_window) {
      w->config_.on_new_window(uri ? uri : "");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // When set, this hook replaces the built-in rule: it is asked about our own pages too, and an
    // address it refuses is dropped without going to the browser.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && w->config_.allow_navigation) {
      NavigationRequest asked{uri ? uri : "", webkit_navigation_action_is_user_gesture(action) != 0};
      if (w->config_.allow_navigation(asked)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_our_page(uri)) return FALSE;
    // Everything else leaves the window: web links go to the default
    // browser when the user asked for them, the rest is dropped.
    if (is_web_link(uri) && (webkit_navigation_action_is_user_gesture(action) ||
                             type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
      open_in_browser(uri);
    } else {
      log::warn(kTarget, "window {} refused to navigate to {}", w->label(), uri ? uri : "");
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // window.open: no new view ever; a web link goes to the default browser.
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    auto* w = static_cast<WindowImpl*>(self);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // No user gesture is asked for here, unlike for a navigation within the window. The null
    // returned below tells WebKit that no view was made.
    if (w->config_.on_new_window) w->config_.on_new_window(uri ? uri : "");
    else if (is_web_link(uri)) open_in_browser(uri);
    else log::warn(kTarget, "window {} refused to open a window for {}", w->label(), uri ? uri : "");
    return nullptr;
  }
  // The web view asks to go. An automation session closing its browsing
  // context takes the window with it; a page's window.close() is a close
  // request like any other, which the window-event hook may refuse.
  static void view_close(WebKitWebView* view, gpointer self) {
    auto* w = static_cast<WindowImpl*>(self);
    // destroy() clears window_, and the view may still signal after that.
    if (!w->window_) return;
    // gtk_widget_destroy skips delete-event, so no CloseRequested is sent and nothing can refuse.
    // gtk_window_close goes through delete-event and therefore through the hook.
    if (webkit_web_view_is_controlled_by_automation(view)) gtk_widget_destroy(GTK_WIDGET(w->window_));
    else gtk_window_close(w->window_);
  }
  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // A new document starts with no listeners.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowImpl*>(self)->subscriptions_.clear();
  }
  static void web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer self) {
    static_cast<WindowImpl*>(self)->web_process_ended(reason);
  }
  static gboolean message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
    // FALSE leaves messages of other names to other handlers. Once the name matches the message
    // counts as handled, even when its content is refused.
    if (std::strcmp(webkit_user_message_get_name(message), page_bridge::kChannelMessage) != 0) return FALSE;
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (!fds || g_unix_fd_list_get_length(fds) != 1) {
      log::warn(kTarget, "a page of window {} sent a bridge channel without its socket", static_cast<WindowImpl*>(self)->label());
      return TRUE;
    }
    // g_unix_fd_list_get returns a duplicate, or -1 on failure. The duplicate is ours to close,
    // and open_channel() takes it over; the list closes its own copy.
    if (int fd = g_unix_fd_list_get(fds, 0, nullptr); fd >= 0) static_cast<WindowImpl*>(self)->open_channel(fd);
    return TRUE;
  }
  static gboolean button_press(GtkWidget* widget, GdkEventButton* e, gpointer self) {
    auto* w = static_cast<WindowImpl*>(self);
    // A double click also arrives as an event of type GDK_2BUTTON_PRESS after its plain presses;
    // only the plain ones are recorded.
    if (e->type != GDK_BUTTON_PRESS) return FALSE;
    // Recorded before any of the checks below, since start_dragging() later needs the press
    // whatever button it was and wherever it fell.
    w->press_button_ = e->button;
    w->press_time_ = e->time;
    w->press_x_root_ = e->x_root;
    w->press_y_root_ = e->y_root;
    // With decorations the window manager offers the resize borders, so only a frameless,
    // resizable window handles them itself. A maximized one has no edges to drag.
    if (e->button != GDK_BUTTON_PRIMARY || w->config_.decorations || !w->config_.resizable)
      return FALSE;
    if (w->is_maximized().value_or(false)) return FALSE;
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    auto edge = resize_edge(e->x, e->y, a.width, a.height);
    if (!edge) return FALSE;
    // The window manager takes the pointer from here on, and TRUE keeps the press from the page,
    // which would otherwise see a click at its border.
    gtk_window_begin_resize_drag(w->window_, *edge, static_cast<gint>(e->button),
                                 static_cast<gint>(e->x_root), static_cast<gint>(e->y_root),
                                 e->time);
    return TRUE;
  }
  // Over the resize edges of a frameless window the pointer shows the
  // resize cursor and the page does not see the motion.
  static gboolean motion(GtkWidget* widget, GdkEventMotion* e, gpointer self) {
    auto* w = static_cast<WindowImpl*>(self);
    if (w->config_.decorations || !w->config_.resizable || !e->window) return FALSE;
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    std::optional<GdkWindowEdge> edge;
    if (!gtk_window_is_maximized(w->window_)) edge = resize_edge(e->x, e->y, a.width, a.height);
    if (!edge) {
      // edge_cursor_ remembers that the cursor on show is ours. Resetting it only then, once,
      // leaves the cursors the page sets for links or text alone on every other motion.
      if (w->edge_cursor_) {
        w->edge_cursor_ = false;
        gdk_window_set_cursor(e->window, nullptr);
      }
      return FALSE;
    }
    static const std::pair<GdkWindowEdge, const char*> kNames[] = {
        {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize"}, {GDK_WINDOW_EDGE_NORTH, "n-resize"},
        {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize"}, {GDK_WINDOW_EDGE_WEST, "w-resize"},
        {GDK_WINDOW_EDGE_EAST, "e-resize"},        {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize"},
        {GDK_WINDOW_EDGE_SOUTH, "s-resize"},       {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize"}};
    for (const auto& [which, name] : kNames) {
      if (which != *edge) continue;
      GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), name);
      gdk_window_set_cursor(e->window, cursor);
      // The GDK window holds its own reference to the cursor, so ours is released at once. A theme
      // without this cursor gives null, which sets the default pointer.
      if (cursor) g_object_unref(cursor);
    }
    w->edge_cursor_ = true;
    return TRUE;
  }
  // Stopping the emission keeps the web view's own drag handling away from outside files. Drags
  // within the page return FALSE and reach it untouched.
  static gboolean drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                              guint time, gpointer self) {
    if (!is_external_file_drag(widget, context)) return FALSE;
    static_cast<WindowImpl*>(self)->drop_enter_or_over(x, y, context, time);
    g_signal_stop_emission_by_name(widget, "drag-motion");
    return TRUE;
  }
  static void drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self) {
    auto* w = static_cast<WindowImpl*>(self);
    // Without an active drag there is nothing to leave, for instance when the drop has already
    // reset the flags.
    if (!w->drop_active_ || !is_external_file_drag(widget, context)) return;
    w->drop_leave(context);
    g_signal_stop_emission_by_name(widget, "drag-leave");
  }
  static gboolean drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                            guint time, gpointer self) {
    auto* w = static_cast<WindowImpl*>(self);
    if (!is_external_file_drag(widget, context)) return FALSE;
    // GTK sent a leave just before this drop. Its watch must go first, or the drag's end would
    // also be reported as a leave.
    w->cancel_pending_leave(context);
    w->drop_x_ = x;
    w->drop_y_ = y;
    // Data asked for here and data asked for on entering arrive through the same signal. The mark
    // sits on the drag's context, so it tells the two apart and vanishes with that drag.
    g_object_set_data(G_OBJECT(context), "zorvane-dropping", GINT_TO_POINTER(1));
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    g_signal_stop_emission_by_name(widget, "drag-drop");
    return TRUE;
  }
  static void drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                 GtkSelectionData* data, guint, guint time, gpointer self) {
    auto* w = static_cast<WindowImpl*>(self);
    if (!is_external_file_drag(widget, context)) return;
    bool dropping = g_object_get_data(G_OBJECT(context), "zorvane-dropping") != nullptr;
    auto paths = paths_of(data);
    w->drop_data(paths, dropping, context);
    // Only a drop is finished; data fetched while hovering must leave the drag running. A drop
    // without usable paths is reported to the source as failed, and the FALSE says the source must
    // not delete its files.
    if (dropping) gtk_drag_finish(context, !paths.empty(), FALSE, time);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
  }
};

WindowImpl::WindowImpl(AppImpl& app, WindowConfig config)
    : app_(app), alive_(app.alive_flag()), config_(std::move(config)) {}

WindowImpl::~WindowImpl() { detach(); }

namespace {

// A page's web process is ours to trust no more than the page: what it
// hands over must be a connected stream socket before anything is read
// from it or written to it.
bool is_stream_socket(int fd) {
  int type = 0;
  socklen_t size = sizeof type;
  struct stat st {};
  // The order matters little but each test excludes something: a regular file or pipe fails
  // S_ISSOCK, and a datagram socket fails the last comparison.
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) &&
         ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
}

// Pages of one view in web processes of their own at once: the one shown,
// and ones WebKit keeps for going back. More than this is a page handing
// over sockets for the sake of it, and the oldest goes.
constexpr std::size_t kChannelsPerView = 4;

}  // namespace

// Owns fd from the moment of the call: it is closed here when refused and otherwise passed on to
// PageChannel::open.
void WindowImpl::open_channel(int fd) {
  if (!is_stream_socket(fd)) {
    ::close(fd);
    log::warn(kTarget, "a page of window {} sent a bridge channel that is no stream socket", label());
    return;
  }
  // The window holds its channels, so callbacks holding the window strongly would form a cycle and
  // neither would ever be freed. Each callback locks the handle and does nothing if the window has
  // gone.
  std::weak_ptr<WindowImpl> weak = weak_from_this();
  auto channel = PageChannel::open(
      fd,
      [weak](const std::shared_ptr<PageChannel>& channel, std::uint32_t id, std::string_view text) {
        auto window = weak.lock();
        if (!window) return;
        // An exception becomes a failed answer to this one call, so the page hears of it and
        // nothing is thrown out into the code that delivers the calls.
        try {
          window->app_.on_page_call(*window, channel, id, text);
        } catch (const std::exception& e) {
          channel->answer(id, false, e.what());
        }
      },
      [weak](PageChannel& gone) {
        auto window = weak.lock();
        if (!window) return;
        std::erase_if(window->channels_, [&](const auto& held) { return held.get() == &gone; });
      });
  // Room is made before the new channel is added, so with four held the fifth pushes out the front
  // one. It leaves the list before close(), so a callback that removes closed channels finds it
  // already gone, and the local handle keeps it alive meanwhile.
  if (channels_.size() >= kChannelsPerView) {
    auto oldest = channels_.front();
    channels_.erase(channels_.begin());
    oldest->close();
  }
  channels_.push_back(std::move(channel));
}

void WindowImpl::close_channels() {
  // Closed rather than dropped, once the window counts as gone: the batches
  // their pages had not run yet end now, and a sender that waits for the
  // pages to run its events waits for this window no more.
  for (auto& channel : std::exchange(channels_, {})) channel->close();
}

// Searches from the newest channel back and sends to the first open one only. If none is open it
// returns false and ran is neither moved nor called, so the caller still has to settle the batch.
bool WindowImpl::send_events(const std::vector<const std::string*>& texts, std::function<void()> ran) {
  for (auto it = channels_.rbegin(); it != channels_.rend(); ++it) {
    if ((*it)->is_open()) {
      // Held: the batch's end may let the window drop it.
      auto channel = *it;
      channel->send_events(texts, std::move(ran));
      return true;
    }
  }
  return false;
}

// Runs from the destructor and clears each pointer it releases, so a second run finds nothing left
// to do. After GTK has already destroyed the window, window_ is null and mainly the references
// held by this object remain to be released.
void WindowImpl::detach() {
  cancel_reload();
  if (leave_context_) {
    // Otherwise the drag's context would call drag_context_gone() with a pointer to a freed
    // object.
    g_object_weak_unref(G_OBJECT(leave_context_), &WindowImpl::drag_context_gone, this);
    leave_context_ = nullptr;
  }
  if (window_) {
    // Must come before gtk_widget_destroy: WindowSignals::destroy calls shared_from_this(), which
    // throws once the last handle is gone, as it is in the destructor. It also means that no
    // Destroyed event is sent on this path.
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    window_ = nullptr;
    view_ = nullptr;
  }
  close_channels();
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
    content_ = nullptr;
  }
  if (css_) {
    g_object_unref(css_);
    css_ = nullptr;
  }
}

void WindowImpl::create(WebKitWebContext* context, bool automation) {
  const auto& allowed = app_.context().permissions.windows;
  const auto& remote = app_.context().remote_pages;
  bool local = std::find(allowed.begin(), allowed.end(), config_.label) != allowed.end();
  // The bridge serves either a window named in the permissions or remote pages, and the latter
  // need both a list and a check function. With neither, no bridge script is added and no channel
  // message is listened for.
  bridge_ = local || (!remote.pages.empty() && remote.check);
  content_ = webkit_user_content_manager_new();
  // These scripts have no allow list, so they run in every frame of whatever page the window
  // shows, before that page's own scripts.
  for (const auto& source : config_.frame_scripts) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }
  if (bridge_) {
    // Only the main frame of our page, or of a named web page, gets either
    // script; the host's function exists only in the shell's own world.
    std::vector<const gchar*> allow_list;
    if (local) allow_list.push_back("zorvane://localhost/*");
    if (remote.check) {
      for (const auto& page : remote.pages) allow_list.push_back(page.c_str());
    }
    // WebKit expects an array ended by null. The pointer to it is taken after this last push,
    // because growing the vector could move its storage.
    allow_list.push_back(nullptr);
    const gchar* const* allow = allow_list.data();
    WebKitUserScript* world = webkit_user_script_new_for_world(
        scripts::kBridgeWorldJs, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, page_bridge::kWorld, allow, nullptr);
    WebKitUserScript* page = webkit_user_script_new(
        scripts::kBridgePageJs, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content_, page);
    webkit_user_content_manager_add_script(content_, world);
    webkit_user_script_unref(page);
    webkit_user_script_unref(world);
  }
  // These properties can be given only at construction, hence g_object_new instead of setters
  // afterwards.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content_,
                                       "is-controlled-by-automation", automation ? TRUE : FALSE,
                                       nullptr));
  // The calls of the world script come through the page bridge module.
  if (bridge_) g_signal_connect(view_, "user-message-received", G_CALLBACK(WindowSignals::message), this);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  if (!config_.user_agent.empty()) webkit_settings_set_user_agent(settings, config_.user_agent.c_str());
  if (!config_.gpu_compositing) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config_.title.c_str());
  // Rounded rather than cut off, so a width of 800.6 gives 801 and not 800.
  gtk_window_set_default_size(window_, static_cast<int>(std::lround(config_.size.width)),
                              static_cast<int>(std::lround(config_.size.height)));
  if (config_.min_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(config_.min_size->width));
    hints.min_height = static_cast<int>(std::lround(config_.min_size->height));
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window_, config_.decorations);
  gtk_window_set_resizable(window_, config_.resizable);
  // An explicit position wins over centering when both are configured.
  if (config_.position) {
    gtk_window_move(window_, static_cast<int>(std::lround(config_.position->x)),
                    static_cast<int>(std::lround(config_.position->y)));
  } else if (config_.centered) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  }
  // Needs window_ and view_ to exist so that both are painted, and comes before the window is
  // shown so that its first picture has the right colour.
  if (config_.background) (void)set_background_color(*config_.background);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  if (config_.file_drop) {
    // Adds file addresses to what the view already accepts as a drop target, keeping its existing
    // targets.
    GtkTargetList* targets = gtk_drag_dest_get_target_list(GTK_WIDGET(view_));
    if (targets) gtk_target_list_add_uri_targets(targets, 0);
  }
  // Connected before the load begins, so that the first navigation already passes decide_policy
  // and its load events are seen.
  connect_signals();
  join_application();
  if (!config_.url.empty()) {
    webkit_web_view_load_uri(view_, config_.url.c_str());
  } else {
    // Leading slashes are removed because the format below adds one: "/a.html" and "a.html" both
    // load a.html under the origin. An empty page loads the origin followed by a single slash.
    std::string page = config_.page;
    while (!page.empty() && page.front() == '/') page.erase(page.begin());
    webkit_web_view_load_uri(view_, fmt::format("{}/{}", kAssetOrigin, page).c_str());
  }
  if (config_.visible) gtk_widget_show(GTK_WIDGET(window_));
}

// Does nothing until a registered default application exists, and nothing for a window that
// already belongs to one, so it can be called again later.
void WindowImpl::join_application() {
  GApplication* gapp = g_application_get_default();
  if (!window_ || !gapp || !g_application_get_is_registered(gapp)) return;
  if (gtk_window_get_application(window_) == nullptr) gtk_application_add_window(GTK_APPLICATION(gapp), window_);
}

void WindowImpl::connect_signals() {
  g_signal_connect(window_, "delete-event", G_CALLBACK(WindowSignals::delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(WindowSignals::destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(WindowSignals::configure), this);
  g_signal_connect(window_, "size-allocate", G_CALLBACK(WindowSignals::size_allocate), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(WindowSignals::focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(WindowSignals::focus), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(WindowSignals::scale), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(WindowSignals::decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(WindowSignals::create), this);
  g_signal_connect(view_, "close", G_CALLBACK(WindowSignals::view_close), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(WindowSignals::load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(WindowSignals::web_process_terminated),
                   this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(WindowSignals::button_press), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(WindowSignals::motion), this);
  // Without file_drop none of these is connected and the web view deals with file drags in its own
  // way.
  if (config_.file_drop) {
    g_signal_connect(view_, "drag-motion", G_CALLBACK(WindowSignals::drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(WindowSignals::drag_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(WindowSignals::drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(WindowSignals::drag_data_received),
                     this);
  }
}

void WindowImpl::send_window_event(WindowEvent& event) { app_.window_event(*this, event); }

// Reached from both configure and size-allocate, which often report the same size, so equal sizes
// are dropped, as is a width of 0. last_size_ is set before the event goes out, so a hook that
// triggers either signal again does not get the same size twice.
void WindowImpl::emit_resized() {
  auto size = inner_size();
  if (!size || *size == last_size_ || size->width == 0) return;
  last_size_ = *size;
  WindowEvent event(WindowEvent::Kind::Resized);
  event.size = *size;
  send_window_event(event);
  if (bridge_) {
    ordered_json payload{{"width", size->width}, {"height", size->height}};
    (void)app_.emit("shell://window-resized", payload);
  }
}

void WindowImpl::theme_changed() {
  // A forced theme hides changes of the desktop's. announce_theme() has no such check and reports
  // whatever theme() gives.
  if (forced_theme_) return;
  announce_theme();
}

void WindowImpl::announce_theme() {
  if (destroyed()) return;
  WindowEvent event(WindowEvent::Kind::ThemeChanged);
  event.theme = theme().value_or(Theme::Light);
  send_window_event(event);
}

// Every operation below runs on the main thread; from elsewhere it is
// carried there and waited for.
template <typename T, typename F>
Result<T> on_main(WindowImpl& w, const std::atomic<bool>& alive, F body) {
  // The handle is kept until the queued call has run, whenever that is.
  return call_on_main<T>(alive, [keep = w.shared_from_this(), body]() -> Result<T> {
    // Asked on the main thread when the call runs, not when it is queued, because the window can
    // be destroyed in between.
    if (keep->destroyed()) return fail("window {} no longer exists", keep->label());
    return body();
  });
}

Status as_status(const Result<Unit>& r) {
  if (!r) return Error{r.error()};
  return {};
}

Status WindowImpl::show() {
  // The body may capture plain this, here and in the operations below, because on_main() holds a
  // handle on the window until it has run.
  return as_status(on_main<Unit>(*this, *alive_, [this]() -> Result<Unit> {
    gtk_widget_show(GTK_WIDGET(window_));
    return Unit{};
  }));
}
Status WindowImpl::hide() {
  return as_status(on_main<Unit>(*this, *alive_, [this]() -> Result<Unit> {
    gtk_widget_hide(GTK_WIDGET(window_));
    return Unit{};
  }));
}
Status WindowImpl::minimize() {
  return as_status(on_main<Unit>(*this, *alive_, [this]() -> Result<Unit> {
    gtk_window_iconify(window_);
    return Unit{};
  }));
}
Status WindowImpl::unminimize() {
  return as_status(on_main<Unit>(*this, *alive_, [this]() -> Result<Unit> {
    gtk_window_deiconify(window_);
    return Unit{};
  }));
}
Status WindowImpl::maximize() {
  return as_status(on_main<Unit>(*this, *alive_, [this]() -> Result<Unit> {
    gtk_window_maximize(window_);
    return Unit{};
  }));
}
Status WindowImpl::toggle_maximize() {
  return as_status(on_main<Unit>(*this, *alive_, [this]() -> Result<Unit> {
    if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
    return Unit{};
  }));
}
Status WindowImpl::set_focus() {
  return as_status(on_main<Unit>(*this, *alive_, [this]() -> Result<Unit> {
    // Presenting also shows a hidden window and restores a minimized one.
    gtk_window_present(window_);
    return Unit{};
  }));
}
Status WindowImpl::close() {
  return as_status(on_main<Unit>(*this, *alive_, [this]() -> Result<Unit> {
    // Goes through delete-event, so a hook may still refuse. Success means only that the close was
    // requested.
    gtk_window_close(window_);
    return Unit{};
  }));
}
Status WindowImpl::center() {
  return as_status(on_main<Unit>(*this, *alive_, [this]() -> Result<Unit> {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    // A window that has no GdkWindow yet is on no monitor, so the primary one is used, and failing
    // that the first.
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                              : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return fail("window {} has no monitor to centre on", config_.label);
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    // The work area leaves out panels, and its origin must be added. With an area of 1920 by 1050
    // at (0, 30) and a window of 800 by 600, the result is x = 560 and y = 30 + 225 = 255.
    gtk_window_move(window_, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
    return Unit{};
  }));
}
Status WindowImpl::set_inner_size(Size logical) {
  return as_status(call_on_main<Unit>(*alive_, [this, keep = shared_from_this(), logical]() -> Result<Unit> {
    if (destroyed()) return fail("window {} no longer exists", config_.label);
    gtk_window_resize(window_, static_cast<int>(std::lround(logical.width)),
                      static_cast<int>(std::lround(logical.height)));
    return Unit{};
  }));
}
Status WindowImpl::set_background_color(Rgba colour) {
  return as_status(call_on_main<Unit>(*alive_, [this, keep = shared_from_this(), colour]() -> Result<Unit> {
    if (destroyed()) return fail("window {} no longer exists", config_.label);
    // One provider is kept for the life of the object; loading new data replaces its previous
    // rule, so colours do not pile up.
    if (!css_) css_ = gtk_css_provider_new();
    std::string css = fmt::format("window {{ background-color: {}; }}", rgba_css(colour));
    gtk_css_provider_load_from_data(css_, css.c_str(), -1, nullptr);
    if (window_) {
      gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                     GTK_STYLE_PROVIDER(css_),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    // The view covers the window and has a background of its own, which shows wherever the page
    // paints nothing.
    if (view_) {
      GdkRGBA rgba = to_gdk(colour);
      webkit_web_view_set_background_color(view_, &rgba);
    }
    return Unit{};
  }));
}
Status WindowImpl::set_theme(std::optional<Theme> theme) {
  return as_status(call_on_main<Unit>(*alive_, [this, keep = shared_from_this(), theme]() -> Result<Unit> {
    // Must be set before theme() is asked below. When a forced Dark is being lifted, theme() would
    // otherwise still return that Dark instead of the desktop's choice.
    forced_theme_ = theme;
    bool dark = theme ? *theme == Theme::Dark : this->theme().value_or(Theme::Light) == Theme::Dark;
    // This setting belongs to the default GtkSettings, so it affects every GTK window of the
    // process on that screen, not just this one.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    return Unit{};
  }));
}
Result<bool> WindowImpl::is_visible() {
  return on_main<bool>(*this, *alive_, [this]() -> Result<bool> { return gtk_widget_get_visible(GTK_WIDGET(window_)) != 0; });
}
Result<bool> WindowImpl::is_minimized() {
  return on_main<bool>(*this, *alive_, [this]() -> Result<bool> {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    // Before the window is realized there is no GdkWindow, and it counts as not minimized.
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}
Result<bool> WindowImpl::is_maximized() {
  return on_main<bool>(*this, *alive_, [this]() -> Result<bool> { return gtk_window_is_maximized(window_) != 0; });
}
Result<bool> WindowImpl::is_focused() {
  return on_main<bool>(*this, *alive_, [this]() -> Result<bool> { return gtk_window_is_active(window_) != 0; });
}
Result<PhysicalSize> WindowImpl::inner_size() {
  return on_main<PhysicalSize>(*this, *alive_, [this]() -> Result<PhysicalSize> {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
    // A view that has not been laid out yet has an allocation of 1 by 1, so the window's own size
    // stands in. Results are physical: 800 by 600 at scale 2 gives 1600 by 1200.
    if (a.width <= 1 && a.height <= 1) gtk_window_get_size(window_, &a.width, &a.height);
    return PhysicalSize{static_cast<std::uint32_t>(std::max(0, a.width * scale)),
                        static_cast<std::uint32_t>(std::max(0, a.height * scale))};
  });
}
Result<PhysicalSize> WindowImpl::outer_size() {
  return on_main<PhysicalSize>(*this, *alive_, [this]() -> Result<PhysicalSize> {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    int w = 0, h = 0;
    if (gdk) {
      GdkRectangle frame;
      // Frame extents include the window manager's decorations. Before the window is realized they
      // are unknown and the plain window size is returned.
      gdk_window_get_frame_extents(gdk, &frame);
      w = frame.width;
      h = frame.height;
    } else {
      gtk_window_get_size(window_, &w, &h);
    }
    return PhysicalSize{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
  });
}
Result<PhysicalPosition> WindowImpl::outer_position() {
  return on_main<PhysicalPosition>(*this, *alive_, [this]() -> Result<PhysicalPosition> {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    // Physical pixels, whereas gtk_window_move() in create() takes logical ones: a window moved to
    // (100, 50) at scale 2 reads back as (200, 100).
    return PhysicalPosition{x * scale, y * scale};
  });
}
Result<double> WindowImpl::scale_factor() {
  return on_main<double>(*this, *alive_, [this]() -> Result<double> { return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_))); });
}
Result<Theme> WindowImpl::theme() {
  return on_main<Theme>(*this, *alive_, [this]() -> Result<Theme> {
    // The forced theme comes first, then the desktop's colour scheme. If that cannot be read or
    // states neither, the GTK theme's name decides: "Adwaita-dark" means dark, any name without
    // that exact ending means light.
    if (forced_theme_) return *forced_theme_;
    auto scheme = platform::read_colour_scheme();
    if (scheme && *scheme == platform::ColourScheme::Dark) return Theme::Dark;
    if (scheme && *scheme == platform::ColourScheme::Light) return Theme::Light;
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
    bool dark = name && g_str_has_suffix(name, "-dark");
    g_free(name);
    return dark ? Theme::Dark : Theme::Light;
  });
}
Result<std::string> WindowImpl::title() {
  return on_main<std::string>(*this, *alive_, [this]() -> Result<std::string> {
    const char* t = gtk_window_get_title(window_);
    return std::string(t ? t : "");
  });
}

Result<std::string> WindowImpl::url() {
  return on_main<std::string>(*this, *alive_, [this]() -> Result<std::string> {
    const char* uri = webkit_web_view_get_uri(view_);
    // No address is an error here, not an empty string, so callers can tell it from a page.
    if (!uri || !*uri) return fail("window {} shows no page", config_.label);
    return std::string(uri);
  });
}
Status WindowImpl::navigate(std::string_view url) {
  // Copied into a string because the view need not end in a null character, which c_str()
  // guarantees.
  return as_status(on_main<Unit>(*this, *alive_, [this, url = std::string(url)]() -> Result<Unit> {
    webkit_web_view_load_uri(view_, url.c_str());
    return Unit{};
  }));
}
Status WindowImpl::evaluate_script(std::string_view script) {
  return as_status(on_main<Unit>(*this, *alive_, [this, script = std::string(script)]() -> Result<Unit> {
    // No callback is given, so neither the script's value nor an exception in it comes back.
    // Success means only that WebKit was handed the script.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return Unit{};
  }));
}
Status WindowImpl::with_web_view(std::function<void(WebKitWebView*)> fn) {
  return as_status(on_main<Unit>(*this, *alive_, [this, fn = std::move(fn)]() -> Result<Unit> {
    // Runs on the main thread. The view belongs to the window, so fn must not use the pointer
    // after the window has gone.
    fn(view_);
    return Unit{};
  }));
}

// Unlike its neighbours this touches GTK directly, so it has to be called on the main thread. The
// window manager needs the button, root position and time of a real press, which button_press()
// recorded; a button of 0 means there was none.
Status WindowImpl::start_dragging() {
  if (destroyed()) return fail("window {} no longer exists", config_.label);
  if (press_button_ == 0) return fail("no button press to start dragging {} from", config_.label);
  gtk_window_begin_move_drag(window_, static_cast<gint>(press_button_),
                             static_cast<gint>(press_x_root_), static_cast<gint>(press_y_root_),
                             press_time_);
  return {};
}

std::uint64_t WindowImpl::subscribe(const std::string& event) {
  // One counter serves all event names, so an id is not shared between two subscriptions of this
  // window.
  std::uint64_t id = next_listener_++;
  subscriptions_[event].insert(id);
  return id;
}

void WindowImpl::unsubscribe(const std::string& event, std::uint64_t id) {
  auto it = subscriptions_.find(event);
  if (it == subscriptions_.end()) return;
  it->second.erase(id);
  // subscribed() tests only whether the name is present, so an empty set left behind would keep
  // counting as a listener. Ids from a document that has been replaced are simply not found, since
  // load_changed() cleared the map.
  if (it->second.empty()) subscriptions_.erase(it);
}

bool WindowImpl::subscribed(const std::string& event) const {
  return bridge_ && !destroyed() && subscriptions_.count(event) != 0;
}

void WindowImpl::drop_enter_or_over(int x, int y, GdkDragContext* context, guint time) {
  // Motion on the same drag withdraws its pending leave. Motion of another drag ends the old one
  // and resets drop_active_, so the code below treats this one as a fresh enter.
  cancel_pending_leave(context);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  drop_x_ = x;
  drop_y_ = y;
  if (!drop_active_) {
    // The paths come with the data, so "enter" waits for it.
    drop_active_ = true;
    drop_entered_ = false;
    drop_moved_ = false;
    enter_x_ = x;
    enter_y_ = y;
    gtk_drag_get_data(GTK_WIDGET(view_), context, gdk_atom_intern_static_string("text/uri-list"),
                      time);
    return;
  }
  if (!drop_entered_) {
    // The data has not arrived, so the page knows of no drag yet. Motions at (10, 10), (12, 14)
    // and (20, 18) before it comes make drop_data() send an enter at the first and a single over
    // at the last.
    drop_moved_ = true;
    return;
  }
  ordered_json payload{{"position", {{"x", x}, {"y", y}}}};
  (void)app_.emit("shell://drag-over", payload);
}

void WindowImpl::drop_leave(GdkDragContext* context) {
  // GTK also sends a leave just before a drop on the same drag, so the
  // leave counts only once the drag is over without one: when GTK lets go
  // of the drag's context.
  if (leave_context_ == context) return;
  cancel_pending_leave(nullptr);
  leave_context_ = context;
  g_object_weak_ref(G_OBJECT(context), &WindowImpl::drag_context_gone, this);
}

void WindowImpl::cancel_pending_leave(GdkDragContext* context) {
  // A null context withdraws whatever leave is pending, without reporting it. A given context
  // withdraws only its own; a leave pending for a different drag is completed instead.
  if (!leave_context_ || (context && leave_context_ != context)) {
    if (leave_context_ && context) {
      // A new drag began while the old one was still pending: the old one left.
      g_object_weak_unref(G_OBJECT(leave_context_), &WindowImpl::drag_context_gone, this);
      leave_context_ = nullptr;
      finish_leave();
    }
    return;
  }
  g_object_weak_unref(G_OBJECT(leave_context_), &WindowImpl::drag_context_gone, this);
  leave_context_ = nullptr;
}

void WindowImpl::drag_context_gone(gpointer self, GObject*) {
  auto* w = static_cast<WindowImpl*>(self);
  // GObject has already dropped the weak reference when it calls this, so the pointer is only
  // cleared. Leaving it set would make a later g_object_weak_unref touch a freed context.
  w->leave_context_ = nullptr;
  w->finish_leave();
}

void WindowImpl::finish_leave() {
  // A page that was never told of the enter, because the data had not come, gets no leave either.
  if (drop_active_ && drop_entered_) (void)app_.emit("shell://drag-leave", nullptr);
  drop_active_ = false;
  drop_entered_ = false;
}

void WindowImpl::drop_data(const std::vector<std::string>& paths, bool dropping,
                           GdkDragContext* context) {
  if (dropping) cancel_pending_leave(context);
  ordered_json enter{{"paths", paths}, {"position", {{"x", enter_x_}, {"y", enter_y_}}}};
  // Data that arrives after the drag has left, with no drop, finds drop_active_ false and sends
  // nothing. A drop whose enter is still owed sends that first, so the page gets enter before
  // drop.
  if (!drop_entered_ && (drop_active_ || dropping)) {
    drop_entered_ = true;
    (void)app_.emit("shell://drag-enter", enter);
    // Catches up on the motion seen while waiting. A drop skips this, since its own event carries
    // the last position.
    if (drop_moved_ && !dropping) {
      ordered_json over{{"position", {{"x", drop_x_}, {"y", drop_y_}}}};
      (void)app_.emit("shell://drag-over", over);
    }
  }
  if (dropping) {
    // The program hears of the files first, so that whatever the page asks
    // of them once it has the drop finds them known.
    if (!paths.empty()) {
      WindowEvent dropped(WindowEvent::Kind::FilesDropped);
      dropped.paths = paths;
      send_window_event(dropped);
    }
    // Sent even when no paths could be read, so the page sees its drag end; only the program's
    // FilesDropped event needs at least one path.
    ordered_json drop{{"paths", paths}, {"position", {{"x", drop_x_}, {"y", drop_y_}}}};
    (void)app_.emit("shell://drag-drop", drop);
    // Reset so that the next drag starts with an enter again, and so that a leave that still
    // arrives for this one is not reported.
    drop_active_ = false;
    drop_entered_ = false;
  }
}

}  // namespace zorvane::shell::detail

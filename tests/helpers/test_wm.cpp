// A window manager stand-in for tests of close requests. It manages every
// top-level window that asks to be mapped, keeps _NET_CLIENT_LIST and
// WM_STATE as window managers do, and minimises a client that asks for it
// (WM_CHANGE_STATE to IconicState) by unmapping it, as window managers do.
// No frames: nothing here needs reparenting. Prints "ready" once it holds the
// screen.
// With --composited it also plays a compositing manager that supports
// client-side decorations (the _NET_WM_CM_S selection, _GTK_FRAME_EXTENTS
// among the supported hints), which is what GTK asks of a screen before it
// draws a window's own frame and shadow. It composites nothing: on a screen
// without redirection the server still shows every window as it draws it.
// Then it also keeps the focused state that GTK draws a window in: a window
// is focused (_NET_WM_STATE_FOCUSED) when it appears or someone asks to
// activate it (_NET_ACTIVE_WINDOW), and no longer when another window, or
// none, is.
// usage: zorvane-test-wm [--composited]
#include <xcb/xcb.h>

#include "xcb_intern.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using zorvane::testing::intern;

constexpr std::uint32_t kNormalState = 1;
constexpr std::uint32_t kIconicState = 3;

struct Manager {
  xcb_connection_t* conn;
  xcb_window_t root;
  xcb_atom_t client_list;
  xcb_atom_t wm_state;
  std::vector<xcb_window_t> clients;  // in the order they were managed
  std::set<xcb_window_t> minimised;

  void publish() {
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, root, client_list, XCB_ATOM_WINDOW, 32,
                        static_cast<std::uint32_t>(clients.size()), clients.data());
  }
  void set_state(xcb_window_t window, std::uint32_t state) {
    std::uint32_t value[] = {state, XCB_WINDOW_NONE};
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, wm_state, wm_state, 32, 2, value);
  }
  bool manages(xcb_window_t window) const {
    return std::find(clients.begin(), clients.end(), window) != clients.end();
  }
  // Only `active` (none: no window) is drawn as focused.
  void activate(xcb_window_t active) {
    const xcb_atom_t state = intern(conn, "_NET_WM_STATE");
    const xcb_atom_t focused = intern(conn, "_NET_WM_STATE_FOCUSED");
    for (xcb_window_t client : clients) {
      xcb_change_property(conn, XCB_PROP_MODE_REPLACE, client, state, XCB_ATOM_ATOM, 32,
                          client == active ? 1 : 0, &focused);
    }
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, root, intern(conn, "_NET_ACTIVE_WINDOW"),
                        XCB_ATOM_WINDOW, 32, 1, &active);
    if (manages(active)) {
      xcb_set_input_focus(conn, XCB_INPUT_FOCUS_POINTER_ROOT, active, XCB_CURRENT_TIME);
    }
  }
  void forget(xcb_window_t window) {
    clients.erase(std::remove(clients.begin(), clients.end(), window), clients.end());
    minimised.erase(window);
    publish();
  }
};

// Publishes this manager as the screen's window and compositing manager.
void claim_compositing(xcb_connection_t* conn, xcb_screen_t* screen, int screen_number) {
  xcb_window_t check = xcb_generate_id(conn);
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, check, screen->root, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t supporting = intern(conn, "_NET_SUPPORTING_WM_CHECK");
  for (xcb_window_t on : {screen->root, check}) {
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, on, supporting, XCB_ATOM_WINDOW, 32, 1, &check);
  }
  const xcb_atom_t supported[] = {
      intern(conn, "_NET_SUPPORTING_WM_CHECK"), intern(conn, "_NET_CLIENT_LIST"),
      intern(conn, "_GTK_FRAME_EXTENTS"),       intern(conn, "_NET_WM_STATE"),
      intern(conn, "_NET_WM_STATE_FOCUSED"),    intern(conn, "_NET_ACTIVE_WINDOW")};
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, screen->root, intern(conn, "_NET_SUPPORTED"),
                      XCB_ATOM_ATOM, 32, sizeof supported / sizeof supported[0], supported);
  std::string selection = "_NET_WM_CM_S" + std::to_string(screen_number);
  xcb_set_selection_owner(conn, check, intern(conn, selection.c_str()), XCB_CURRENT_TIME);
}

}  // namespace

int main(int argc, char** argv) {
  const bool composited = argc > 1 && std::strcmp(argv[1], "--composited") == 0;
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(conn)) return 3;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
  xcb_window_t root = screens.data->root;
  Manager wm{conn, root, intern(conn, "_NET_CLIENT_LIST"), intern(conn, "WM_STATE"), {}, {}};
  const xcb_atom_t change_state = intern(conn, "WM_CHANGE_STATE");
  const xcb_atom_t active_window = intern(conn, "_NET_ACTIVE_WINDOW");

  std::uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
  auto cookie = xcb_change_window_attributes_checked(conn, root, XCB_CW_EVENT_MASK, mask);
  if (xcb_generic_error_t* error = xcb_request_check(conn, cookie)) {
    std::free(error);
    std::fprintf(stderr, "another window manager runs\n");
    return 3;
  }
  wm.publish();
  if (composited) claim_compositing(conn, screens.data, screen_number);
  std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
  std::printf("ready\n");
  std::fflush(stdout);

  while (xcb_generic_event_t* event = xcb_wait_for_event(conn)) {
    switch (event->response_type & 0x7F) {
      case XCB_MAP_REQUEST: {
        auto* request = reinterpret_cast<xcb_map_request_event_t*>(event);
        if (!wm.manages(request->window)) {
          wm.clients.push_back(request->window);
          wm.publish();
        }
        wm.minimised.erase(request->window);
        // As desktops do, a window that appears gets the focus.
        if (composited) wm.activate(request->window);
        xcb_map_window(conn, request->window);
        wm.set_state(request->window, kNormalState);
        break;
      }
      case XCB_CONFIGURE_REQUEST: {
        auto* request = reinterpret_cast<xcb_configure_request_event_t*>(event);
        std::vector<std::uint32_t> values;
        std::uint16_t mask_bits = request->value_mask;
        if (mask_bits & XCB_CONFIG_WINDOW_X) values.push_back(static_cast<std::uint32_t>(request->x));
        if (mask_bits & XCB_CONFIG_WINDOW_Y) values.push_back(static_cast<std::uint32_t>(request->y));
        if (mask_bits & XCB_CONFIG_WINDOW_WIDTH) values.push_back(request->width);
        if (mask_bits & XCB_CONFIG_WINDOW_HEIGHT) values.push_back(request->height);
        if (mask_bits & XCB_CONFIG_WINDOW_BORDER_WIDTH) values.push_back(request->border_width);
        if (mask_bits & XCB_CONFIG_WINDOW_SIBLING) values.push_back(request->sibling);
        if (mask_bits & XCB_CONFIG_WINDOW_STACK_MODE) values.push_back(request->stack_mode);
        xcb_configure_window(conn, request->window, mask_bits, values.data());
        break;
      }
      case XCB_CLIENT_MESSAGE: {
        auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (message->type == change_state && message->data.data32[0] == kIconicState &&
            wm.manages(message->window) && !wm.minimised.count(message->window)) {
          wm.minimised.insert(message->window);
          xcb_unmap_window(conn, message->window);
          wm.set_state(message->window, kIconicState);
        }
        if (composited && message->type == active_window) wm.activate(message->window);
        break;
      }
      case XCB_UNMAP_NOTIFY: {
        // The manager's own unmap of a minimised window keeps it managed; a
        // client that unmaps itself withdraws.
        auto* notify = reinterpret_cast<xcb_unmap_notify_event_t*>(event);
        if (wm.manages(notify->window) && !wm.minimised.count(notify->window)) {
          wm.forget(notify->window);
        }
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        auto* notify = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
        if (wm.manages(notify->window)) wm.forget(notify->window);
        break;
      }
      default: break;
    }
    std::free(event);
    xcb_flush(conn);
  }
  return 4;  // the X server went away
}

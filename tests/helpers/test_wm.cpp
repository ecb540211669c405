// A window manager stand-in for tests of close requests. It manages every
// top-level window that asks to be mapped, keeps _NET_CLIENT_LIST and
// WM_STATE as window managers do, and minimises a client that asks for it
// (WM_CHANGE_STATE to IconicState) by unmapping it, as window managers do.
// No frames: nothing here needs reparenting. Prints "ready" once it holds the
// screen. usage: zorvane-test-wm
#include <xcb/xcb.h>

#include "xcb_intern.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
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
  void forget(xcb_window_t window) {
    clients.erase(std::remove(clients.begin(), clients.end(), window), clients.end());
    minimised.erase(window);
    publish();
  }
};

}  // namespace

int main() {
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(conn)) return 3;
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
  Manager wm{conn, root, intern(conn, "_NET_CLIENT_LIST"), intern(conn, "WM_STATE"), {}, {}};
  const xcb_atom_t change_state = intern(conn, "WM_CHANGE_STATE");

  std::uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
  auto cookie = xcb_change_window_attributes_checked(conn, root, XCB_CW_EVENT_MASK, mask);
  if (xcb_generic_error_t* error = xcb_request_check(conn, cookie)) {
    std::free(error);
    std::fprintf(stderr, "another window manager runs\n");
    return 3;
  }
  wm.publish();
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

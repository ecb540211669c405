// A small X11 client for tests of process termination. It opens COUNT
// top-level windows carrying its pid and the WM_DELETE_WINDOW protocol,
// prints "ready" once they are on screen, and then
//   close  - exits with status 0 at the first WM_DELETE_WINDOW,
//   ignore - ignores every WM_DELETE_WINDOW,
//   hidden - keeps its windows unmapped (never viewable).
// With MINIMISED (close and ignore only) a window manager is expected: the
// helper waits until it manages every window, then asks it to minimise the
// last MINIMISED of them and waits until it has, before it says "ready".
// With --no-pid the windows carry no _NET_WM_PID, as many older toolkits
// leave them; with --popup one more window is shown the way a menu or a
// tooltip is (override-redirect, no _NET_WM_PID), which no user closes.
// usage: zorvane-test-window [--no-pid] [--popup] close|ignore|hidden [COUNT [MINIMISED]]
#include <unistd.h>
#include <xcb/xcb.h>

#include "xcb_intern.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zorvane::testing::intern;

// WM_STATE of a window: 1 normal, 3 iconic, 0 when the window manager has
// not set it.
std::uint32_t wm_state_of(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t wm_state) {
  auto cookie = xcb_get_property(conn, 0, window, wm_state, wm_state, 0, 2);
  auto* reply = xcb_get_property_reply(conn, cookie, nullptr);
  std::uint32_t state = 0;
  if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
    std::memcpy(&state, xcb_get_property_value(reply), sizeof state);
  }
  std::free(reply);
  return state;
}

// Waits, event by event, until every window's WM_STATE is what `wanted`
// says for it. Client messages that arrive meanwhile are not expected.
void await_states(xcb_connection_t* conn, const std::vector<xcb_window_t>& windows,
                  const std::vector<std::uint32_t>& wanted, xcb_atom_t wm_state) {
  auto settled = [&] {
    for (std::size_t i = 0; i < windows.size(); ++i) {
      if (wm_state_of(conn, windows[i], wm_state) != wanted[i]) return false;
    }
    return true;
  };
  while (!settled()) {
    xcb_generic_event_t* event = xcb_wait_for_event(conn);
    if (!event) std::exit(4);
    std::free(event);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool set_pid = true;
  bool popup = false;
  for (; argc > 1 && std::string(argv[1]).rfind("--", 0) == 0; --argc, ++argv) {
    const std::string option = argv[1];
    if (option == "--no-pid") {
      set_pid = false;
    } else if (option == "--popup") {
      popup = true;
    } else {
      return 2;
    }
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--no-pid] [--popup] close|ignore|hidden [COUNT [MINIMISED]]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode != "close" && mode != "ignore" && mode != "hidden") return 2;
  const int count = argc > 2 ? std::atoi(argv[2]) : 1;
  const bool managed = argc > 3;
  const int minimised = managed ? std::atoi(argv[3]) : 0;
  if (managed && (mode == "hidden" || minimised < 0 || minimised > count)) return 2;

  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(conn)) return 3;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  const xcb_atom_t protocols = intern(conn, "WM_PROTOCOLS");
  const xcb_atom_t delete_window = intern(conn, "WM_DELETE_WINDOW");
  const xcb_atom_t wm_pid = intern(conn, "_NET_WM_PID");
  const xcb_atom_t wm_state = intern(conn, "WM_STATE");
  const xcb_atom_t change_state = intern(conn, "WM_CHANGE_STATE");
  const std::uint32_t pid = static_cast<std::uint32_t>(getpid());

  std::vector<xcb_window_t> windows;
  for (int i = 0; i < count; ++i) {
    xcb_window_t window = xcb_generate_id(conn);
    windows.push_back(window);
    std::uint32_t values[] = {screen->white_pixel,
                              XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root,
                      static_cast<std::int16_t>(20 + 30 * i), 20, 200, 120, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1,
                        &delete_window);
    if (set_pid) {
      xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, wm_pid, XCB_ATOM_CARDINAL, 32, 1,
                          &pid);
    }
    if (mode != "hidden") xcb_map_window(conn, window);
  }
  if (popup) {
    xcb_window_t window = xcb_generate_id(conn);
    std::uint32_t values[] = {screen->white_pixel, 1};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 300, 300, 80, 40, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn, window);
  }
  // A round trip: every request above has been handled once it answers, so
  // the windows are mapped (no window manager stands in between).
  std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
  if (managed) {
    constexpr std::uint32_t kNormal = 1;
    constexpr std::uint32_t kIconic = 3;
    std::vector<std::uint32_t> wanted(windows.size(), kNormal);
    await_states(conn, windows, wanted, wm_state);
    // The ICCCM request to be minimised, as a toolkit sends it.
    for (int i = count - minimised; i < count; ++i) {
      xcb_client_message_event_t message;
      std::memset(&message, 0, sizeof message);
      message.response_type = XCB_CLIENT_MESSAGE;
      message.format = 32;
      message.window = windows[static_cast<std::size_t>(i)];
      message.type = change_state;
      message.data.data32[0] = kIconic;
      xcb_send_event(conn, 0, screen->root,
                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&message));
      wanted[static_cast<std::size_t>(i)] = kIconic;
    }
    xcb_flush(conn);
    await_states(conn, windows, wanted, wm_state);
  }
  std::printf("ready\n");
  std::fflush(stdout);

  while (xcb_generic_event_t* event = xcb_wait_for_event(conn)) {
    if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
      auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
      if (message->type == protocols && message->data.data32[0] == delete_window &&
          mode == "close") {
        std::free(event);
        xcb_disconnect(conn);
        return 0;
      }
    }
    std::free(event);
  }
  return 4;  // the X server went away
}

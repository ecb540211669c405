// A small X11 client for tests of process termination. It opens COUNT
// top-level windows carrying its pid and the WM_DELETE_WINDOW protocol,
// prints "ready" once they are on screen, and then
//   close  - exits with status 0 at the first WM_DELETE_WINDOW,
//   ignore - ignores every WM_DELETE_WINDOW,
//   hidden - keeps its windows unmapped (never viewable).
// usage: zorvane-test-window close|ignore|hidden [COUNT]
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

xcb_atom_t intern(xcb_connection_t* conn, const char* name) {
  auto cookie = xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  auto* reply = xcb_intern_atom_reply(conn, cookie, nullptr);
  if (!reply) std::exit(3);
  xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s close|ignore|hidden [COUNT]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode != "close" && mode != "ignore" && mode != "hidden") return 2;
  const int count = argc > 2 ? std::atoi(argv[2]) : 1;

  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(conn)) return 3;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  const xcb_atom_t protocols = intern(conn, "WM_PROTOCOLS");
  const xcb_atom_t delete_window = intern(conn, "WM_DELETE_WINDOW");
  const xcb_atom_t wm_pid = intern(conn, "_NET_WM_PID");
  const std::uint32_t pid = static_cast<std::uint32_t>(getpid());

  for (int i = 0; i < count; ++i) {
    xcb_window_t window = xcb_generate_id(conn);
    std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root,
                      static_cast<std::int16_t>(20 + 30 * i), 20, 200, 120, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1,
                        &delete_window);
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, wm_pid, XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    if (mode != "hidden") xcb_map_window(conn, window);
  }
  // A round trip: every request above has been handled once it answers, so
  // the windows are mapped (no window manager stands in between).
  std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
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

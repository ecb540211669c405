#pragma once
// The screen saver timeout of the test's X server ($DISPLAY), read and set
// directly, to see what the code under test did to it.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace zorvane::testing {

inline std::optional<std::uint16_t> x_screensaver_timeout() {
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  std::optional<std::uint16_t> timeout;
  if (!xcb_connection_has_error(conn)) {
    if (auto* reply = xcb_get_screen_saver_reply(conn, xcb_get_screen_saver(conn), nullptr)) {
      timeout = reply->timeout;
      std::free(reply);
    }
  }
  xcb_disconnect(conn);
  return timeout;
}

// False when the server could not be reached or refused the change.
inline bool set_x_screensaver_timeout(std::int16_t seconds) {
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  bool done = false;
  if (!xcb_connection_has_error(conn)) {
    auto cookie = xcb_set_screen_saver_checked(conn, seconds, 600, XCB_BLANKING_PREFERRED,
                                               XCB_EXPOSURES_ALLOWED);
    xcb_generic_error_t* error = xcb_request_check(conn, cookie);
    done = error == nullptr;
    std::free(error);
  }
  xcb_disconnect(conn);
  return done;
}

}  // namespace zorvane::testing

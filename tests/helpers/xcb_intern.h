#pragma once
// What the X11 test helpers share.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zorvane::testing {

// An atom by name; the helper exits with status 3 when the server cannot
// give it.
inline xcb_atom_t intern(xcb_connection_t* conn, const char* name) {
  auto cookie = xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  auto* reply = xcb_intern_atom_reply(conn, cookie, nullptr);
  if (!reply) std::exit(3);
  xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

}  // namespace zorvane::testing

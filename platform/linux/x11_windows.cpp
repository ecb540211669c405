#include "zorvane/platform/x11_windows.h"

// XCB rather than Xlib: Xlib reports a failed request (a window destroyed
// while we look at it) through one process-wide error handler, which the
// toolkit owns; XCB hands each error back to the request that caused it.
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace zorvane::platform {
namespace {

struct Connection {
  xcb_connection_t* conn = nullptr;
  explicit Connection() { conn = xcb_connect(nullptr, nullptr); }
  ~Connection() {
    if (conn) xcb_disconnect(conn);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool usable() const { return conn && !xcb_connection_has_error(conn); }
};

xcb_atom_t atom(xcb_connection_t* conn, std::string_view name, bool only_if_exists) {
  auto cookie = xcb_intern_atom(conn, only_if_exists ? 1 : 0,
                                static_cast<std::uint16_t>(name.size()), name.data());
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn, cookie, nullptr);
  if (!reply) return XCB_ATOM_NONE;
  xcb_atom_t value = reply->atom;
  std::free(reply);
  return value;
}

struct Candidates {
  std::vector<xcb_window_t> windows;
  // True for the window manager's own list: a managed window counts in
  // every state, since the manager unmaps the minimised ones and those on
  // other workspaces, and the user can still bring them back.
  bool managed = false;
};

Candidates client_list(xcb_connection_t* conn, xcb_window_t root, xcb_atom_t list_atom) {
  Candidates found;
  std::vector<xcb_window_t>& windows = found.windows;
  if (list_atom != XCB_ATOM_NONE) {
    auto cookie = xcb_get_property(conn, 0, root, list_atom, XCB_ATOM_WINDOW, 0, UINT32_MAX / 4);
    if (auto* reply = xcb_get_property_reply(conn, cookie, nullptr)) {
      if (reply->format == 32 && reply->type == XCB_ATOM_WINDOW) {
        auto* ids = static_cast<xcb_window_t*>(xcb_get_property_value(reply));
        int count = xcb_get_property_value_length(reply) / 4;
        windows.assign(ids, ids + count);
      }
      std::free(reply);
    }
  }
  if (!windows.empty()) {
    found.managed = true;
    return found;
  }
  // No window manager keeps a client list: the clients' top-level windows
  // are then the root's own children, and only the visible ones are there
  // for a user to close.
  auto cookie = xcb_query_tree(conn, root);
  if (auto* reply = xcb_query_tree_reply(conn, cookie, nullptr)) {
    xcb_window_t* children = xcb_query_tree_children(reply);
    windows.assign(children, children + xcb_query_tree_children_length(reply));
    std::free(reply);
  }
  return found;
}

// The resource bases of the X clients that process `pid` has open, as the
// X-Resource extension names them (the server knows the peer of every local
// connection), so windows are found even where no _NET_WM_PID was set.
// Empty where the server has no XRes 1.2.
std::vector<std::uint32_t> clients_of(xcb_connection_t* conn, std::uint32_t pid) {
  std::vector<std::uint32_t> bases;
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(conn, &xcb_res_id);
  if (extension == nullptr || !extension->present) return bases;
  auto* version = xcb_res_query_version_reply(conn, xcb_res_query_version(conn, 1, 2), nullptr);
  const bool has_client_ids =
      version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
  std::free(version);
  if (!has_client_ids) return bases;
  // No client named: every client's pid.
  const xcb_res_client_id_spec_t every{0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  auto* reply = xcb_res_query_client_ids_reply(conn, xcb_res_query_client_ids(conn, 1, &every), nullptr);
  if (reply == nullptr) return bases;
  for (auto ids = xcb_res_query_client_ids_ids_iterator(reply); ids.rem; xcb_res_client_id_value_next(&ids)) {
    const xcb_res_client_id_value_t* id = ids.data;
    if (!(id->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
    if (xcb_res_client_id_value_value_length(id) < 1) continue;
    if (xcb_res_client_id_value_value(id)[0] == pid) bases.push_back(id->spec.client);
  }
  std::free(reply);
  return bases;
}

class XcbWindowSystem final : public WindowSystem {
 public:
  std::vector<WindowId> visible_windows_of(std::uint32_t pid) override {
    return windows_of(pid, /*managed_count=*/false);
  }

  std::vector<WindowId> windows_to_close(std::uint32_t pid) override {
    return windows_of(pid, /*managed_count=*/true);
  }

  bool request_close(WindowId window) override {
    Connection x;
    if (!x.usable()) return false;
    xcb_atom_t protocols = atom(x.conn, "WM_PROTOCOLS", false);
    xcb_atom_t delete_window = atom(x.conn, "WM_DELETE_WINDOW", false);
    if (protocols == XCB_ATOM_NONE || delete_window == XCB_ATOM_NONE) return false;
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = protocols;
    event.data.data32[0] = delete_window;
    event.data.data32[1] = XCB_CURRENT_TIME;
    auto cookie = xcb_send_event_checked(x.conn, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                         reinterpret_cast<const char*>(&event));
    xcb_generic_error_t* error = xcb_request_check(x.conn, cookie);
    if (error) {
      std::free(error);
      return false;
    }
    return true;
  }

 private:
  // With `managed_count`, a window the window manager lists counts in every
  // state; otherwise, and without a window manager, only a viewable one.
  std::vector<WindowId> windows_of(std::uint32_t pid, bool managed_count) {
    std::vector<WindowId> found;
    Connection x;
    if (!x.usable()) return found;
    // NONE when no client has ever set one.
    xcb_atom_t pid_atom = atom(x.conn, "_NET_WM_PID", true);
    xcb_atom_t list_atom = atom(x.conn, "_NET_CLIENT_LIST", true);
    const std::vector<std::uint32_t> clients = clients_of(x.conn, pid);
    if (pid_atom == XCB_ATOM_NONE && clients.empty()) return found;

    const xcb_setup_t* setup = xcb_get_setup(x.conn);
    // A window's id carries its creator's resource base in the bits above
    // the server's id mask.
    auto created_by_process = [&](xcb_window_t window) {
      return std::find(clients.begin(), clients.end(), window & ~setup->resource_id_mask) != clients.end();
    };
    for (auto screens = xcb_setup_roots_iterator(setup); screens.rem; xcb_screen_next(&screens)) {
      auto [candidates, managed] = client_list(x.conn, screens.data->root, list_atom);
      // Ask for everything first and collect the answers after: one round
      // trip for all windows instead of two per window.
      std::vector<xcb_get_window_attributes_cookie_t> attributes;
      std::vector<xcb_get_property_cookie_t> pids;
      attributes.reserve(candidates.size());
      pids.reserve(candidates.size());
      for (xcb_window_t window : candidates) {
        attributes.push_back(xcb_get_window_attributes(x.conn, window));
        if (pid_atom != XCB_ATOM_NONE) {
          pids.push_back(xcb_get_property(x.conn, 0, window, pid_atom, XCB_ATOM_CARDINAL, 0, 1));
        }
      }
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        bool viewable = false;
        bool popup = false;
        xcb_generic_error_t* error = nullptr;
        if (auto* reply = xcb_get_window_attributes_reply(x.conn, attributes[i], &error)) {
          viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE;
          popup = reply->override_redirect;
          std::free(reply);
        }
        std::free(error);
        error = nullptr;
        // A window that names its process in _NET_WM_PID is taken at its
        // word; one that names none belongs to the process that created it,
        // unless it is a popup (a menu, a tooltip) that no user closes.
        std::optional<bool> named;
        if (pid_atom != XCB_ATOM_NONE) {
          if (auto* reply = xcb_get_property_reply(x.conn, pids[i], &error)) {
            if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
              std::uint32_t value = 0;
              std::memcpy(&value, xcb_get_property_value(reply), sizeof value);
              named = value == pid;
            }
            std::free(reply);
          }
          std::free(error);
        }
        const bool ours = named ? *named : !popup && created_by_process(candidates[i]);
        if (((managed && managed_count) || viewable) && ours) found.push_back(candidates[i]);
      }
    }
    return found;
  }
};

}  // namespace

std::shared_ptr<WindowSystem> x11_window_system() {
  static auto system = std::make_shared<XcbWindowSystem>();
  return system;
}

}  // namespace zorvane::platform

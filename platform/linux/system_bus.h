#pragma once
// The process's one connection to the system bus, for everything that talks
// to system services (the service manager, logind). A bus that accepts a
// connection and then never answers must not hold any caller: the
// connection is made on a thread of its own with a deadline, every caller
// waits for it at most its own budget, and a connection the bus closed is
// made again at the next use. Calls on it carry their own time-outs.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>

#include "zorvane/common/result.h"
#include "zorvane/platform/system_bus.h"

namespace zorvane::platform {

struct BusUnref {
  void operator()(GDBusConnection* conn) const { g_object_unref(conn); }
};
using SystemBusRef = std::unique_ptr<GDBusConnection, BusUnref>;

// How long one connection attempt may take before it is given up.
inline constexpr std::chrono::milliseconds kSystemBusConnectDeadline{5000};
// After a failed attempt, callers get its error at once for this long
// instead of each waiting on a new attempt.
inline constexpr std::chrono::milliseconds kSystemBusRetryPause{2000};

// The connection, waiting at most `budget` for it to be made; the error
// says why there is none (the bus is missing, refused us, or has not
// answered yet).
Result<SystemBusRef> system_bus(std::chrono::milliseconds budget);

// Runs `work` on the bus thread, so that the signal subscriptions it makes
// deliver there (a thread that always turns its loop), and waits for it.
// False when there is no bus thread yet (no connection was ever made) or it
// did not run within `budget`; `work` may then still run later, so it
// owns what it touches.
bool on_system_bus_thread(std::function<void()> work, std::chrono::milliseconds budget);

}  // namespace zorvane::platform

#pragma once
// The system's service manager, for one named unit: what it reports of the
// unit, requests to start, stop or restart it, and the same requests run
// with administrator rights through the system's elevation helper.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorvane::platform {

// How a call to the manager failed; the caller words the sentence.
enum class ServiceFailure {
  Connect,       // the manager cannot be reached
  NoSuchUnit,    // the manager knows no such unit
  AccessDenied,  // the caller's rights do not suffice
  Open,          // the unit could not be looked up for another reason
  Query,         // its state could not be read
  Request,       // the request was refused for another reason
  Elevation,     // the elevation helper was declined or failed
  NoElevation,   // the elevation helper is missing or cannot be run at all
};

struct ServiceError {
  ServiceFailure kind = ServiceFailure::Request;
  std::string description;
};

// What the manager reports of a unit, in its own words.
struct UnitReport {
  std::string load_state;    // "loaded", "not-found", "masked", ...
  std::string active_state;  // "active", "activating", "inactive", ...
  std::string sub_state;
  std::string freezer_state;  // "" when the manager has no freezer
  // Why the unit's start-up setting could not be read; empty when it was.
  std::string unit_file_error;
  std::string unit_file_state;  // "enabled", "disabled", "masked", ...
};

enum class ServiceRequest { Start, Stop, Restart };

// The verb of a request: "start", "stop" or "restart".
std::string_view request_verb(ServiceRequest request);

template <typename T>
using ServiceAnswer = std::variant<T, ServiceError>;

struct Accepted {};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // A unit the manager does not know answers NoSuchUnit.
  virtual ServiceAnswer<UnitReport> query(std::string_view unit) = 0;
  // Hands the request to the manager without waiting for the unit to get
  // there, and without asking the user for rights.
  virtual ServiceAnswer<Accepted> request(std::string_view unit, ServiceRequest request) = 0;
  // Runs the request through the elevation helper, which asks the user for
  // administrator rights; answers once the helper ended. An error means the
  // user declined or the helper could not run the request.
  virtual ServiceAnswer<Accepted> request_elevated(std::string_view unit,
                                                   ServiceRequest request) = 0;

  // Asks the manager to tell every change of `unit` instead of being asked:
  // while the watch stands, query() of that unit answers from the last
  // answer until a change was told, and `changed` runs (on a thread of the
  // bus, briefly) after each change and once when the watch is lost (the
  // manager went away or the bus closed). True while it stands; a call
  // while it stands changes nothing. A manager that cannot watch answers
  // false, and every query asks.
  virtual bool watch(std::string_view unit, std::function<void()> changed) {
    (void)unit;
    (void)changed;
    return false;
  }
  // Whether the watch of `unit` still stands.
  virtual bool watching(std::string_view unit) {
    (void)unit;
    return false;
  }
};

// systemd over the system bus, found the standard way
// (DBUS_SYSTEM_BUS_ADDRESS first). Every manager shares the process's one
// connection to that bus.
struct SystemdOptions {
  std::string pkexec = "/usr/bin/pkexec";
  std::string systemctl = "/usr/bin/systemctl";
  // The longest one query or request waits on the bus, the wait for the
  // connection included; a bus that never answers fails it as a Connect
  // or Query failure once this has passed.
  std::chrono::milliseconds budget{10'000};
};
std::unique_ptr<ServiceManager> systemd_service_manager(SystemdOptions options = {});

// The elevation helper's argument list for `request` of `unit`; never run
// through a shell.
std::vector<std::string> elevated_command(const SystemdOptions& options, std::string_view unit,
                                          ServiceRequest request);

}  // namespace zorvane::platform

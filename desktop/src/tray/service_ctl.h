#pragma once
// The program's one connection to the service manager: the state and start
// type of the service with the age of its status file, and the start, stop
// and restart requests. Keeps nothing between calls but the page's query's
// watch of the unit; no call waits for the service to get where it was asked
// to go.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zorvane/common/clock.h"
#include "zorvane/common/result.h"
#include "zorvane/platform/service_manager.h"

namespace zorvane::desktop {

inline constexpr std::string_view kServiceCtlTarget = "zorvane_desktop_lib::service_ctl";
// The outside service's unit; the error sentences name it.
inline constexpr std::string_view kServiceUnit = "zorvane.service";

// What is known of the service's status file.
struct StatusFileInfo {
  bool exists = false;                    // its metadata could be read
  std::optional<std::uint64_t> age_secs;  // whole seconds; 0 for a time in the future
  bool stale = true;                      // older than 120 s, or missing

  bool operator==(const StatusFileInfo&) const = default;
};
// {exists, ageSecs, stale} in this order.
nlohmann::ordered_json to_json(const StatusFileInfo& info);

// tmp/service_status.json beneath `data_root`, aged against `clock`'s wall time.
StatusFileInfo describe_status_file(const std::filesystem::path& data_root, const Clock& clock);

struct ServiceStatus {
  bool installed = false;
  bool running = false;
  std::string state = "unknown";
  std::string start_type = "unknown";
  StatusFileInfo status_file;
};
// {installed, running, state, startType, statusFile} in this order.
nlohmann::ordered_json to_json(const ServiceStatus& status);

struct ServiceAction {
  std::string method;        // "noop", "scm" or "elevated"
  std::string state_before;  // the state text read before acting
  bool operator==(const ServiceAction&) const = default;
};
// {method, stateBefore} in this order.
nlohmann::ordered_json to_json(const ServiceAction& action);

// "stopped", "start_pending", "stop_pending", "running", "continue_pending",
// "pause_pending", "paused", or "unknown" for a state the manager does not
// use for services.
std::string service_state_text(const platform::UnitReport& report);
// "auto_start", "on_demand", "disabled" (masked), or "unknown" when the
// start-up setting cannot be read.
std::string start_type_text(const platform::UnitReport& report);

// The manager every operation below uses unless it is handed another:
// systemd on the system bus.
platform::ServiceManager& system_service_manager();

Result<ServiceStatus> query_service(platform::ServiceManager& manager,
                                    const std::filesystem::path& data_root, const Clock& clock);

// How often a service manager that could not be asked to tell its changes
// is asked again (by the page's query and by the tray alike).
inline constexpr std::chrono::seconds kServiceWatchRetry{30};

// Asks the manager to tell the unit's changes through `changed`, unless it
// already does or refused less than kServiceWatchRetry before `now`
// (`tried` keeps when it last asked). True while it tells.
bool ensure_service_watch(platform::ServiceManager& manager, std::optional<Clock::SteadyTime>& tried,
                          Clock::SteadyTime now, std::function<void()> changed);

// The page asks every 15 s; the manager is asked to tell the unit's changes
// instead, so that those queries answer from the last answer until a change
// is told. A refusal is tried again at the first query kServiceWatchRetry
// later; meanwhile every query asks.
struct QueryWatch {
  std::mutex lock;
  std::optional<Clock::SteadyTime> tried;
};
Result<ServiceStatus> query_watched_service(platform::ServiceManager& manager, QueryWatch& watch,
                                            const std::filesystem::path& data_root, const Clock& clock);
// The page's query: the system's service manager, watched.
Result<ServiceStatus> query_service(const std::filesystem::path& data_root);

// Without `allow_elevation`, a start the user's rights do not cover fails
// and names the start button that allows it.
Result<ServiceAction> start_service(platform::ServiceManager& manager, bool allow_elevation);
Result<ServiceAction> start_service(bool allow_elevation);

// Always allowed to elevate.
Result<ServiceAction> stop_service(platform::ServiceManager& manager);
Result<ServiceAction> stop_service();

// Restarts the unit in any state (a stopped one starts); always allowed to
// elevate.
Result<ServiceAction> restart_service(platform::ServiceManager& manager);
Result<ServiceAction> restart_service();

}  // namespace zorvane::desktop

/*
 * Reports the state of the service's unit together with its status file, and starts, stops or
 * restarts the unit. A request first reads the unit and turns the report into a state word; where
 * that word or the start type settles the matter it answers without sending anything, else it goes
 * through send, which turns to elevate when the manager denies it. An unknown unit is an ordinary
 * answer to a query but an error to a request. The overloads that take no manager share one for
 * the whole process, and the page's query also shares one record of when its watch was last asked
 * for.
 */
#include "tray/service_ctl.h"

#include <chrono>

#include "tray/status.h"
#include "zorvane/common/data_file.h"
#include "zorvane/common/log.h"

namespace zorvane::desktop {
namespace {

using nlohmann::ordered_json;
using platform::ServiceError;
using platform::ServiceFailure;
using platform::ServiceRequest;
using platform::UnitReport;

// Used bare for a declined prompt and with the cause after it for a helper that could not run.
constexpr std::string_view kElevationFailed = "elevation was declined or could not be started";

// The sentence of a failed look-up or state read, shared by every operation.
Error query_error(const ServiceError& error) {
  switch (error.kind) {
    case ServiceFailure::Connect:
      return fail("could not connect to the service manager: {}", error.description);
    case ServiceFailure::NoSuchUnit:
      return fail("{} is not installed", kServiceUnit);
    case ServiceFailure::Query:
      return fail("could not query {}: {}", kServiceUnit, error.description);
    // A denied look-up ends here too: only a denied request leads to elevation, not a denied read.
    default:
      return fail("could not open {}: {}", kServiceUnit, error.description);
  }
}

// Turns the manager's answer into a Result, with the failure already worded for the user.
Result<UnitReport> read_unit(platform::ServiceManager& manager) {
  auto answer = manager.query(kServiceUnit);
  if (auto* error = std::get_if<ServiceError>(&answer)) return query_error(*error);
  return std::get<UnitReport>(std::move(answer));
}

Result<ServiceAction> elevate(platform::ServiceManager& manager, ServiceRequest request,
                              const std::string& state_before) {
  auto answer = manager.request_elevated(kServiceUnit, request);
  if (auto* error = std::get_if<ServiceError>(&answer)) {
    // A declined prompt is the user's own answer; a helper that cannot run
    // at all is a fault of the machine, so its cause goes along.
    if (error->kind == ServiceFailure::NoElevation)
      return fail("{}: {}", kElevationFailed, error->description);
    return Error{std::string(kElevationFailed)};
  }
  // Says that the helper took the request, not that the service has changed state.
  return ServiceAction{"elevated", state_before};
}

// Hands `request` to the manager; a denied request takes the elevated route
// when `allow_elevation`, else answers `denied_text`.
Result<ServiceAction> send(platform::ServiceManager& manager, ServiceRequest request,
                           const std::string& state_before, bool allow_elevation,
                           std::string_view denied_text) {
  auto answer = manager.request(kServiceUnit, request);
  // Accepted means the manager took the request; the state handed back is still the one from
  // before it.
  if (std::holds_alternative<platform::Accepted>(answer)) return ServiceAction{"scm", state_before};
  const auto& error = std::get<ServiceError>(answer);
  switch (error.kind) {
    case ServiceFailure::AccessDenied:
      // The manager is asked first, so a user whose rights cover the request sees no prompt.
      if (allow_elevation) return elevate(manager, request, state_before);
      return Error{std::string(denied_text)};
    case ServiceFailure::NoSuchUnit:
      return fail("{} is not installed", kServiceUnit);
    case ServiceFailure::Connect:
      return fail("could not connect to the service manager: {}", error.description);
    default:
      // Names the verb, as in "could not start zorvane.service: masked now".
      return fail("could not {} {}: {}", platform::request_verb(request), kServiceUnit,
                  error.description);
  }
}

// Answered before anything is sent, so a disabled service never leads to a prompt.
Error disabled_error() {
  return fail("{} start type is disabled — enable it before starting the service", kServiceUnit);
}

}  // namespace

ordered_json to_json(const StatusFileInfo& info) {
  // ordered_json keeps the order of insertion, so the order of these lines is the order of the
  // keys.
  ordered_json out = ordered_json::object();
  out["exists"] = info.exists;
  // An empty ordered_json is null: the key stays in the object when there is no file to age.
  out["ageSecs"] = info.age_secs ? ordered_json(*info.age_secs) : ordered_json();
  out["stale"] = info.stale;
  return out;
}

StatusFileInfo describe_status_file(const std::filesystem::path& data_root, const Clock& clock) {
  // Read before the file's metadata, so a file written in between is dated after `now`; a time in
  // the future counts as age 0.
  const auto now = clock.now();
  auto stat = stat_data_file(data_root, kStatusFile);
  // The defaults say it: not there, no age, stale.
  if (!stat) return StatusFileInfo{};
  const auto age = age_since(stat->modified, now);
  StatusFileInfo info;
  info.exists = true;
  info.age_secs =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(age).count());
  // Compares the full age, not the whole seconds above: a file 120.5 s old reports ageSecs 120 and
  // is stale.
  info.stale = age > kStatusStaleAfter;
  return info;
}

ordered_json to_json(const ServiceStatus& status) {
  ordered_json out = ordered_json::object();
  out["installed"] = status.installed;
  out["running"] = status.running;
  out["state"] = status.state;
  out["startType"] = status.start_type;
  out["statusFile"] = to_json(status.status_file);
  return out;
}

ordered_json to_json(const ServiceAction& action) {
  ordered_json out = ordered_json::object();
  out["method"] = action.method;
  out["stateBefore"] = action.state_before;
  return out;
}

std::string service_state_text(const UnitReport& report) {
  // A frozen unit keeps its active state; the freezer tells the pause.
  if (report.freezer_state == "frozen") return "paused";
  if (report.freezer_state == "freezing") return "pause_pending";
  if (report.freezer_state == "thawing") return "continue_pending";
  const std::string& active = report.active_state;
  // A unit that reloads or refreshes is still up.
  if (active == "active" || active == "reloading" || active == "refreshing") return "running";
  if (active == "activating") return "start_pending";
  if (active == "deactivating") return "stop_pending";
  // A failed unit counts as stopped, so a start is sent to it and a stop is a noop.
  if (active == "inactive" || active == "failed" || active == "maintenance") return "stopped";
  return "unknown";
}

std::string start_type_text(const UnitReport& report) {
  // Comes before the read error: a masked unit is known to be disabled even when its file state
  // could not be read.
  if (report.load_state == "masked") return "disabled";
  if (!report.unit_file_error.empty()) return "unknown";
  const std::string& file = report.unit_file_state;
  if (file == "enabled" || file == "enabled-runtime" || file == "generated") return "auto_start";
  // None of these states is an enabling of the unit itself, so the service is taken to run on
  // request.
  if (file == "disabled" || file == "static" || file == "indirect" || file == "linked" ||
      file == "linked-runtime" || file == "transient" || file == "alias") {
    return "on_demand";
  }
  if (file == "masked" || file == "masked-runtime") return "disabled";
  return "unknown";
}

platform::ServiceManager& system_service_manager() {
  // Built at the first call, which is safe from several threads, and kept until the program ends,
  // so the reference stays valid and callers share its watch.
  static const std::unique_ptr<platform::ServiceManager> manager =
      platform::systemd_service_manager();
  return *manager;
}

Result<ServiceStatus> query_service(platform::ServiceManager& manager,
                                    const std::filesystem::path& data_root, const Clock& clock) {
  ServiceStatus status;
  // Filled in before the manager is asked, so the answer for a unit that is not installed carries
  // it too.
  status.status_file = describe_status_file(data_root, clock);
  auto answer = manager.query(kServiceUnit);
  if (auto* error = std::get_if<ServiceError>(&answer)) {
    // Leaves installed and running false and both texts "unknown".
    if (error->kind == ServiceFailure::NoSuchUnit) return status;
    return query_error(*error);
  }
  const auto& report = std::get<UnitReport>(answer);
  // For a masked unit the start type is known without the file state, so there is nothing to log.
  if (!report.unit_file_error.empty() && report.load_state != "masked") {
    log::debug(kServiceCtlTarget, "could not read {} config: {}", kServiceUnit,
               report.unit_file_error);
  }
  status.installed = true;
  status.state = service_state_text(report);
  // Taken from the state word, so a paused or starting service is installed but not running.
  status.running = status.state == "running";
  status.start_type = start_type_text(report);
  return status;
}

bool ensure_service_watch(platform::ServiceManager& manager, std::optional<Clock::SteadyTime>& tried,
                          Clock::SteadyTime now, std::function<void()> changed) {
  if (manager.watching(kServiceUnit)) return true;
  // After a refusal at 0 s, a call at 20 s returns here and one at 30 s asks again.
  if (tried && now - *tried < kServiceWatchRetry) return false;
  // Stamped whatever the manager answers. A watch that ends soon after it was made is therefore
  // also not asked for again until 30 s from here.
  tried = now;
  return manager.watch(kServiceUnit, std::move(changed));
}

Result<ServiceStatus> query_watched_service(platform::ServiceManager& manager, QueryWatch& watch,
                                            const std::filesystem::path& data_root, const Clock& clock) {
  {
    // Guards `tried` against queries running at once. It is released before the query below, so a
    // slow manager does not make other callers queue for it.
    std::lock_guard hold(watch.lock);
    // The manager keeps its own answer fresh; nothing else is due here.
    ensure_service_watch(manager, watch.tried, clock.steady_now(), [] {});
  }
  return query_service(manager, data_root, clock);
}

Result<ServiceStatus> query_service(const std::filesystem::path& data_root) {
  // One for the whole process, matching the one shared manager, so the retry interval holds across
  // calls.
  static QueryWatch watch;
  return query_watched_service(system_service_manager(), watch, data_root, *system_clock());
}

Result<ServiceAction> start_service(platform::ServiceManager& manager, bool allow_elevation) {
  auto report = read_unit(manager);
  if (!report) return Error{report.error()};
  const std::string before = service_state_text(*report);
  // Checked before the start type: a service that already runs is a noop even if it is disabled.
  if (before == "running" || before == "start_pending") return ServiceAction{"noop", before};
  if (start_type_text(*report) == "disabled") return disabled_error();
  return send(manager, ServiceRequest::Start, before, allow_elevation,
              fmt::format("starting {} needs administrator rights — use the start button to "
                          "authorize it",
                          kServiceUnit));
}

Result<ServiceAction> start_service(bool allow_elevation) {
  return start_service(system_service_manager(), allow_elevation);
}

Result<ServiceAction> stop_service(platform::ServiceManager& manager) {
  auto report = read_unit(manager);
  if (!report) return Error{report.error()};
  const std::string before = service_state_text(*report);
  // A paused or starting service is neither, so the stop is sent.
  if (before == "stopped" || before == "stop_pending") return ServiceAction{"noop", before};
  // The denied text may be empty because send does not use it when elevation is allowed.
  return send(manager, ServiceRequest::Stop, before, true, "");
}

Result<ServiceAction> stop_service() { return stop_service(system_service_manager()); }

Result<ServiceAction> restart_service(platform::ServiceManager& manager) {
  auto report = read_unit(manager);
  if (!report) return Error{report.error()};
  const std::string before = service_state_text(*report);
  // There is no noop for a restart, but a disabled unit is refused even while it runs, since a
  // restart includes a start.
  if (start_type_text(*report) == "disabled") return disabled_error();
  return send(manager, ServiceRequest::Restart, before, true, "");
}

Result<ServiceAction> restart_service() { return restart_service(system_service_manager()); }

}  // namespace zorvane::desktop

#include "tray/service_ctl.h"

#include <gtest/gtest.h>

namespace zorvane::desktop {
namespace {

using platform::UnitReport;

struct StateCase {
  const char* active;
  const char* sub;
  const char* freezer;
  const char* text;
};

class StateText : public ::testing::TestWithParam<StateCase> {};

TEST_P(StateText, MapsTheManagersStateOntoTheSevenTexts) {
  UnitReport report;
  report.load_state = "loaded";
  report.active_state = GetParam().active;
  report.sub_state = GetParam().sub;
  report.freezer_state = GetParam().freezer;
  EXPECT_EQ(service_state_text(report), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    States, StateText,
    ::testing::Values(StateCase{"inactive", "dead", "running", "stopped"},
                      StateCase{"failed", "failed", "running", "stopped"},
                      StateCase{"activating", "start-pre", "running", "start_pending"},
                      StateCase{"activating", "auto-restart", "", "start_pending"},
                      StateCase{"deactivating", "stop-sigterm", "running", "stop_pending"},
                      StateCase{"active", "running", "running", "running"},
                      StateCase{"active", "running", "", "running"},
                      StateCase{"reloading", "reload", "running", "running"},
                      StateCase{"active", "running", "thawing", "continue_pending"},
                      StateCase{"active", "running", "freezing", "pause_pending"},
                      StateCase{"active", "running", "frozen", "paused"},
                      StateCase{"", "", "", "unknown"}));

struct StartTypeCase {
  const char* load;
  const char* file_state;
  const char* file_error;
  const char* text;
};

class StartTypeText : public ::testing::TestWithParam<StartTypeCase> {};

TEST_P(StartTypeText, MapsTheUnitFileState) {
  UnitReport report;
  report.load_state = GetParam().load;
  report.unit_file_state = GetParam().file_state;
  report.unit_file_error = GetParam().file_error;
  EXPECT_EQ(start_type_text(report), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    FileStates, StartTypeText,
    ::testing::Values(StartTypeCase{"loaded", "enabled", "", "auto_start"},
                      StartTypeCase{"loaded", "enabled-runtime", "", "auto_start"},
                      StartTypeCase{"loaded", "generated", "", "auto_start"},
                      StartTypeCase{"loaded", "disabled", "", "on_demand"},
                      StartTypeCase{"loaded", "static", "", "on_demand"},
                      StartTypeCase{"loaded", "indirect", "", "on_demand"},
                      StartTypeCase{"loaded", "linked", "", "on_demand"},
                      StartTypeCase{"loaded", "masked", "", "disabled"},
                      StartTypeCase{"loaded", "masked-runtime", "", "disabled"},
                      StartTypeCase{"masked", "", "no setting", "disabled"},
                      StartTypeCase{"loaded", "bad", "", "unknown"},
                      StartTypeCase{"loaded", "", "not reported", "unknown"}));

TEST(ServiceRecords, KeepTheirKeyOrder) {
  ServiceStatus status;
  status.installed = true;
  status.running = true;
  status.state = "running";
  status.start_type = "auto_start";
  status.status_file = StatusFileInfo{true, 3, false};
  EXPECT_EQ(to_json(status).dump(),
            R"({"installed":true,"running":true,"state":"running","startType":"auto_start",)"
            R"("statusFile":{"exists":true,"ageSecs":3,"stale":false}})");
  EXPECT_EQ(to_json(ServiceAction{"elevated", "stopped"}).dump(),
            R"({"method":"elevated","stateBefore":"stopped"})");
}

TEST(ElevatedCommand, IsAnArgumentListOfAbsolutePaths) {
  const platform::SystemdOptions options;
  EXPECT_EQ(platform::elevated_command(options, kServiceUnit, platform::ServiceRequest::Start),
            (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/systemctl", "--no-block",
                                      "start", "zorvane.service"}));
  EXPECT_EQ(platform::elevated_command(options, kServiceUnit, platform::ServiceRequest::Restart)[3],
            "restart");
}

}  // namespace
}  // namespace zorvane::desktop

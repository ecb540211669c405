/*
 * Pins down, as exact values, the texts made from a unit report, the JSON of the status and action
 * records, and the argument list of the elevated command. The table rows come from two builders
 * that each fill a report by hand and pair it with the mapping to run, so one parameterised test
 * body serves both mappings. The record and command tests stand alone and use none of the table.
 */
#include "tray/service_ctl.h"

#include <gtest/gtest.h>

namespace zorvane::desktop {
namespace {

using platform::UnitReport;

// A unit as the manager reports it, and the text a mapping makes of it.
struct ReportCase {
  std::string (*mapping)(const UnitReport&);
  UnitReport report;
  const char* text;
};

// The manager's state of a loaded unit, onto the seven state texts.
ReportCase state(const char* active, const char* sub, const char* freezer, const char* text) {
  UnitReport report;
  // Fixed here, with the unit file fields left at their defaults, so rows differ only in the three
  // run states.
  report.load_state = "loaded";
  report.active_state = active;
  report.sub_state = sub;
  report.freezer_state = freezer;
  return {service_state_text, report, text};
}

// The unit's start-up setting, or why it could not be read, onto the start types.
ReportCase file_state(const char* load, const char* file_state, const char* file_error, const char* text) {
  UnitReport report;
  report.load_state = load;
  report.unit_file_state = file_state;
  report.unit_file_error = file_error;
  return {start_type_text, report, text};
}

class ReportText : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportText, MapsTheManagersReport) {
  // The mapping returns a std::string, so this compares characters and not the address held in
  // text.
  EXPECT_EQ(GetParam().mapping(GetParam().report), GetParam().text);
}

// For an active unit the freezer state picks the text: "frozen" gives "paused", while an empty one
// reads like "running". A load state of "masked" gives "disabled" even with no file state and an
// error set; the same gaps under "loaded" give "unknown".
INSTANTIATE_TEST_SUITE_P(
    Table, ReportText,
    ::testing::Values(state("inactive", "dead", "running", "stopped"),
                      state("failed", "failed", "running", "stopped"),
                      state("activating", "start-pre", "running", "start_pending"),
                      state("activating", "auto-restart", "", "start_pending"),
                      state("deactivating", "stop-sigterm", "running", "stop_pending"),
                      state("active", "running", "running", "running"),
                      state("active", "running", "", "running"),
                      state("reloading", "reload", "running", "running"),
                      state("active", "running", "thawing", "continue_pending"),
                      state("active", "running", "freezing", "pause_pending"),
                      state("active", "running", "frozen", "paused"),
                      state("", "", "", "unknown"),
                      file_state("loaded", "enabled", "", "auto_start"),
                      file_state("loaded", "enabled-runtime", "", "auto_start"),
                      file_state("loaded", "generated", "", "auto_start"),
                      file_state("loaded", "disabled", "", "on_demand"),
                      file_state("loaded", "static", "", "on_demand"),
                      file_state("loaded", "indirect", "", "on_demand"),
                      file_state("loaded", "linked", "", "on_demand"),
                      file_state("loaded", "masked", "", "disabled"),
                      file_state("loaded", "masked-runtime", "", "disabled"),
                      file_state("masked", "", "no setting", "disabled"),
                      file_state("loaded", "bad", "", "unknown"),
                      file_state("loaded", "", "not reported", "unknown")));

// Compares the dumped text, so a moved or renamed key fails as surely as a wrong value.
TEST(ServiceRecords, KeepTheirKeyOrder) {
  ServiceStatus status;
  status.installed = true;
  status.running = true;
  status.state = "running";
  status.start_type = "auto_start";
  // Filled by position: exists, age in seconds, stale.
  status.status_file = StatusFileInfo{true, 3, false};
  EXPECT_EQ(to_json(status).dump(),
            R"({"installed":true,"running":true,"state":"running","startType":"auto_start",)"
            R"("statusFile":{"exists":true,"ageSecs":3,"stale":false}})");
  EXPECT_EQ(to_json(ServiceAction{"elevated", "stopped"}).dump(),
            R"({"method":"elevated","stateBefore":"stopped"})");
}

// Default options supply both program paths. With --no-block, systemctl queues the job and returns
// without waiting for it to finish.
TEST(ElevatedCommand, IsAnArgumentListOfAbsolutePaths) {
  const platform::SystemdOptions options;
  EXPECT_EQ(platform::elevated_command(options, kServiceUnit, platform::ServiceRequest::Start),
            (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/systemctl", "--no-block",
                                      "start", "zorvane.service"}));
  // Index 3 is the verb, after the two programs and --no-block.
  EXPECT_EQ(platform::elevated_command(options, kServiceUnit, platform::ServiceRequest::Restart)[3],
            "restart");
}

}  // namespace
}  // namespace zorvane::desktop

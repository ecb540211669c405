// Service control through the real systemd backend, against the fake
// systemd on the test's private bus standing in for the system bus. The
// elevation helper is a stand-in script that records its arguments.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fake_bus_client.h"
#include "tray/service_ctl.h"
#include "zorvane/testing/files.h"
#include "zorvane/testing/log_capture.h"

namespace zorvane::desktop {
namespace {

using nlohmann::json;
using testing::FakeProcess;
using testing::FakeSystemd;
using testing::TempDir;

constexpr const char* kDenied = "org.freedesktop.DBus.Error.AccessDenied";
constexpr const char* kNeedsAuth = "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired";

json unit(const char* active, json file_state = "enabled", const char* freezer = "running") {
  return {{"LoadState", "loaded"},
          {"ActiveState", active},
          {"SubState", "x"},
          {"UnitFileState", file_state},
          {"FreezerState", freezer}};
}

class ServiceCtl : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = FakeSystemd::start();
    ASSERT_TRUE(fake.ok()) << fake.error();
    process_ = std::move(*fake);
    auto bus = testing::session_bus();
    ASSERT_TRUE(bus.ok()) << bus.error();
    systemd_ = std::make_unique<FakeSystemd>(*bus);
    std::filesystem::create_directories(root_.path() / "tmp");
    use_helper(0);
  }

  // The elevation helper: records its arguments, one a line, and ends with
  // `exit_code` (126 is how pkexec reports a declined prompt).
  void use_helper(int exit_code) {
    const auto script = scripts_.path() / "pkexec";
    testing::write_file(script, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" > '{}'\nexit {}\n",
                                            args_file().string(), exit_code));
    ::chmod(script.c_str(), 0755);
    platform::SystemdOptions options;
    options.pkexec = script.string();
    manager_ = platform::systemd_service_manager(options);
  }

  std::filesystem::path args_file() const { return scripts_.path() / "args"; }
  bool helper_ran() const { return std::filesystem::exists(args_file()); }
  std::string helper_args() const { return testing::read_file(args_file()); }

  void configure(json units, json errors = json::object()) {
    auto done = systemd_->configure({{"units", std::move(units)}, {"errors", std::move(errors)}});
    ASSERT_TRUE(done.ok()) << done.error();
  }
  void service(json u, json errors = json::object()) {
    configure({{"zorvane.service", std::move(u)}}, std::move(errors));
  }

  // The requests the manager got (StartUnit, StopUnit, RestartUnit).
  std::vector<json> requests() {
    auto calls = systemd_->calls();
    EXPECT_TRUE(calls.ok()) << calls.error();
    std::vector<json> out;
    if (!calls.ok()) return out;
    for (const auto& c : *calls) {
      const std::string m = c["method"];
      if (m == "StartUnit" || m == "StopUnit" || m == "RestartUnit") out.push_back(c);
    }
    return out;
  }

  TempDir root_;
  TempDir scripts_;
  std::unique_ptr<FakeProcess> process_;
  std::unique_ptr<FakeSystemd> systemd_;
  std::unique_ptr<platform::ServiceManager> manager_;
};

TEST_F(ServiceCtl, ARunningServiceIsReportedWithItsStatusFile) {
  service(unit("active"));
  testing::write_file(root_.path() / "tmp/service_status.json", "{}");
  auto status = query_service(*manager_, root_.path(), *system_clock());
  ASSERT_TRUE(status.ok()) << status.error();
  const auto out = to_json(*status);
  EXPECT_EQ(out["installed"], true);
  EXPECT_EQ(out["running"], true);
  EXPECT_EQ(out["state"], "running");
  EXPECT_EQ(out["startType"], "auto_start");
  EXPECT_EQ(out["statusFile"]["exists"], true);
  EXPECT_EQ(out["statusFile"]["stale"], false);
}

TEST_F(ServiceCtl, AnUnknownUnitIsNotInstalledForTheQueryAndAnErrorForRequests) {
  configure(json::object());
  auto status = query_service(*manager_, root_.path(), *system_clock());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(to_json(*status).dump(),
            R"({"installed":false,"running":false,"state":"unknown","startType":"unknown",)"
            R"("statusFile":{"exists":false,"ageSecs":null,"stale":true}})");
  for (auto result : {start_service(*manager_, true), stop_service(*manager_),
                      restart_service(*manager_)}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "zorvane.service is not installed");
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(ServiceCtl, AnUnreadableStartUpSettingIsUnknownAndTheStartStillGoesOn) {
  service(unit("inactive", nullptr));
  testing::CapturedLog log;
  auto status = query_service(*manager_, root_.path(), *system_clock());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->start_type, "unknown");
  EXPECT_TRUE(log.has("DEBUG [zorvane_desktop_lib::service_ctl] could not read zorvane.service "
                      "config: the manager does not report the unit's start-up setting"));
  auto started = start_service(*manager_, false);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(*started, (ServiceAction{"scm", "stopped"}));
}

struct NoopCase {
  const char* label;
  bool start;  // else stop
  const char* active;
  const char* freezer;
  const char* before;
};

class Noop : public ServiceCtl, public ::testing::WithParamInterface<NoopCase> {};

TEST_P(Noop, SendsNothing) {
  const auto& c = GetParam();
  service(unit(c.active, "enabled", c.freezer));
  auto action = c.start ? start_service(*manager_, true) : stop_service(*manager_);
  ASSERT_TRUE(action.ok()) << action.error();
  EXPECT_EQ(*action, (ServiceAction{"noop", c.before}));
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(helper_ran());
}

INSTANTIATE_TEST_SUITE_P(
    States, Noop,
    ::testing::Values(NoopCase{"start_running", true, "active", "running", "running"},
                      NoopCase{"start_starting", true, "activating", "running", "start_pending"},
                      NoopCase{"stop_stopped", false, "inactive", "running", "stopped"},
                      NoopCase{"stop_failed", false, "failed", "running", "stopped"},
                      NoopCase{"stop_stopping", false, "deactivating", "running", "stop_pending"}),
    [](const auto& info) { return std::string(info.param.label); });

struct SentCase {
  const char* label;
  platform::ServiceRequest request;
  const char* active;
  const char* freezer;
  const char* method;
  const char* before;
};

class Sent : public ServiceCtl, public ::testing::WithParamInterface<SentCase> {};

TEST_P(Sent, GoesToTheManagerWithoutAPrompt) {
  const auto& c = GetParam();
  service(unit(c.active, "enabled", c.freezer));
  auto action = c.request == platform::ServiceRequest::Start  ? start_service(*manager_, false)
                : c.request == platform::ServiceRequest::Stop ? stop_service(*manager_)
                                                              : restart_service(*manager_);
  ASSERT_TRUE(action.ok()) << action.error();
  EXPECT_EQ(*action, (ServiceAction{"scm", c.before}));
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], c.method);
  EXPECT_EQ(sent[0]["args"], json::array({"zorvane.service", "replace"}));
  EXPECT_EQ(sent[0]["interactive"], false);
  EXPECT_FALSE(helper_ran());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Sent,
    ::testing::Values(
        SentCase{"start_stopped", platform::ServiceRequest::Start, "inactive", "running",
                 "StartUnit", "stopped"},
        SentCase{"stop_running", platform::ServiceRequest::Stop, "active", "running", "StopUnit",
                 "running"},
        SentCase{"stop_starting", platform::ServiceRequest::Stop, "activating", "running",
                 "StopUnit", "start_pending"},
        SentCase{"stop_paused", platform::ServiceRequest::Stop, "active", "frozen", "StopUnit",
                 "paused"},
        SentCase{"restart_running", platform::ServiceRequest::Restart, "active", "running",
                 "RestartUnit", "running"},
        SentCase{"restart_stopped", platform::ServiceRequest::Restart, "inactive", "running",
                 "RestartUnit", "stopped"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ServiceCtl, ADisabledServiceNeverPrompts) {
  service(unit("inactive", "masked"), {{"StartUnit", {kDenied, "denied"}}});
  for (bool allow : {false, true}) {
    auto action = start_service(*manager_, allow);
    ASSERT_FALSE(action.ok());
    EXPECT_EQ(action.error(),
              "zorvane.service start type is disabled — enable it before starting the service");
  }
  auto restarted = restart_service(*manager_);
  ASSERT_FALSE(restarted.ok());
  EXPECT_NE(restarted.error().find("start type is disabled"), std::string::npos);
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(helper_ran());
}

TEST_F(ServiceCtl, ADeniedStartWithoutElevationNamesTheStartButton) {
  service(unit("inactive"), {{"StartUnit", {kNeedsAuth, "Interactive authentication required."}}});
  auto action = start_service(*manager_, false);
  ASSERT_FALSE(action.ok());
  EXPECT_EQ(action.error(),
            "starting zorvane.service needs administrator rights — use the start button to "
            "authorize it");
  EXPECT_FALSE(helper_ran());
}

struct ElevatedCase {
  const char* label;
  platform::ServiceRequest request;
  const char* active;
  const char* denied_method;
  const char* verb;
  const char* before;
};

class Elevated : public ServiceCtl, public ::testing::WithParamInterface<ElevatedCase> {};

TEST_P(Elevated, ADeniedRequestRunsTheHelperWithAnArgumentList) {
  const auto& c = GetParam();
  service(unit(c.active), {{c.denied_method, {kDenied, "Access denied"}}});
  auto action = c.request == platform::ServiceRequest::Start  ? start_service(*manager_, true)
                : c.request == platform::ServiceRequest::Stop ? stop_service(*manager_)
                                                              : restart_service(*manager_);
  ASSERT_TRUE(action.ok()) << action.error();
  EXPECT_EQ(*action, (ServiceAction{"elevated", c.before}));
  EXPECT_EQ(helper_args(),
            fmt::format("/usr/bin/systemctl\n--no-block\n{}\nzorvane.service\n", c.verb));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Elevated,
    ::testing::Values(ElevatedCase{"start", platform::ServiceRequest::Start, "inactive",
                                   "StartUnit", "start", "stopped"},
                      ElevatedCase{"stop", platform::ServiceRequest::Stop, "active", "StopUnit",
                                   "stop", "running"},
                      ElevatedCase{"restart", platform::ServiceRequest::Restart, "active",
                                   "RestartUnit", "restart", "running"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ServiceCtl, ADeclinedOrMissingElevationIsOneSentence) {
  service(unit("inactive"), {{"StartUnit", {kDenied, "Access denied"}}});
  use_helper(126);
  auto declined = start_service(*manager_, true);
  ASSERT_FALSE(declined.ok());
  EXPECT_EQ(declined.error(), "elevation was declined or could not be started");
  EXPECT_TRUE(helper_ran());

  platform::SystemdOptions missing;
  missing.pkexec = (scripts_.path() / "no-such-helper").string();
  auto absent = platform::systemd_service_manager(missing);
  auto stopped = start_service(*absent, true);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "elevation was declined or could not be started");
}

TEST_F(ServiceCtl, OtherFailuresNameWhatWasBeingDone) {
  service(unit("inactive"), {{"StartUnit", {"org.freedesktop.systemd1.UnitMasked", "masked now"}},
                             {"StopUnit", {"org.freedesktop.DBus.Error.Failed", "no"}}});
  auto started = start_service(*manager_, true);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "could not start zorvane.service: masked now");
  EXPECT_FALSE(helper_ran());

  service(unit("active"), {{"StopUnit", {"org.freedesktop.DBus.Error.Failed", "busy"}}});
  auto stopped = stop_service(*manager_);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "could not stop zorvane.service: busy");

  service(unit("active"), {{"GetAll", {"org.freedesktop.DBus.Error.Failed", "gone"}}});
  auto queried = query_service(*manager_, root_.path(), *system_clock());
  ASSERT_FALSE(queried.ok());
  EXPECT_EQ(queried.error(), "could not query zorvane.service: gone");

  service(unit("active"), {{"LoadUnit", {kDenied, "not you"}}});
  auto opened = stop_service(*manager_);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "could not open zorvane.service: not you");
}

TEST_F(ServiceCtl, NoManagerOnTheBusCannotBeConnectedTo) {
  ASSERT_TRUE(process_->stop().ok());
  for (auto result : {start_service(*manager_, true), stop_service(*manager_)}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("could not connect to the service manager: ", 0), 0u)
        << result.error();
  }
  auto status = query_service(*manager_, root_.path(), *system_clock());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().rfind("could not connect to the service manager: ", 0), 0u);

  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zorvane-test-bus", 1);
  auto unreachable = stop_service(*manager_);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error().rfind("could not connect to the service manager: ", 0), 0u);
}

}  // namespace
}  // namespace zorvane::desktop

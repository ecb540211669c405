// Service control through the real systemd backend, against the fake
// systemd on the test's private bus standing in for the system bus. The
// elevation helper is a stand-in script that records its arguments.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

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

// The two bus errors with which a manager refuses for want of rights. The tests expect either to
// be treated as a denial.
constexpr const char* kDenied = "org.freedesktop.DBus.Error.AccessDenied";
constexpr const char* kNeedsAuth = "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired";

// The properties the fake reports for one unit. `file_state` is json rather than text so that null
// can stand for a setting the manager does not report. A `freezer` of "running" means not frozen,
// whatever the active state is.
json unit(const char* active, json file_state = "enabled", const char* freezer = "running") {
  return {{"LoadState", "loaded"},
          {"ActiveState", active},
          {"SubState", "x"},
          {"UnitFileState", file_state},
          {"FreezerState", freezer}};
}

// Gives each test a fake systemd process, a client that configures it and reads its calls, and a
// real backend manager whose helper is a script. Tests set up the unit first, act through
// manager_, and then look at requests() and helper_ran() to see which way the request went.
class ServiceCtl : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = FakeSystemd::start();
    ASSERT_TRUE(fake.ok()) << fake.error();
    process_ = std::move(*fake);
    auto bus = testing::session_bus();
    ASSERT_TRUE(bus.ok()) << bus.error();
    systemd_ = std::make_unique<FakeSystemd>(*bus);
    // The directory exists but the status file does not; a test that wants one writes it.
    std::filesystem::create_directories(root_.path() / "tmp");
    // Also builds manager_, so it has to run before a test touches the manager. Exit code 0 stands
    // for a helper that did its work.
    use_helper(0);
  }

  // The elevation helper: records its arguments, one a line, and ends with
  // `exit_code` (126 is how pkexec reports a declined prompt).
  void use_helper(int exit_code) {
    const auto script = scripts_.path() / "pkexec";
    // Quoting "$@" keeps each argument whole, so an argument with a space would stay on one line.
    // The file is written before the exit, so a declined run leaves its trace too.
    testing::write_file(script, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" > '{}'\nexit {}\n",
                                            args_file().string(), exit_code));
    ::chmod(script.c_str(), 0755);
    // The helper's path is an option given at construction, so a change of helper needs a new
    // manager. What the old one had looked up or watched goes with it.
    platform::SystemdOptions options;
    options.pkexec = script.string();
    manager_ = platform::systemd_service_manager(options);
  }

  std::filesystem::path args_file() const { return scripts_.path() / "args"; }
  // The file is not removed between runs, so this tells whether the helper ran at any time in the
  // test.
  bool helper_ran() const { return std::filesystem::exists(args_file()); }
  std::string helper_args() const { return testing::read_file(args_file()); }

  // Replaces the units and the errors together: a later call without errors makes a method that
  // failed before work again. The calls recorded so far are kept.
  void configure(json units, json errors = json::object()) {
    auto done = systemd_->configure({{"units", std::move(units)}, {"errors", std::move(errors)}});
    ASSERT_TRUE(done.ok()) << done.error();
  }
  // Configures the one unit the code under test asks for.
  void service(json u, json errors = json::object()) {
    configure({{"zorvane.service", std::move(u)}}, std::move(errors));
  }

  // The requests the manager got (StartUnit, StopUnit, RestartUnit).
  std::vector<json> requests() {
    // Holds all the calls since the fake started, look-ups and reads included, so the requests are
    // picked out by name.
    auto calls = systemd_->calls();
    // The function returns a value, where a fatal assertion is not allowed, so it records the
    // failure and returns an empty list.
    EXPECT_TRUE(calls.ok()) << calls.error();
    std::vector<json> out;
    if (!calls.ok()) return out;
    for (const auto& c : *calls) {
      const std::string m = c["method"];
      if (m == "StartUnit" || m == "StopUnit" || m == "RestartUnit") out.push_back(c);
    }
    return out;
  }

  // Members are destroyed from last to first: the manager goes before the client and the fake
  // process it talks to, and the directories with the script go last.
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
  // The file was written a moment ago, far within the 120 s limit.
  EXPECT_EQ(out["statusFile"]["stale"], false);
}

TEST_F(ServiceCtl, AnUnknownUnitIsNotInstalledForTheQueryAndAnErrorForRequests) {
  // No units at all, so the look-up itself fails.
  configure(json::object());
  auto status = query_service(*manager_, root_.path(), *system_clock());
  ASSERT_TRUE(status.ok()) << status.error();
  // Compares the whole text, which also pins the order of the keys and the null age.
  EXPECT_EQ(to_json(*status).dump(),
            R"({"installed":false,"running":false,"state":"unknown","startType":"unknown",)"
            R"("statusFile":{"exists":false,"ageSecs":null,"stale":true}})");
  // The list is built before the loop begins, so all three requests have been made when the first
  // is checked.
  for (auto result : {start_service(*manager_, true), stop_service(*manager_),
                      restart_service(*manager_)}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "zorvane.service is not installed");
  }
  // The failed look-up ended each of them, so nothing was sent.
  EXPECT_TRUE(requests().empty());
}

TEST_F(ServiceCtl, AnUnreadableStartUpSettingIsUnknownAndTheStartStillGoesOn) {
  // A null file state is a setting that could not be read, which is not the same as a disabled
  // unit.
  service(unit("inactive", nullptr));
  // Has to stand before the query whose message it is to catch.
  testing::CapturedLog log;
  auto status = query_service(*manager_, root_.path(), *system_clock());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->start_type, "unknown");
  EXPECT_TRUE(log.has("DEBUG [zorvane_desktop_lib::service_ctl] could not read zorvane.service "
                      "config: the manager does not report the unit's start-up setting"));
  // Only "disabled" blocks a start; "unknown" lets it through.
  auto started = start_service(*manager_, false);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(*started, (ServiceAction{"scm", "stopped"}));
}

struct NoopCase {
  const char* label;
  // Chooses the request; a restart has no case here because it has no noop.
  bool start;  // else stop
  const char* active;
  const char* freezer;
  // The state word the action must report.
  const char* before;
};

class Noop : public ServiceCtl, public ::testing::WithParamInterface<NoopCase> {};

TEST_P(Noop, SendsNothing) {
  const auto& c = GetParam();
  service(unit(c.active, "enabled", c.freezer));
  // Both calls may elevate, so the absence of a helper run below is due to the noop and not to a
  // missing permission.
  auto action = c.start ? start_service(*manager_, true) : stop_service(*manager_);
  ASSERT_TRUE(action.ok()) << action.error();
  EXPECT_EQ(*action, (ServiceAction{"noop", c.before}));
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(helper_ran());
}

// Covers the two states in which a start has nothing to do and those in which a stop has nothing
// to do. A failed unit is among the latter, as it reads as stopped.
INSTANTIATE_TEST_SUITE_P(
    States, Noop,
    ::testing::Values(NoopCase{"start_running", true, "active", "running", "running"},
                      NoopCase{"start_starting", true, "activating", "running", "start_pending"},
                      NoopCase{"stop_stopped", false, "inactive", "running", "stopped"},
                      NoopCase{"stop_failed", false, "failed", "running", "stopped"},
                      NoopCase{"stop_stopping", false, "deactivating", "running", "stop_pending"}),
    [](const auto& info) { return std::string(info.param.label); });

// `method` is the call expected on the bus and `before` the state word expected in the answer.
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
  // A stop and a restart may always elevate, so for them the missing helper run shows that the
  // manager was tried first and was enough.
  auto action = c.request == platform::ServiceRequest::Start  ? start_service(*manager_, false)
                : c.request == platform::ServiceRequest::Stop ? stop_service(*manager_)
                                                              : restart_service(*manager_);
  ASSERT_TRUE(action.ok()) << action.error();
  EXPECT_EQ(*action, (ServiceAction{"scm", c.before}));
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], c.method);
  // The unit and the job mode, in the order the manager takes them.
  EXPECT_EQ(sent[0]["args"], json::array({"zorvane.service", "replace"}));
  // The call does not let the manager start a prompt of its own; elevation is left to the helper.
  EXPECT_EQ(sent[0]["interactive"], false);
  EXPECT_FALSE(helper_ran());
}

// A stop is also sent to a starting and to a paused service, since neither counts as stopped. A
// restart is sent whether the service runs or not.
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
  // The unit is masked and a start would also be denied. If the check on the start type let the
  // request through, the run with `allow` set would reach the helper and show up below.
  service(unit("inactive", "masked"), {{"StartUnit", {kDenied, "denied"}}});
  for (bool allow : {false, true}) {
    auto action = start_service(*manager_, allow);
    ASSERT_FALSE(action.ok());
    EXPECT_EQ(action.error(),
              "zorvane.service start type is disabled — enable it before starting the service");
  }
  // A restart is refused by the same check, although it has no choice about elevation.
  auto restarted = restart_service(*manager_);
  ASSERT_FALSE(restarted.ok());
  EXPECT_NE(restarted.error().find("start type is disabled"), std::string::npos);
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(helper_ran());
}

TEST_F(ServiceCtl, ADeniedStartWithoutElevationNamesTheStartButton) {
  // Uses the other refusal error, so this also shows that it counts as a denial.
  service(unit("inactive"), {{"StartUnit", {kNeedsAuth, "Interactive authentication required."}}});
  auto action = start_service(*manager_, false);
  ASSERT_FALSE(action.ok());
  EXPECT_EQ(action.error(),
            "starting zorvane.service needs administrator rights — use the start button to "
            "authorize it");
  EXPECT_FALSE(helper_ran());
}

// `denied_method` is the bus call the fake refuses, and `verb` the word the helper must then be
// given.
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
  // Only the request is denied; the look-up and the read still work, so the state before is known.
  service(unit(c.active), {{c.denied_method, {kDenied, "Access denied"}}});
  auto action = c.request == platform::ServiceRequest::Start  ? start_service(*manager_, true)
                : c.request == platform::ServiceRequest::Stop ? stop_service(*manager_)
                                                              : restart_service(*manager_);
  ASSERT_TRUE(action.ok()) << action.error();
  // The method tells the route taken, while the state is still the one read before the denial.
  EXPECT_EQ(*action, (ServiceAction{"elevated", c.before}));
  // One argument on each line: program, option, verb and unit arrive apart, not as one command
  // line. With --no-block the helper returns without waiting for the service.
  EXPECT_EQ(helper_args(),
            fmt::format("/usr/bin/systemctl\n--no-block\n{}\nzorvane.service\n", c.verb));
}

// The same three requests that go straight to the manager elsewhere, each denied once.
INSTANTIATE_TEST_SUITE_P(
    Requests, Elevated,
    ::testing::Values(ElevatedCase{"start", platform::ServiceRequest::Start, "inactive",
                                   "StartUnit", "start", "stopped"},
                      ElevatedCase{"stop", platform::ServiceRequest::Stop, "active", "StopUnit",
                                   "stop", "running"},
                      ElevatedCase{"restart", platform::ServiceRequest::Restart, "active",
                                   "RestartUnit", "restart", "running"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ServiceCtl, ADeclinedPromptIsOneSentenceAndAHelperThatCannotRunSaysWhy) {
  service(unit("inactive"), {{"StartUnit", {kDenied, "Access denied"}}});
  // Replaces the manager but not the fake's setup, so the start is still denied.
  use_helper(126);
  auto declined = start_service(*manager_, true);
  ASSERT_FALSE(declined.ok());
  // Compared whole: a declined prompt carries no cause.
  EXPECT_EQ(declined.error(), "elevation was declined or could not be started");
  EXPECT_TRUE(helper_ran());

  platform::SystemdOptions missing;
  missing.pkexec = (scripts_.path() / "no-such-helper").string();
  // A manager of its own beside manager_, on the same bus and with the same denial, but with a
  // helper path where no file exists.
  auto absent = platform::systemd_service_manager(missing);
  auto stopped = start_service(*absent, true);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "elevation was declined or could not be started: " +
                                 missing.pkexec + " is not installed");

  // There, but not a program this user may run.
  platform::SystemdOptions unrunnable;
  unrunnable.pkexec = (scripts_.path() / "not-a-program").string();
  // The file exists but its mode below lets nobody execute it, which takes a different path from a
  // missing one.
  testing::write_file(unrunnable.pkexec, "plain text\n");
  ::chmod(unrunnable.pkexec.c_str(), 0644);
  // The temporary manager lives until the end of this statement, which is long enough because the
  // result owns its text.
  auto refused = start_service(*platform::systemd_service_manager(unrunnable), true);
  ASSERT_FALSE(refused.ok());
  // rfind with position 0 tests for a prefix. What follows is the system's own wording and is
  // therefore not compared.
  EXPECT_EQ(refused.error().rfind("elevation was declined or could not be started: could not run " +
                                      unrunnable.pkexec + ": ",
                                  0),
            0u)
      << refused.error();
}

TEST_F(ServiceCtl, OtherFailuresNameWhatWasBeingDone) {
  service(unit("inactive"), {{"StartUnit", {"org.freedesktop.systemd1.UnitMasked", "masked now"}},
                             {"StopUnit", {"org.freedesktop.DBus.Error.Failed", "no"}}});
  // Elevation is allowed here and still not used: a failure other than a denial would not be cured
  // by more rights.
  auto started = start_service(*manager_, true);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "could not start zorvane.service: masked now");
  EXPECT_FALSE(helper_ran());

  service(unit("active"), {{"StopUnit", {"org.freedesktop.DBus.Error.Failed", "busy"}}});
  auto stopped = stop_service(*manager_);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "could not stop zorvane.service: busy");

  // The look-up works and the reading of the properties fails, which gives the query sentence.
  service(unit("active"), {{"GetAll", {"org.freedesktop.DBus.Error.Failed", "gone"}}});
  auto queried = query_service(*manager_, root_.path(), *system_clock());
  ASSERT_FALSE(queried.ok());
  EXPECT_EQ(queried.error(), "could not query zorvane.service: gone");

  // A denial again, but of the look-up. The stop may elevate and yet fails with the open sentence,
  // because it never gets as far as a request.
  service(unit("active"), {{"LoadUnit", {kDenied, "not you"}}});
  auto opened = stop_service(*manager_);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "could not open zorvane.service: not you");
}

TEST_F(ServiceCtl, NoManagerOnTheBusCannotBeConnectedTo) {
  // The bus itself stays up; just the fake that answered for systemd is gone.
  ASSERT_TRUE(process_->stop().ok());
  // Requests read the unit first, so they fail at that read and never come to sending.
  for (auto result : {start_service(*manager_, true), stop_service(*manager_)}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("could not connect to the service manager: ", 0), 0u)
        << result.error();
  }
  auto status = query_service(*manager_, root_.path(), *system_clock());
  // For a query too this is a failure, unlike an unknown unit: with no manager nothing can be said
  // about the service.
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().rfind("could not connect to the service manager: ", 0), 0u);

  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zorvane-test-bus", 1);
  auto unreachable = stop_service(*manager_);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error().rfind("could not connect to the service manager: ", 0), 0u);
}

// Runs `work` on a thread of its own and waits for it at most `limit`; a
// call that never returns is left behind (its thread blocked) and fails
// the test instead of hanging it.
template <typename T>
std::optional<T> within(std::chrono::milliseconds limit, std::function<T()> work) {
  // Shared with the thread, because after a timeout this function returns while the thread may
  // still be at work and set the value later.
  auto promise = std::make_shared<std::promise<T>>();
  auto answer = promise->get_future();
  std::thread([promise, work = std::move(work)] { promise->set_value(work()); }).detach();
  // An empty result means the limit passed; the value itself may be any answer, failures included.
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

// A system bus that takes connections and never says a word: the socket
// listens, the kernel completes every connect, nobody reads.
class HungBus : public ::testing::Test {
 protected:
  // Builds the socket by hand instead of running a bus, since a real one would answer the
  // greeting. The address goes into the environment before the manager is made.
  void SetUp() override {
    const std::string path = (dir_.path() / "system_bus_socket").string();
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be strictly shorter than the field so that a terminating zero is left; the
    // zeroed address supplies it.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Connections wait in this queue without ever being accepted, which is enough for connect to
    // succeed on the other side.
    ASSERT_EQ(::listen(listener_, 64), 0);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
    platform::SystemdOptions options;
    // The time an operation may spend on the bus, kept short so that the test ends soon.
    options.budget = std::chrono::milliseconds(300);
    manager_ = platform::systemd_service_manager(options);
  }
  void TearDown() override {
    if (listener_ >= 0) ::close(listener_);
  }

  TempDir dir_;
  TempDir root_;
  // Negative means no socket was opened, so TearDown has nothing to close.
  int listener_ = -1;
  // Shared, unlike in the other fixture: an operation still blocked on its thread keeps the
  // manager alive after the fixture is gone.
  std::shared_ptr<platform::ServiceManager> manager_;
};

TEST_F(HungBus, EveryOperationEndsWithinItsBudgetAsAFailedConnection) {
  // The lambdas below capture local copies by value. Using the members directly would capture the
  // fixture itself, which a thread left behind would outlive.
  auto manager = manager_;
  const std::filesystem::path root = root_.path();
  // Twice each: once while the connection is being made, once after.
  for (int round = 0; round < 2; ++round) {
    using Answer = std::string;
    // Each operation is reduced to a text, so that one loop can run and check all of them. A
    // success would read "ok" and fail the prefix check.
    const std::vector<std::pair<const char*, std::function<Answer()>>> operations = {
        {"query", [=] { auto r = query_service(*manager, root, *system_clock());
                        return r.ok() ? std::string("ok") : r.error(); }},
        {"start", [=] { auto r = start_service(*manager, true);
                        return r.ok() ? std::string("ok") : r.error(); }},
        {"stop", [=] { auto r = stop_service(*manager);
                       return r.ok() ? std::string("ok") : r.error(); }},
        {"restart", [=] { auto r = restart_service(*manager);
                          return r.ok() ? std::string("ok") : r.error(); }},
    };
    for (const auto& [name, operation] : operations) {
      // Ten seconds is the outer limit for a hang, far above the 300 ms budget, so a slow machine
      // does not fail the test.
      auto answer = within<Answer>(std::chrono::seconds(10), operation);
      ASSERT_TRUE(answer.has_value()) << name << " still waits on the bus";
      EXPECT_EQ(answer->rfind("could not connect to the service manager: ", 0), 0u)
          << name << ": " << *answer;
    }
  }
}

// Counts the connections a bus sees made while the test runs.
class NewConnections {
 public:
  explicit NewConnections(GDBusConnection* conn) : conn_(conn) {
    // Hands the callback the address of count_, so the object must stay where it is until the
    // destructor ends the subscription.
    id_ = g_dbus_connection_signal_subscribe(
        conn, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* params, gpointer data) {
          const gchar* name = nullptr;
          const gchar* old_owner = nullptr;
          const gchar* new_owner = nullptr;
          // The "&s" format lends pointers into `params` instead of copying, so there is nothing
          // to free and they hold only during the callback.
          g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
          // A unique name begins with a colon, and an empty old owner means it has just appeared.
          // That leaves out well-known names and connections that close.
          if (name[0] == ':' && old_owner[0] == '\0') ++*static_cast<int*>(data);
        },
        &count_, nullptr);
  }
  // Has to happen before count_ goes away, or a later signal would write to it.
  ~NewConnections() { g_dbus_connection_signal_unsubscribe(conn_, id_); }
  int count() const { return count_; }

 private:
  GDBusConnection* conn_;
  guint id_ = 0;
  int count_ = 0;
};

TEST_F(ServiceCtl, OneConnectionServesEveryCall) {
  service(unit("active"));
  // Counting starts before the first call of the test, so a connection made per call would be
  // seen.
  NewConnections seen(*testing::session_bus());
  // Ten operations in all. Every stop is sent, because the fake goes on reporting the unit as
  // active.
  for (int i = 0; i < 5; ++i) {
    auto status = query_service(*manager_, root_.path(), *system_clock());
    ASSERT_TRUE(status.ok()) << status.error();
    // The other operations share it too.
    ASSERT_TRUE(stop_service(*manager_).ok());
  }
  // Owner changes reach the test's loop after the calls' answers; a round
  // trip to the fake lets them all arrive.
  ASSERT_TRUE(systemd_->calls().ok());
  // The signals are delivered by the main loop, so the count rises only while it is run.
  testing::iterate_for(200);
  // At most one rather than exactly one: the shared connection may have been made before the
  // counting began.
  EXPECT_LE(seen.count(), 1);
}

// The tray polls once a second: after the first answer each query is one
// call on the bus, and a failure makes the next query look the unit up again.
TEST_F(ServiceCtl, RepeatedQueriesLookTheUnitUpOnlyAfterAFailure) {
  // The names of all calls in the order they came, since the fake started.
  auto methods = [&] {
    auto calls = systemd_->calls();
    EXPECT_TRUE(calls.ok()) << calls.error();
    std::vector<std::string> out;
    if (calls.ok())
      for (const auto& c : *calls) out.push_back(c["method"]);
    return out;
  };
  // Tells just whether the query got an answer, not what the answer was.
  auto query_ok = [&] { return query_service(*manager_, root_.path(), *system_clock()).ok(); };
  using Methods = std::vector<std::string>;

  service(unit("active"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(query_ok());
  // The first query takes two calls, look-up and read; the second and third reuse the unit found
  // and take one each.
  EXPECT_EQ(methods(), (Methods{"LoadUnit", "GetAll", "GetAll", "GetAll"}));

  service(unit("active"), {{"GetAll", {"org.freedesktop.DBus.Error.Failed", "gone"}}});
  EXPECT_FALSE(query_ok());
  // Configuring without errors makes GetAll work again.
  service(unit("inactive"));
  auto after = query_service(*manager_, root_.path(), *system_clock());
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_FALSE(after->running);
  // After the first four calls, the failing query reads, looks the unit up again and reads once
  // more, which fails as well. It leaves no unit behind, so the last query starts with a look-up:
  // 4 + 3 + 2 makes nine.
  EXPECT_EQ(methods(), (Methods{"LoadUnit", "GetAll", "GetAll", "GetAll", "GetAll", "LoadUnit", "GetAll",
                                "LoadUnit", "GetAll"}));
}

// While the manager tells the unit's changes, a query asks it only after it
// told one: the state, the start-up setting, and the manager going away.
class WatchedUnit : public ServiceCtl {
 protected:
  // One GetAll is one reading of the unit's state, so the difference between two counts tells how
  // often the manager was really asked.
  int get_alls() {
    auto calls = systemd_->calls();
    EXPECT_TRUE(calls.ok()) << calls.error();
    int n = 0;
    if (calls.ok())
      for (const auto& c : *calls) n += c["method"] == "GetAll";
    return n;
  }
  bool told_since(int before) {
    // `before` has to be taken ahead of the change. A change told before the waiting begins then
    // still counts.
    return testing::poll_until([&] { return told_.load() > before; }, 10000);
  }
  ServiceStatus status() {
    auto answer = query_service(*manager_, root_.path(), *system_clock());
    EXPECT_TRUE(answer.ok()) << answer.error();
    // After a failed query the default is returned, with state "unknown", so the caller's own
    // check fails too instead of reading a missing value.
    return answer.ok() ? *answer : ServiceStatus{};
  }
  bool watch() {
    // The callback just counts; the tests query for themselves.
    return manager_->watch(kServiceUnit, [this] { ++told_; });
  }
  // Atomic, so that the count holds even if a change is told on a thread other than the test's.
  std::atomic<int> told_{0};
};

TEST_F(WatchedUnit, IsAskedAgainOnlyAfterTheManagerToldAChange) {
  service(unit("active"));
  ASSERT_TRUE(watch());
  EXPECT_TRUE(manager_->watching(kServiceUnit));
  EXPECT_TRUE(status().running);
  // Taken after the first query, which may itself have had to ask.
  const int asked = get_alls();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(status().running);
  EXPECT_EQ(get_alls(), asked) << "nothing changed, so nothing was asked";

  // Taken before the fake is changed, so the telling cannot slip by between the two.
  int told = told_.load();
  service(unit("inactive"));
  ASSERT_TRUE(told_since(told));
  EXPECT_EQ(status().state, "stopped");
  // One change costs one reading, however many queries were answered before it.
  EXPECT_EQ(get_alls(), asked + 1);

  told = told_.load();
  // The active state stays the same and only the file state changes, so what is told here is the
  // setting.
  service(unit("inactive", "masked"));
  ASSERT_TRUE(told_since(told)) << "a start-up setting change is told too";
  EXPECT_EQ(status().start_type, "disabled");
  // Asking again for a watch that stands is answered with true.
  EXPECT_TRUE(watch()) << "a standing watch stays as it is";
}

TEST_F(WatchedUnit, AManagerThatRefusesToTellIsAskedEveryTime) {
  service(unit("active"), {{"Subscribe", {kDenied, "not allowed"}}});
  // The refusal is an ordinary false; queries go on working without the watch.
  EXPECT_FALSE(watch());
  EXPECT_FALSE(manager_->watching(kServiceUnit));
  const int asked = get_alls();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(status().running);
  // With nobody telling changes, an earlier answer cannot be trusted to be current, so three
  // queries make three readings.
  EXPECT_EQ(get_alls(), asked + 3);
}

TEST_F(WatchedUnit, EndsWhenTheManagerGoesAwayAndCanStandAgainOnANewOne) {
  service(unit("active"));
  ASSERT_TRUE(watch());
  EXPECT_TRUE(status().running);
  const int told = told_.load();
  // Stopping the process takes the manager off the bus while the bus and the test's client remain.
  ASSERT_TRUE(process_->stop().ok());
  ASSERT_TRUE(told_since(told)) << "losing the watch is told";
  EXPECT_FALSE(manager_->watching(kServiceUnit));
  // The last answer said running, but it must not be given once the watch is lost.
  EXPECT_FALSE(query_service(*manager_, root_.path(), *system_clock()).ok());

  // A new fake knows nothing of the old one's units, so it is configured again below. The manager
  // object is the same as before.
  auto fake = FakeSystemd::start();
  ASSERT_TRUE(fake.ok()) << fake.error();
  process_ = std::move(*fake);
  service(unit("inactive"));
  // A lost watch does not come back by itself; it has to be asked for.
  ASSERT_TRUE(watch());
  EXPECT_EQ(status().state, "stopped");
}

// The page's 15 s query stands a watch of its own, so that it asks the
// manager only once a change was told; a refused watch is asked for again
// half a minute later, every query asking meanwhile.
class PageQuery : public WatchedUnit {
 protected:
  // Counts the calls of one method, so that attempts to subscribe can be told from readings.
  int asked(const char* method) {
    auto calls = systemd_->calls();
    EXPECT_TRUE(calls.ok()) << calls.error();
    int n = 0;
    if (calls.ok())
      for (const auto& c : *calls) n += c["method"] == method;
    return n;
  }
  ServiceStatus page_status() {
    // Uses the test's own watch record and clock in place of the process-wide ones, so no other
    // test's attempt can count towards the retry interval.
    auto answer = query_watched_service(*manager_, watch_, root_.path(), *clock_);
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer.ok() ? *answer : ServiceStatus{};
  }
  QueryWatch watch_;
  // Begins at the real time, and from then on moves only when the test advances it.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(std::chrono::system_clock::now());
};

TEST_F(PageQuery, AsksTheManagerOnlyAfterAToldChange) {
  service(unit("active"));
  EXPECT_TRUE(page_status().running);
  EXPECT_TRUE(manager_->watching(kServiceUnit));
  // The first query has both stood the watch and read the unit, so later queries have an answer to
  // draw on.
  const int first = get_alls();
  for (int i = 0; i < 4; ++i) {
    // Four steps of 15 s pass the 30 s retry interval, but a standing watch is recognised before
    // that interval is looked at, so there is no second Subscribe.
    clock_->advance(std::chrono::seconds(15));
    EXPECT_TRUE(page_status().running);
  }
  EXPECT_EQ(get_alls(), first) << "a minute of queries with nothing changed asked nothing";
  EXPECT_EQ(asked("Subscribe"), 1);

  service(unit("inactive"));
  // The page's own callback does nothing and leaves no count to wait for, so the query itself is
  // repeated until the change shows.
  EXPECT_TRUE(testing::poll_until([&] { return page_status().state == "stopped"; }, 10000))
      << "the change reaches the page's next query";
}

TEST_F(PageQuery, ARefusedWatchIsAskedForAgainAfterHalfAMinute) {
  service(unit("active"), {{"Subscribe", {kDenied, "not allowed"}}});
  const int before = get_alls();
  // Queries at 0, 10 and 20 s. The first asks for the watch and is refused; the other two come
  // less than 30 s later and do not ask.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(page_status().running);
    clock_->advance(std::chrono::seconds(10));
  }
  EXPECT_EQ(get_alls(), before + 3) << "without a watch every query asks";
  EXPECT_EQ(asked("Subscribe"), 1);
  // The third round has moved the clock to 30 s. The interval is up at exactly 30 s, so this query
  // asks again, is refused again and still gets its answer from the manager.
  EXPECT_TRUE(page_status().running);
  EXPECT_EQ(asked("Subscribe"), 2) << "30 s after the refusal";
}

// A system bus of the test's own, at a fixed address, that can go away and
// come back; with the systemd stand-in on it.
class OwnBus {
 public:
  explicit OwnBus(const std::filesystem::path& dir) : dir_(dir), socket_(dir / "system_bus_socket") {
    testing::write_file(dir_ / "bus.conf", fmt::format(R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)",
                                                       socket_.string()));
  }
  // Makes sure no process is left behind when a test ends early on a failed assertion.
  ~OwnBus() { stop(); }
  std::string address() const { return "unix:path=" + socket_.string(); }

  // The bus, and the manager on it once it answers.
  bool start() {
    // A killed daemon can leave its socket file. With that file still there the wait below would
    // end at once, before the new bus listens.
    std::filesystem::remove(socket_);
    // With --nofork the process started is the bus itself, so stop can end it through this handle.
    daemon_ = spawn({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + (dir_ / "bus.conf").string()});
    if (!testing::poll_until([&] { return std::filesystem::exists(socket_); }, 10000)) return false;
    manager_ = spawn({"/usr/bin/python3", std::string(ZORVANE_FAKES_DIR) + "/fake_systemd.py"});
    return daemon_ != nullptr && manager_ != nullptr;
  }
  void stop() {
    for (GSubprocess** p : {&manager_, &daemon_}) {
      // Skips what was never started or is already stopped, so the destructor can call this again
      // after the test did.
      if (*p == nullptr) continue;
      g_subprocess_force_exit(*p);
      // Forcing the exit only sends the signal; waiting makes sure the process is gone before a
      // new bus takes the same path.
      g_subprocess_wait(*p, nullptr, nullptr);
      g_object_unref(*p);
      *p = nullptr;
    }
  }

 private:
  GSubprocess* spawn(const std::vector<std::string>& argv) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", address().c_str(), TRUE);
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    // The launcher reads the arguments up to a null pointer. The others point into `argv`, which
    // outlives the call.
    args.push_back(nullptr);
    // Returns null when the program cannot be started; start turns that into false.
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, args.data(), nullptr);
    g_object_unref(launcher);
    return process;
  }

  std::filesystem::path dir_;
  std::filesystem::path socket_;
  // Owned references, released in stop and null while nothing runs.
  GSubprocess* daemon_ = nullptr;
  GSubprocess* manager_ = nullptr;
};

TEST(SystemBusConnection, IsMadeAgainWhenTheBusComesBack) {
  TempDir dir;
  TempDir root;
  OwnBus bus(dir.path());
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  // The one manager for the whole test: it must survive the loss of its bus without being made
  // anew.
  auto manager = platform::systemd_service_manager();
  auto answers = [&] { return query_service(*manager, root.path(), *system_clock()).ok(); };

  ASSERT_TRUE(bus.start());
  ASSERT_TRUE(testing::poll_until(answers, 20000)) << "the manager never answered";
  bus.stop();
  // The loss has to be seen before the bus returns, or the success at the end would not show that
  // a connection was lost and replaced.
  ASSERT_TRUE(testing::poll_until([&] { return !answers(); }, 20000));
  ASSERT_TRUE(bus.start());
  // The address is unchanged but the old connection is dead, so an answer here needs a new
  // connection.
  EXPECT_TRUE(testing::poll_until(answers, 20000)) << "the old, closed connection is still used";
}

}  // namespace
}  // namespace zorvane::desktop

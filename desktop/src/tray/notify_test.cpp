/*
 * Checks when the tray tells a problem, a recovery or a new session, which title a status line
 * picks, and how long an update marker counts. Step keeps one NotificationState across its polls
 * and hands decide_notifications a made-up time, so a test plays a timeline of seconds without
 * waiting. What one poll leaves in the state decides what the next one tells, so the polls of a
 * test must run in the order of their times. ProblemSource plays the same timeline with lines made
 * by the status model, while the tables for codes and marker ages probe the edges of their rules
 * without that state.
 */
#include "tray/notify.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "zorvane/testing/files.h"

namespace zorvane::desktop {
namespace {

using namespace std::chrono_literals;

// Starts from the placeholder lines, so a test sets just the tone and status line it is about and
// has no session unless with_session adds one.
TrayLines view(TrayTone tone, std::string status = "status: connected to s") {
  TrayLines lines = placeholder_tray_lines();
  lines.tone = tone;
  lines.status_line = std::move(status);
  return lines;
}

// Works on its own copy, so the lines passed in can be used again without a session.
TrayLines with_session(TrayLines lines, std::uint64_t since, bool tray_indicator) {
  lines.kivra_line = "kivra: 1 viewer";
  lines.kivra_since = since;
  lines.kivra_tray_indicator = tray_indicator;
  return lines;
}

// Polls once a second from a loop start, the way the tray monitor does,
// with an update marker that can be switched on.
class Step : public ::testing::Test {
 protected:
  // start_ serves twice: as the base of the poll's time and as the loop start from which the ten
  // silent seconds are measured. The marker is passed as a callback that reads update_ when it is
  // called.
  std::vector<TrayNotification> at(std::chrono::milliseconds since_start, const TrayLines& v) {
    return decide_notifications(state_, v, start_ + since_start, start_, [&] { return update_; });
  }
  // Titles shown over polls at each whole second from `from` to `to`.
  std::vector<std::string> run(int from, int to, const TrayLines& v) {
    // Both ends are polled, so run(20, 24, v) makes five polls spanning 4 s. Bodies are dropped; a
    // test that needs one calls at instead.
    std::vector<std::string> titles;
    for (int s = from; s <= to; ++s)
      for (const auto& n : at(std::chrono::seconds(s), v)) titles.push_back(n.title);
    return titles;
  }

  // at(25s, v) therefore polls at 1025 s of steady time.
  Clock::SteadyTime start_ = Clock::SteadyTime(1000s);
  NotificationState state_;
  bool update_ = false;
};

using Titles = std::vector<std::string>;

TEST_F(Step, AProblemGoneWithinFourSecondsIsNeverTold) {
  const auto problem = view(TrayTone::Problem, "status: auth_error");
  EXPECT_EQ(run(20, 24, problem), Titles{});  // first seen at 20 s, still there at 24 s
  // Going online at 25 s clears the count, and as nothing was told there is no recovery to tell
  // either.
  EXPECT_EQ(run(25, 40, view(TrayTone::Online)), Titles{});
}

TEST_F(Step, AProblemStillThereFiveSecondsLaterIsToldOnce) {
  const auto problem = view(TrayTone::Problem, "status: auth_error");
  EXPECT_EQ(run(20, 24, problem), Titles{});
  // 25 s less the first sighting at 20 s is exactly 5 s, which is enough.
  const auto told = at(25s, problem);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], (TrayNotification{"zorvane — not registered",
                                       "no authentication token found. please run the installer "
                                       "again."}));
  EXPECT_EQ(run(26, 60, problem), Titles{});
}

TEST_F(Step, NothingIsToldInTheFirstTenSeconds) {
  const auto stopped = view(TrayTone::Problem, "status: unknown");
  // Stopped from 3 s on: the 5 s count has passed at 8 s, the grace at 10 s.
  EXPECT_EQ(run(3, 10, stopped), Titles{});
  // The count kept running during the silent seconds, so the first poll after them tells the
  // problem at once instead of 5 s later.
  const auto told = at(11s, stopped);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], (TrayNotification{"zorvane — service stopped",
                                       "the service is not running.\nclick 'restart service' to "
                                       "start it again."}));
  // Exactly 10 s is still inside the grace.
  NotificationState fresh;
  // Without a clean state the telling at 11 s would keep the polls below silent whatever the grace
  // did.
  state_ = fresh;
  EXPECT_EQ(run(0, 10, stopped), Titles{});
  // One millisecond past the ten seconds is enough, as the count has run since 0 s.
  EXPECT_EQ(at(10'001ms, stopped).size(), 1u);
}

TEST_F(Step, AfterATellingOnlyOnlineReArmsAndBackOnlineIsToldOnce) {
  EXPECT_EQ(run(20, 25, view(TrayTone::Problem, "status: fatal_error")),
            Titles{"zorvane — fatal error"});
  // Waiting is not a recovery: it tells nothing and does not re-arm.
  EXPECT_EQ(run(26, 30, view(TrayTone::Waiting)), Titles{});
  // Another code for 9 s would be long enough to be told, but the earlier telling still stands.
  EXPECT_EQ(run(31, 40, view(TrayTone::Problem, "status: network_error")), Titles{});
  // Told at the first online poll, 41 s, without a count of its own; the four after it are silent.
  EXPECT_EQ(run(41, 45, view(TrayTone::Online)), Titles{"zorvane — back online"});
  // Being online has re-armed it: seen at 46 s, told at 51 s.
  EXPECT_EQ(run(46, 51, view(TrayTone::Problem, "status: network_error")),
            Titles{"zorvane — network unreachable"});
}

TEST_F(Step, BackOnlineNeedsAToldProblem) {
  // Three seconds are too short for a telling, so the return online below has nothing to answer.
  EXPECT_EQ(run(20, 23, view(TrayTone::Problem)), Titles{});
  EXPECT_EQ(run(24, 30, view(TrayTone::Online)), Titles{});
}

TEST_F(Step, AWaitingSpellRestartsTheCountOfAProblemNotYetTold) {
  const auto problem = view(TrayTone::Problem, "status: config_error");
  EXPECT_EQ(run(20, 23, problem), Titles{});
  // A single waiting poll is enough to drop the count. Had it gone on from 20 s, the problem would
  // be told at 25 s.
  EXPECT_EQ(run(24, 24, view(TrayTone::Waiting)), Titles{});
  EXPECT_EQ(run(25, 29, problem), Titles{});  // counted again from 25 s
  EXPECT_EQ(run(30, 30, problem), Titles{"zorvane — config error"});
}

TEST_F(Step, ARunningUpdateKeepsProblemsSilentAndRestartsTheirCount) {
  const auto problem = view(TrayTone::Problem, "status: connection_failure");
  update_ = true;
  // Forty seconds of the same problem stay silent while the update runs.
  EXPECT_EQ(run(20, 60, problem), Titles{});
  update_ = false;
  // The count starts at 61 s, the first poll without the marker, and is up at 66 s. A count kept
  // through the update would tell the problem already at 61 s.
  EXPECT_EQ(run(61, 65, problem), Titles{});
  EXPECT_EQ(run(66, 66, problem), Titles{"zorvane — connection failed"});
}

struct CodeCase {
  const char* status_line;
  const char* title;
};

class ProblemCode : public ::testing::TestWithParam<CodeCase> {};

// The title depends on the status line alone, so no state or clock is needed.
TEST_P(ProblemCode, PicksItsTitle) {
  EXPECT_EQ(problem_notification(GetParam().status_line).title, GetParam().title);
}

// A code counts only as a whole word after "status: ", so one letter more or less, or a missing
// space, falls back to the stopped title. A doubled prefix is still read.
INSTANTIATE_TEST_SUITE_P(
    Codes, ProblemCode,
    ::testing::Values(CodeCase{"status: auth_error", "zorvane — not registered"},
                      CodeCase{"status: fatal_error", "zorvane — fatal error"},
                      CodeCase{"status: config_error", "zorvane — config error"},
                      CodeCase{"status: network_error", "zorvane — network unreachable"},
                      CodeCase{"status: connection_failure", "zorvane — connection failed"},
                      CodeCase{"status: status: connection_failure", "zorvane — connection failed"},
                      CodeCase{"status: connection_failures", "zorvane — service stopped"},
                      CodeCase{"status: connection_failur", "zorvane — service stopped"},
                      CodeCase{"status: not responding", "zorvane — service stopped"},
                      CodeCase{"status:auth_error", "zorvane — service stopped"}));

// Problems as the status model words them, from a read of the status file
// and whether the unit runs.
struct SourceCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* label;
  StatusRead read;
  // What the service manager says, which may disagree with what the file in `read` says.
  bool unit_running;
  Titles told;  // over a minute of polls, then the way back online
};

// A status document of a service without a site. `service_running` is the service's own word on
// itself, apart from the unit's state.
nlohmann::ordered_json no_site_doc(bool service_running) {
  return {{"firebase", {{"enabled", false}, {"connected", false}, {"site_id", ""}}},
          {"service", {{"running", service_running}}}};
}

// Step already derives from the test class, so only the parameter interface is added.
class ProblemSource : public Step, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(ProblemSource, TellsWhatTheMenuShows) {
  const auto& c = GetParam();
  const TrayLines problem = tray_lines_from_status(c.read, c.unit_running);
  // Checked first because the no-site case expects no titles: with any other tone it would pass
  // without showing that a problem was held back.
  ASSERT_EQ(problem.tone, TrayTone::Problem) << problem.status_line;
  Titles told = run(20, 80, problem);
  const auto online = view(TrayTone::Online);
  // A recovery is told only after a told problem, so the silent case ends without a title here as
  // well.
  for (auto& title : run(81, 90, online)) told.push_back(std::move(title));
  EXPECT_EQ(told, c.told);
}

// A stopped unit outweighs the stale file, and a file that reports the service stopped outweighs
// the running unit; both get the stopped title.
INSTANTIATE_TEST_SUITE_P(
    Reads, ProblemSource,
    ::testing::Values(
        SourceCase{"stale_file_unit_running", StatusRead::stale(), true,
                   Titles{"zorvane — not responding", "zorvane — back online"}},
        SourceCase{"no_site_unit_running", StatusRead::parsed(no_site_doc(true)), true, Titles{}},
        SourceCase{"unit_stopped", StatusRead::stale(), false,
                   Titles{"zorvane — service stopped", "zorvane — back online"}},
        SourceCase{"service_reports_itself_stopped", StatusRead::parsed(no_site_doc(false)), true,
                   Titles{"zorvane — service stopped", "zorvane — back online"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Step, TheNotRespondingNoticeSaysTheServiceRuns) {
  const auto told = run(20, 25, tray_lines_from_status(StatusRead::stale(), true));
  ASSERT_EQ(told, Titles{"zorvane — not responding"});
  EXPECT_EQ(not_responding_notification().body,
            "the service is running but has stopped reporting its status.\ncheck service logs.");
}

TEST_F(Step, ALeftSiteCountsNoTimeTowardsTheNextProblem) {
  // The tone is Problem for these 21 polls, yet none of that time may count: otherwise the next
  // problem would be told at its first poll, 41 s.
  EXPECT_EQ(run(20, 40, tray_lines_from_status(StatusRead::parsed(no_site_doc(true)), true)),
            Titles{});
  const auto problem = view(TrayTone::Problem, "status: auth_error");
  EXPECT_EQ(run(41, 45, problem), Titles{});
  EXPECT_EQ(run(46, 46, problem), Titles{"zorvane — not registered"});
}

TEST_F(Step, ANewSessionAsksForTheTrayIndicatorOnce) {
  const auto online = view(TrayTone::Online);
  // The time the session began identifies it; it is told at the first poll that shows it, with no
  // 5 s count.
  EXPECT_EQ(run(20, 20, with_session(online, 500, true)), Titles{"zorvane — kivra session started"});
  // The same session with another viewer count: same "since".
  auto more = with_session(online, 500, true);
  more.kivra_line = "kivra: 2 viewers";
  EXPECT_EQ(run(21, 30, more), Titles{});
  EXPECT_EQ(run(31, 31, with_session(online, 900, true)), Titles{"zorvane — kivra session started"});
  // Another indicator is only remembered.
  EXPECT_EQ(run(32, 32, with_session(online, 1200, false)), Titles{});
  // The time is kept although nothing was told. That is why turning the tray indicator on for the
  // same session, in the next poll, stays silent.
  EXPECT_EQ(state_.last_session_since, 1200u);
  EXPECT_EQ(run(33, 33, with_session(online, 1200, true)), Titles{});
}

TEST_F(Step, ASessionRunningAtStartIsRememberedSilently) {
  const auto session = with_session(view(TrayTone::Online), 7, true);
  // The polls up to 10 s tell nothing but remember 7, so those after the grace see a known
  // session.
  EXPECT_EQ(run(0, 30, session), Titles{});
  // A "since" missing from the file reads 0; two such sessions are one.
  EXPECT_EQ(run(31, 31, with_session(view(TrayTone::Online), 0, true)),
            Titles{"zorvane — kivra session started"});
  EXPECT_EQ(run(32, 32, with_session(view(TrayTone::Online), 0, true)), Titles{});
}

TEST_F(Step, AProblemAndASessionAreToldInThatOrder) {
  // The problem has been counting since 20 s, so at 25 s both become due in the same poll.
  const auto both = with_session(view(TrayTone::Problem, "status: auth_error"), 3, true);
  EXPECT_EQ(run(20, 24, view(TrayTone::Problem, "status: auth_error")), Titles{});
  EXPECT_EQ(run(25, 25, both),
            (Titles{"zorvane — not registered", "zorvane — kivra session started"}));
}

// --- the update marker, aged against an injected clock ---

struct MarkerCase {
  const char* label;
  // How far the clock stands past the marker's modification time; negative when the marker is
  // dated later than the clock.
  std::chrono::seconds age;
  bool running;
};

class UpdateMarker : public ::testing::TestWithParam<MarkerCase> {};

// The limit itself no longer counts: 899 s is a running update, 900 s is not. A marker dated in
// the future does not count either.
TEST_P(UpdateMarker, CountsWhileYoungerThan900Seconds) {
  testing::TempDir root;
  std::filesystem::create_directories(root.path() / "logs");
  const auto marker = root.path() / "logs/update_in_progress.json";
  testing::write_file(marker, "{}");
  constexpr time_t kStamp = 1'800'000'000;
  // The first entry is the access time and the second the modification time. Both are set, so the
  // file's age does not depend on when the test runs.
  const timespec times[2] = {{kStamp, 0}, {kStamp, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, marker.c_str(), times, 0), 0);
  // With an age of 899 s the clock reads the stamp plus 899 s.
  ManualClock clock(Clock::SystemTime(std::chrono::seconds(kStamp) + GetParam().age));
  EXPECT_EQ(update_in_progress(root.path(), clock), GetParam().running);
}

INSTANTIATE_TEST_SUITE_P(Ages, UpdateMarker,
                         ::testing::Values(MarkerCase{"fresh", 0s, true},
                                           MarkerCase{"age_899s", 899s, true},
                                           MarkerCase{"age_900s", 900s, false},
                                           MarkerCase{"in_the_future", -5s, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// Neither the file nor its logs directory exists here, and that reads as no update rather than as
// a failure.
TEST(UpdateMarkerFile, MissingMeansNoUpdate) {
  testing::TempDir root;
  EXPECT_FALSE(update_in_progress(root.path(), *system_clock()));
}

}  // namespace
}  // namespace zorvane::desktop

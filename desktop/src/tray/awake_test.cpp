/*
 * Drives KeepAwakeHolder and judge_want through a fake system, a temporary data folder and a
 * captured log. The fixture writes a status file, each pass() lets the holder judge it, and the
 * tests then read the fake's state, the JSON report and the log lines. Time comes from a manual
 * clock that moves only when a test moves it, so file ages and report stamps are exact. The last
 * two tests run the real loop on another thread with the system clock, so they poll with deadlines
 * instead.
 */
#include "tray/awake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "zorvane/testing/files.h"
#include "zorvane/testing/log_capture.h"

namespace zorvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A whole number of seconds, so the report's "at", which counts seconds, can be compared exactly
// after each 5 s step.
constexpr auto kStart = Clock::SystemTime(std::chrono::seconds(1'700'000'000));

// The desktop's side of the seam: holds, refusals and the screen saver flag.
struct FakeSystem final : platform::KeepAwakeSystem {
  // With 3 here the first three holds fail and the fourth succeeds.
  int refusals = 0;  // holds still to be refused
  bool holding = false;
  int holds = 0;
  int let_gos = 0;
  bool configured = true;
  std::optional<bool> flag = true;  // nullopt: unreadable
  // Records the screen saver calls in order; hold() and let_go() are counted apart and do not show
  // up here.
  std::vector<std::string> flag_calls;
  // When set, a hold waits for it, as one on a silent session bus does.
  std::shared_future<void> hold_gate;
  // Atomic because the test thread polls it while the loop's thread sits inside hold(). It is set
  // before the wait and never cleared.
  std::atomic<bool> in_hold{false};

  Result<std::vector<std::string>> hold() override {
    // A default-built shared_future is not valid, so tests that set no gate pass straight through.
    if (hold_gate.valid()) {
      in_hold = true;
      hold_gate.wait();
    }
    if (refusals > 0) {
      --refusals;
      return Error{"inhibit refused"};
    }
    // Reached only when nothing was refused, so `holds` counts successful holds, not attempts.
    ++holds;
    holding = true;
    return std::vector<std::string>{};
  }
  void let_go() override {
    ++let_gos;
    holding = false;
  }
  // Only records the call and leaves `flag` alone, so a change of the flag during a pass comes
  // from set_screensaver_active.
  void put_back_left_over() override { flag_calls.push_back("put back"); }
  bool screensaver_configured() override {
    flag_calls.push_back("configured");
    return configured;
  }
  Result<bool> screensaver_active() override {
    flag_calls.push_back("read");
    if (!flag) return Error{"no display"};
    return *flag;
  }
  Status set_screensaver_active(bool on) override {
    flag_calls.push_back(on ? "set on" : "set off");
    flag = on;
    return {};
  }
};

// Only tmp/ is created up front. The holder makes ipc/ itself when it first writes a report, which
// lets tests put a plain file or a link in that place beforehand.
class Awake : public ::testing::Test {
 protected:
  Awake() : clock_(std::make_shared<ManualClock>(kStart)), system_(std::make_shared<FakeSystem>()) {
    fs::create_directories(root_.path() / "tmp");
  }

  fs::path status_path() const { return root_.path() / "tmp" / "service_status.json"; }
  fs::path report_path() const { return root_.path() / "ipc" / "keep_awake.json"; }

  // The status file as the service would leave it, last written `age` ago.
  void write_status(std::string_view text, std::chrono::seconds age = 0s) {
    write_file(status_path(), text);
    set_age(age);
  }
  // Writing stamps the file with the machine's time, which has nothing to do with the manual
  // clock, so the stamp is set again relative to that clock. At the start time an age of 121 s
  // gives 1'699'999'879. A negative age puts the stamp in the future.
  void set_age(std::chrono::milliseconds age) {
    const auto when = clock_->now() - age;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // Splits the stamp into seconds and the remaining nanoseconds: 120'001 ms before the start
    // gives 1'699'999'879 s and 999'000'000 ns. The same value is used for the access and the
    // modification time.
    timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, status_path().c_str(), times, 0), 0);
  }
  void want(bool wanted) { write_status(wanted ? R"({"keep_awake":{"wanted":true}})" : "{}"); }

  // Built on first use, so a test can prepare files and the fake before the holder exists. Later
  // calls return the same holder, which keeps its state between passes.
  KeepAwakeHolder& holder() {
    if (!holder_) holder_ = std::make_unique<KeepAwakeHolder>(root_.path(), system_, clock_);
    return *holder_;
  }
  // One pass, then the loop's sleep.
  void pass() {
    holder().pass();
    // The clock moves after the pass, so a report just written carries seconds_now() - 5, the
    // value the tests compare with.
    clock_->advance(kAwakePassInterval);
  }

  nlohmann::json report() const { return nlohmann::json::parse(read_file(report_path())); }
  std::uint64_t seconds_now() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count());
  }
  // Keeps INFO and WARN lines only, so lines of other levels cannot upset the exact comparisons.
  std::vector<std::string> info_lines() const {
    std::vector<std::string> out;
    for (const auto& line : log_.lines()) {
      if (line.starts_with("INFO") || line.starts_with("WARN")) out.push_back(line);
    }
    return out;
  }

  // Members are destroyed in reverse order, so the holder goes before the system, the clock and
  // the folder it works on.
  TempDir root_;
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<FakeSystem> system_;
  std::unique_ptr<KeepAwakeHolder> holder_;
  testing::CapturedLog log_;
};

constexpr const char* kHeldLine = "INFO [zorvane_desktop_lib::awake] keep screens awake: held by execution_state";
constexpr const char* kNotWantedLine =
    "INFO [zorvane_desktop_lib::awake] keep screens awake: not held (not_wanted)";
constexpr const char* kRefusedLine =
    "INFO [zorvane_desktop_lib::awake] keep screens awake: not held (windows refused the execution state)";
// The service reads the report's texts: they are the same on every platform.
constexpr const char* kRefusedReason = "windows refused the execution state";

struct WantCase {
  const char* name;
  const char* text;  // nullptr: no file
  std::chrono::milliseconds age;
  Want expected;
};

// Lets a failing case print its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const WantCase& c) { return out << c.name; }

class WantTable : public Awake, public ::testing::WithParamInterface<WantCase> {};

TEST_P(WantTable, JudgesTheStatusFile) {
  const auto& c = GetParam();
  // Without a text no file is written and `age` has no effect.
  if (c.text) {
    write_file(status_path(), c.text);
    set_age(c.age);
  }
  EXPECT_EQ(judge_want(root_.path(), *clock_), c.expected);
}

constexpr const char* kWanted = R"({"keep_awake":{"wanted":true},"service":{"running":true}})";

// The limit is inclusive: at 120 s the want still counts, 1 ms later it does not. Age is judged
// before content, so "{" is Unreadable when fresh but NotWanted at 121 s. Only the JSON value true
// counts as a want; "true" and 1 do not. Valid JSON of the wrong shape is NotWanted, while text
// that does not parse is Unreadable.
INSTANTIATE_TEST_SUITE_P(
    Cases, WantTable,
    ::testing::Values(WantCase{"no_file", nullptr, 0ms, Want::NotWanted},
                      WantCase{"fresh", kWanted, 0ms, Want::Wanted},
                      WantCase{"exactly_120_s", kWanted, 120s, Want::Wanted},
                      WantCase{"just_over_120_s", kWanted, 120'001ms, Want::NotWanted},
                      WantCase{"121_s", kWanted, 121s, Want::NotWanted},
                      WantCase{"stamp_in_the_future", kWanted, -3600s, Want::Wanted},
                      WantCase{"false", R"({"keep_awake":{"wanted":false}})", 0ms, Want::NotWanted},
                      WantCase{"text_true", R"({"keep_awake":{"wanted":"true"}})", 0ms, Want::NotWanted},
                      WantCase{"number_one", R"({"keep_awake":{"wanted":1}})", 0ms, Want::NotWanted},
                      WantCase{"section_missing", R"({"service":{}})", 0ms, Want::NotWanted},
                      WantCase{"section_not_object", R"({"keep_awake":true})", 0ms, Want::NotWanted},
                      WantCase{"document_not_object", "[true]", 0ms, Want::NotWanted},
                      WantCase{"torn", R"({"keep_awake":{"wan)", 0ms, Want::Unreadable},
                      WantCase{"trailing_text", R"({"keep_awake":{"wanted":true}} x)", 0ms, Want::Unreadable},
                      WantCase{"empty", "", 0ms, Want::Unreadable},
                      WantCase{"stale_and_torn", "{", 121s, Want::NotWanted}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Awake, AnythingButARegularFileIsUnreadable) {
  // Opening a pipe for reading normally blocks until a writer comes, and there is none here, so a
  // plain open would hang this test.
  ASSERT_EQ(::mkfifo(status_path().c_str(), 0600), 0);
  EXPECT_EQ(judge_want(root_.path(), *clock_), Want::Unreadable) << "a pipe does not block the holder";
  fs::remove(status_path());
  fs::create_directory(status_path());
  EXPECT_EQ(judge_want(root_.path(), *clock_), Want::Unreadable);
  fs::remove(status_path());
  // 1,048,577 bytes, one more than 1 MiB.
  write_file(status_path(), std::string((1 << 20) + 1, ' '));
  EXPECT_EQ(judge_want(root_.path(), *clock_), Want::Unreadable) << "too large";
}

TEST_F(Awake, FirstPassWithoutStatusFileReportsAndRepairsQuietly) {
  system_->flag = false;  // left off by a run that ended while holding
  pass();
  // Compares the whole text, so the order of the keys and the lack of spaces are fixed too. The
  // doubled braces are fmt's escape for single ones.
  EXPECT_EQ(read_file(report_path()),
            fmt::format(R"({{"held":false,"how":null,"reason":"not_wanted","at":{}}})", seconds_now() - 5));
  EXPECT_EQ(system_->flag, true) << "the flag follows the configuration";
  // Not holding for want of a want is where a run starts, so it is no change and logs nothing.
  EXPECT_TRUE(info_lines().empty());
  EXPECT_EQ(system_->holds, 0);
}

// What a run that ended while holding left switched off is put back at the
// first judged pass that finds no want, before the screen saver is repaired,
// and never again in the same run; a first pass that holds keeps it off.
struct LeftOverCase {
  const char* name;
  std::vector<const char*> statuses;  // one status file per pass; nullptr: none
  std::vector<std::string> calls;     // the screen saver calls of all passes
};

std::ostream& operator<<(std::ostream& out, const LeftOverCase& c) { return out << c.name; }

class LeftOvers : public Awake, public ::testing::WithParamInterface<LeftOverCase> {};

// All passes go through one holder, so the recorded calls show what it remembers from one pass to
// the next.
TEST_P(LeftOvers, ArePutBackOnceWithoutAWant) {
  for (const char* status : GetParam().statuses) {
    if (status) {
      write_status(status);
    } else {
      // Removing a file that is not there is no error, so a case may begin with nullptr.
      fs::remove(status_path());
    }
    pass();
  }
  EXPECT_EQ(system_->flag_calls, GetParam().calls);
}

constexpr const char* kWantedStatus = R"({"keep_awake":{"wanted":true}})";

// An unreadable pass makes no screen saver call, so the put-back waits for the first readable one.
// Taking a hold switches the flag off without reading it first. Without a want the flag is read
// and set only if it differs from the configuration: "set on" follows only where an earlier pass
// had switched it off.
INSTANTIATE_TEST_SUITE_P(
    Cases, LeftOvers,
    ::testing::Values(
        LeftOverCase{"no_status_file", {nullptr, nullptr}, {"put back", "configured", "read"}},
        LeftOverCase{"not_wanted", {"{}"}, {"put back", "configured", "read"}},
        LeftOverCase{"after_unreadable_passes", {"{", "{", "{}"}, {"put back", "configured", "read"}},
        LeftOverCase{"wanted_at_once", {kWantedStatus}, {"configured", "set off"}},
        LeftOverCase{"want_gone_later", {kWantedStatus, "{}"}, {"configured", "set off", "configured", "read", "set on"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Awake, HoldsWhileWantedAndReleasesWhenTheFileGoesStale) {
  want(true);
  pass();
  EXPECT_TRUE(holder().held());
  EXPECT_TRUE(system_->holding);
  EXPECT_EQ(system_->flag, false) << "a configured screen saver is switched off";
  EXPECT_EQ(read_file(report_path()),
            fmt::format(R"({{"held":true,"how":"execution_state","reason":null,"at":{}}})", seconds_now() - 5));
  EXPECT_EQ(info_lines(), std::vector<std::string>{kHeldLine});

  // The text still asks for a hold; only the stamp changes. 121 s is past the 120 s limit, so age
  // alone ends the hold.
  set_age(121s);
  pass();
  EXPECT_FALSE(holder().held());
  EXPECT_EQ(holder().reason(), "not_wanted");
  EXPECT_EQ(system_->let_gos, 1);
  EXPECT_EQ(system_->flag, true) << "put back to the configuration";
  EXPECT_EQ(report()["held"], false);
  EXPECT_EQ(report()["at"], seconds_now() - 5) << "a change is reported at once";
  EXPECT_EQ(info_lines(), (std::vector<std::string>{kHeldLine, kNotWantedLine}));
}

TEST_F(Awake, UnreadableStatusWhileHeldKeepsTheHoldAndTheReportRhythm) {
  want(true);
  pass();
  const auto first_at = report()["at"].get<std::uint64_t>();
  // Written 5 s after the first pass and 55 s old at the last one. That is below the 120 s limit,
  // so the file stays unreadable throughout and never turns stale, which would release the hold.
  write_status("{ torn");
  system_->flag_calls.clear();
  // The first report was written at 0 s. These passes run at 5, 10 and so on up to 55 s, and the
  // one after the loop at 60 s.
  for (int i = 0; i < 11; ++i) {
    pass();
    EXPECT_EQ(report()["at"], first_at) << "nothing due before a minute, pass " << i;
  }
  pass();  // 60 s after the first write
  EXPECT_TRUE(holder().held());
  EXPECT_EQ(report()["held"], true);
  EXPECT_EQ(report()["at"], first_at + 60);
  EXPECT_TRUE(system_->flag_calls.empty()) << "the screen saver is not looked at";
  EXPECT_EQ(system_->let_gos, 0);
}

TEST_F(Awake, RefusalsAreReportedOnceAndTriedAgainEveryPass) {
  // Passes at 0, 5 and 10 s are refused and the one at 15 s holds. The reason stays the same over
  // the three refusals, so they share one report and one log line.
  system_->refusals = 3;
  want(true);
  pass();
  EXPECT_EQ(holder().reason(), kRefusedReason);
  EXPECT_EQ(report()["reason"], kRefusedReason);
  const auto refused_at = report()["at"];
  EXPECT_EQ(system_->flag, true) << "a refused hold leaves the screen saver alone";
  pass();
  pass();
  EXPECT_EQ(report()["at"], refused_at) << "no change, no report";
  EXPECT_EQ(info_lines(), std::vector<std::string>{kRefusedLine});
  pass();
  EXPECT_TRUE(holder().held());
  EXPECT_EQ(report()["held"], true);
  EXPECT_EQ(info_lines(), (std::vector<std::string>{kRefusedLine, kHeldLine}));
}

// Neither pass holds, but the reason differs, and a new reason alone is enough for a new report
// and a new log line.
TEST_F(Awake, ARefusalFollowedByNoWantSettlesOnNotWanted) {
  system_->refusals = 1;
  want(true);
  pass();
  want(false);
  pass();
  EXPECT_EQ(holder().reason(), "not_wanted");
  EXPECT_EQ(report()["reason"], "not_wanted");
  EXPECT_EQ(info_lines(), (std::vector<std::string>{kRefusedLine, kNotWantedLine}));
}

// With no screen saver configured there is nothing to switch off when the hold is taken. The
// release then brings the flag, still on, in line with the configuration, which is off.
TEST_F(Awake, WithoutAConfiguredScreenSaverTheFlagIsOnlyEverSwitchedOff) {
  system_->configured = false;
  want(true);
  pass();
  EXPECT_EQ(system_->flag, true) << "acquire leaves it";
  want(false);
  pass();
  EXPECT_EQ(system_->flag, false) << "release sets it to the configuration";
}

TEST_F(Awake, ScreenSaverSwitchedBackOnWhileHeldGoesOffAtTheNextMinute) {
  want(true);
  pass();
  system_->flag = true;  // the user switches it on again
  // The flag was last handled at 0 s. These passes run at 5 to 55 s, so only the one after the
  // loop, at 60 s, looks at it again.
  for (int i = 0; i < 11; ++i) {
    want(true);
    pass();
  }
  EXPECT_EQ(system_->flag, true) << "checked at most once a minute";
  want(true);
  pass();
  EXPECT_EQ(system_->flag, false);
  EXPECT_EQ(system_->holds, 1) << "the hold is not asked for again";
}

TEST_F(Awake, UnchangedReportsAreAMinuteApart) {
  pass();
  std::vector<std::uint64_t> stamps;
  // Round i reads the report left by the pass at 5 × i seconds, the last at 145 s. Reports fall at
  // 0, 60 and 120 s, which makes three stamps.
  for (int i = 0; i < 30; ++i) {
    const auto at = report()["at"].get<std::uint64_t>();
    if (stamps.empty() || stamps.back() != at) stamps.push_back(at);
    pass();
  }
  ASSERT_EQ(stamps.size(), 3u);
  EXPECT_EQ(stamps[1] - stamps[0], 60u);
  EXPECT_EQ(stamps[2] - stamps[1], 60u);
}

TEST_F(Awake, AFailingReportWarnsOnceAndIsRetriedEveryPass) {
  // A plain file named ipc keeps the holder from creating the folder, so every write fails until
  // it is removed.
  write_file(root_.path() / "ipc", "a file where the folder belongs");
  pass();
  pass();
  pass();
  const auto lines = info_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARN [zorvane_desktop_lib::awake] could not write the keep-awake report: "))
      << lines[0];
  fs::remove(root_.path() / "ipc");
  // Retried on the very next pass, not a minute later. Once a write succeeds the usual rhythm
  // returns, so the pass 5 s on leaves the stamp unchanged.
  pass();
  const auto written_at = report()["at"];
  pass();
  EXPECT_EQ(report()["at"], written_at) << "back to once a minute";
}

TEST_F(Awake, ALeftoverTemporaryFileFailsOneWriteAndIsRemoved) {
  fs::create_directories(root_.path() / "ipc");
  // The temporary name carries the process id, so this is the very name the holder will use.
  // Finding it taken fails the write but clears the file, and the next pass succeeds.
  const auto leftover = root_.path() / "ipc" / fmt::format("keep_awake.json.{}.tmp", ::getpid());
  write_file(leftover, "old");
  pass();
  EXPECT_FALSE(fs::exists(report_path()));
  EXPECT_FALSE(fs::exists(leftover));
  pass();
  EXPECT_EQ(report()["reason"], "not_wanted");
  EXPECT_TRUE(testing::temp_files_in(root_.path() / "ipc").empty());
}

TEST_F(Awake, AReportIsNeverWrittenThroughALinkedFolder) {
  TempDir elsewhere;
  // The link leads to a real, writable folder, so a write that followed it would succeed and leave
  // a file there.
  fs::create_directory_symlink(elsewhere.path(), root_.path() / "ipc");
  pass();
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  // A first pass without a want logs nothing by itself, so the one line is the warning about the
  // failed write.
  EXPECT_EQ(info_lines().size(), 1u);
}

TEST_F(Awake, ExitReleasesTheHoldAndPutsTheScreenSaverBack) {
  want(true);
  pass();
  ASSERT_TRUE(system_->holding);
  holder().release_at_exit();
  EXPECT_FALSE(system_->holding);
  EXPECT_EQ(system_->flag, true);
  EXPECT_EQ(report()["held"], false);
  // The loop ends there: a later pass holds nothing again.
  pass();
  EXPECT_FALSE(system_->holding);
  EXPECT_EQ(system_->holds, 1);
}

TEST_F(Awake, ExitWithoutAHoldTouchesNothing) {
  pass();
  // Drops the calls of the first pass, so whatever is recorded afterwards comes from the exit.
  system_->flag_calls.clear();
  holder().release_at_exit();
  EXPECT_EQ(system_->let_gos, 0);
  EXPECT_TRUE(system_->flag_calls.empty());
}

// When the next pass is due after one, with changes of the status file told.
struct DueCase {
  const char* name;
  // Takes the base fixture because NextPass is defined further down. The cases cast it back, which
  // is valid since TEST_P(NextPass, ...) runs them on a NextPass object.
  std::function<void(Awake&)> before;  // the world before the pass
  std::chrono::milliseconds after_pass;     // time gone by since the pass
  std::chrono::milliseconds due;
  bool watched = true;
};
void PrintTo(const DueCase& c, std::ostream* os) { *os << c.name; }

// Public helpers for the lambdas in the table, which cannot reach the protected members of Awake.
class NextPass : public Awake, public ::testing::WithParamInterface<DueCase> {
 public:
  void want_at(bool wanted, std::chrono::seconds age) {
    write_status(wanted ? R"({"keep_awake":{"wanted":true}})" : "{}", age);
  }
  void refuse() { system_->refusals = 10; }
  void break_reports() { write_file(root_.path() / "ipc", "a file where the folder belongs"); }
  void torn() { write_status("{ torn"); }
};

TEST_P(NextPass, IsDueWhenSomethingIs) {
  GetParam().before(*this);
  holder().set_file_watched(GetParam().watched);
  // Calls the holder directly, since the fixture's pass() would also move the clock by 5 s and
  // shift every expected value.
  holder().pass();
  clock_->advance(GetParam().after_pass);
  EXPECT_EQ(holder().next_pass_in(), GetParam().due);
}

// The earliest of several times wins. A report is due 60 s after the last one: 25 s on, 35 s
// remain, and 70 s on the answer is 0, not negative. A fresh file is due 1 ms after it reaches 120
// s, so an age of 100 s gives 20'001 ms, as does 90 s plus 10 s gone by. Unreadable files, refused
// holds and failed reports are tried again after 5 s, as is everything when the file is not
// watched.
INSTANTIATE_TEST_SUITE_P(
    Awake, NextPass,
    ::testing::Values(
        DueCase{"WithoutAWatchEvery5s", [](Awake&) {}, 0ms, 5s, false},
        DueCase{"NoStatusFileAtTheMinutesReport", [](Awake&) {}, 0ms, 60s},
        DueCase{"TheMinuteCountsFromTheLastReport", [](Awake&) {}, 25s, 35s},
        DueCase{"AReportOverdueAtOnce", [](Awake&) {}, 70s, 0ms},
        DueCase{"AFreshFileWhenItTurnsStale",
                [](Awake& a) { static_cast<NextPass&>(a).want_at(false, 100s); }, 0ms, 20001ms},
        DueCase{"HeldAtTheMinutesScreenSaverCheck",
                [](Awake& a) { static_cast<NextPass&>(a).want_at(true, 0s); }, 0ms, 60s},
        DueCase{"HeldUntilTheWantGoesStale",
                [](Awake& a) { static_cast<NextPass&>(a).want_at(true, 90s); }, 10s, 20001ms},
        DueCase{"AStaleFileAtTheMinutesReport",
                [](Awake& a) { static_cast<NextPass&>(a).want_at(true, 300s); }, 0ms, 60s},
        DueCase{"AnUnreadableFileIn5s",
                [](Awake& a) { static_cast<NextPass&>(a).torn(); }, 0ms, 5s},
        DueCase{"ARefusedHoldIn5s",
                [](Awake& a) {
                  static_cast<NextPass&>(a).refuse();
                  static_cast<NextPass&>(a).want_at(true, 0s);
                },
                0ms, 5s},
        DueCase{"AFailedReportIn5s", [](Awake& a) { static_cast<NextPass&>(a).break_reports(); }, 0ms, 5s}),
    [](const auto& info) { return std::string(info.param.name); });

// The loop on the real clock: between passes it sleeps until one is due,
// and a change of the status file wakes it at once.
TEST_F(Awake, TheLoopSleepsUntilDueAndAChangeWakesIt) {
  auto looping = std::make_shared<KeepAwakeHolder>(root_.path(), system_, system_clock());
  looping->set_file_watched(true);
  // The lambda holds its own shared_ptr, so the holder outlives the loop. The future's destructor
  // waits for run() to return, so the loop has to be told to end before the test leaves this
  // scope.
  auto ended = std::async(std::launch::async, [looping] { looping->run(); });
  const auto wait_for = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // Asks once more, so the result is the state at the end even when the deadline ended the wait.
    return done();
  };
  ASSERT_TRUE(wait_for([&] { return fs::exists(report_path()); }));
  const auto first_pass = std::chrono::steady_clock::now();
  EXPECT_GT(looping->next_pass_in(), 50s) << "nothing is due before the minute's report";
  write_file(status_path(), R"({"keep_awake":{"wanted":true}})");
  // Comes after the write, so the pass it wakes finds the new text.
  looping->poke();
  EXPECT_TRUE(wait_for([&] { return looping->held(); })) << "the change is acted on, not at the minute";
  // first_pass is taken a little after the pass itself, as the report is polled for every 10 ms,
  // so slightly less than 5 s is accepted.
  EXPECT_GE(std::chrono::steady_clock::now() - first_pass, 4900ms) << "no more than one pass in 5 s";
  looping->release_at_exit();
  EXPECT_EQ(ended.wait_for(20s), std::future_status::ready) << "the exit ends the sleep";
  EXPECT_FALSE(system_->holding);
}

// A pass may wait seconds on the session's services; the watcher that
// tells of a change meanwhile must not wait with it.
TEST_F(Awake, TellingOfAChangeNeverWaitsForAPass) {
  std::promise<void> gate;
  // Set before the loop's thread starts, because hold_gate is a plain field that hold() reads on
  // that thread.
  system_->hold_gate = gate.get_future().share();
  write_file(status_path(), R"({"keep_awake":{"wanted":true}})");
  auto looping = std::make_shared<KeepAwakeHolder>(root_.path(), system_, system_clock());
  auto ended = std::async(std::launch::async, [looping] { looping->run(); });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!system_->in_hold && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(system_->in_hold);
  auto told = std::async(std::launch::async, [looping] {
    // About half a second of calls, all made while the loop's thread is stuck inside hold().
    for (int i = 0; i < 50; ++i) {
      looping->poke();
      looping->set_file_watched(i % 2 == 0);
      std::this_thread::sleep_for(10ms);
    }
  });
  // Checked while the gate is still closed, so finishing here proves that neither poke nor
  // set_file_watched needs the pass to end.
  EXPECT_EQ(told.wait_for(20s), std::future_status::ready) << "a poke waited for the pass";
  // Must come before the wait for the loop's end: run() cannot return while hold() waits on the
  // gate.
  gate.set_value();
  looping->release_at_exit();
  EXPECT_EQ(ended.wait_for(20s), std::future_status::ready);
}

}  // namespace
}  // namespace zorvane::desktop

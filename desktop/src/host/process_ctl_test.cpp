/*
 * Checks name matching, path normalisation, drive-letter mapping, the JSON answer and the step
 * order of terminate_process. The pure functions are driven by tables. The run is driven by a
 * Script, which holds both the answers a fake process will give and a record of what was done to
 * it. TerminateOrder::run puts the fixture's Script behind a ScriptedSystem, and the
 * ScriptedProcess it opens refers to that same Script, so a test sets fields first, calls run,
 * then reads waits, kills and close_requests. Nothing resets the record between two runs in one
 * test.
 */
#include "process_ctl.h"

#include <gtest/gtest.h>

#include <map>

namespace zorvane::desktop {
namespace {

// ---- executable match ---------------------------------------------------

struct MatchCase {
  // Full path of the running program, in either Windows or Unix form.
  const char* image;
  // What the caller asks for: a bare name, a full path or a bundle folder, perhaps with quotes and
  // blanks around it.
  const char* expected;
  bool matches;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing row would show as raw bytes, here mostly pointer values.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.image << " vs " << c.expected; }

class ExecutableMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(ExecutableMatch, FollowsTheNameRules) {
  EXPECT_EQ(executable_matches(GetParam().image, GetParam().expected), GetParam().matches);
}

// A bare name is held against the whole last component, so "pad.exe" fails for notepad.exe. An
// expected value with a folder must equal the full path, so C:\Windows\notepad.exe fails for the
// file in System32. A value made of just quotes and blanks matches nothing. A bundle folder also
// has to match whole: "Show.app" fails for MyShow.app, and for an image under Contents/Resources
// instead of Contents/MacOS.
INSTANTIATE_TEST_SUITE_P(
    Table, ExecutableMatch,
    ::testing::Values(
        MatchCase{R"(C:\Windows\System32\notepad.exe)", "notepad.exe", true},
        MatchCase{R"(C:\Windows\System32\notepad.exe)", "NOTEPAD.EXE", true},
        MatchCase{R"(C:\Windows\System32\notepad.exe)", "\"notepad.exe\"", true},
        MatchCase{R"(C:\Windows\System32\notepad.exe)", " \t notepad.exe \u3000", true},
        MatchCase{R"(C:\Windows\System32\notepad.exe)", "C:/Windows/System32/notepad.exe", true},
        MatchCase{R"(C:\Windows\System32\notepad.exe)", R"(C:\Windows\notepad.exe)", false},
        MatchCase{R"(C:\Windows\System32\notepad.exe)", "pad.exe", false},
        MatchCase{R"(C:\Windows\System32\notepad.exe)", "\"\"  \"", false},
        MatchCase{"/usr/bin/python3", "python3", true},
        MatchCase{"/usr/bin/python3", "/usr/bin/python3", true},
        MatchCase{"/usr/bin/python3", "/usr/local/bin/python3", false},
        // Full Unicode case folding, not ASCII only.
        MatchCase{R"(D:\Shows\ΣΟΦΙΑ.exe)", "σοφια.exe", true},
        MatchCase{R"(D:\Shows\ÉTÉ.exe)", "été.exe", true},
        // Application bundles named by their folder.
        MatchCase{"/Applications/Show.app/Contents/MacOS/Show", "Show.app", true},
        MatchCase{"/Applications/Show.app/Contents/MacOS/Show", "show.app/", true},
        MatchCase{"/Applications/Show.app/Contents/MacOS/Show", "/Applications/Show.app", true},
        MatchCase{"/Applications/Show.app/Contents/MacOS/Show", "/Other/Show.app", false},
        MatchCase{"/Applications/MyShow.app/Contents/MacOS/Show", "Show.app", false},
        MatchCase{"/Applications/Show.app/Contents/Resources/x", "Show.app", false}));

struct NormalizeCase {
  const char* in;
  const char* out;
};

class NormalizeExePath : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeExePath, GivesTheComparisonForm) {
  EXPECT_EQ(normalize_exe_path(GetParam().in), GetParam().out);
}

// Order matters: outer blanks go first, then quotes, and blanks are not trimmed again, which is
// why the row with a blank inside the quotes yields " a" and not "a". In the first row slashes
// also turn into backslashes and letters become small. The sigma row needs a conversion that looks
// at the letter's place in the word; lowering one character at a time would end it in σ.
INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeExePath,
    ::testing::Values(NormalizeCase{"  \"C:/Apps/Show.EXE\"  ", R"(c:\apps\show.exe)"},
                      NormalizeCase{"\"\"x\"\"", "x"},
                      // Quotes go only at the ends; blanks inside the quotes stay.
                      NormalizeCase{"\" a\"", " a"},
                      // Nothing else is tidied.
                      NormalizeCase{R"(\\?\C:\A\.\..\\B~1.EXE)", R"(\\?\c:\a\.\..\\b~1.exe)"},
                      // A final capital sigma becomes the final small sigma.
                      NormalizeCase{"ΟΔΟΣ", "οδος"}));

// ---- drive letters --------------------------------------------------------

struct DriveCase {
  const char* native;
  const char* expected;
};

class DriveLetterForm : public ::testing::TestWithParam<DriveCase> {};

TEST_P(DriveLetterForm, MapsDevicesThroughTheTable) {
  // Volume3 is a beginning of Volume30, so a plain prefix test would turn
  // \Device\HarddiskVolume30\x.exe into C:0\x.exe. The match has to end at a backslash or at the
  // end of the path.
  std::map<char, std::string> table = {
      {'C', R"(\Device\HarddiskVolume3)"},
      {'D', R"(\Device\HarddiskVolume30)"},
      {'E', ""},  // a letter without a target is skipped
      {'F', R"(\Device\harddiskvolume4)"},
      {'G', R"(\Device\HarddiskVolume4)"},
  };
  // A letter absent from the table gives nullopt, while E gives a present but empty string. An
  // empty target is a prefix of every path, so it needs its own check or E: would claim paths it
  // has nothing to do with.
  auto devices = [&](char letter) -> std::optional<std::string> {
    auto it = table.find(letter);
    if (it == table.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(drive_letter_form(GetParam().native, devices), GetParam().expected);
}

// A volume without a letter loses its device part and keeps the rest, as in \Apps\show.exe. The
// device alone gives "C:" with no backslash added. Both spellings of a network path end as
// \\server\share, and paths already in letter, share or Unix form come back unchanged, as does the
// empty string.
INSTANTIATE_TEST_SUITE_P(
    Table, DriveLetterForm,
    ::testing::Values(
        DriveCase{R"(\Device\HarddiskVolume3\Apps\show.exe)", R"(C:\Apps\show.exe)"},
        DriveCase{R"(\Device\HarddiskVolume30\x.exe)", R"(D:\x.exe)"},
        // Letter case of the device counts: F: does not match, G: does.
        DriveCase{R"(\Device\HarddiskVolume4\x.exe)", R"(G:\x.exe)"},
        DriveCase{R"(\Device\HarddiskVolume9\Apps\show.exe)", R"(\Apps\show.exe)"},
        DriveCase{R"(\Device\HarddiskVolume3)", R"(C:)"},
        DriveCase{R"(\Device\Mup\server\share\a.exe)", R"(\\server\share\a.exe)"},
        DriveCase{R"(\??\UNC\server\share\a.exe)", R"(\\server\share\a.exe)"},
        DriveCase{R"(\??\C:\a.exe)", R"(C:\a.exe)"},
        DriveCase{R"(\\server\share\a.exe)", R"(\\server\share\a.exe)"},
        DriveCase{R"(C:\a.exe)", R"(C:\a.exe)"},
        DriveCase{"/usr/bin/python3", "/usr/bin/python3"},
        DriveCase{"", ""}));

// ---- the answer -----------------------------------------------------------

TEST(TerminateResultJson, HasTheFourKeysInOrder) {
  // The dumped text is compared, not parsed values, so a change of key order fails too. A default
  // result must read as not_found with a null imagePath, not an empty string.
  TerminateResult result{TerminateMethod::WmClose, 12, 2, std::string("/opt/show")};
  EXPECT_EQ(to_json(result).dump(),
            R"({"method":"wm_close","waitedMs":12,"windowsClosed":2,"imagePath":"/opt/show"})");
  EXPECT_EQ(to_json(TerminateResult{}).dump(),
            R"({"method":"not_found","waitedMs":0,"windowsClosed":0,"imagePath":null})");
}

// ---- the order of the run, against a scripted process -------------------
// Real processes cannot be made to vanish between two system calls, refuse a
// kill, or outlive one; these cases script the process seam to do so.

struct Script {
  // When false, open() succeeds with a null handle, which is a different answer from a failure to
  // open.
  bool exists = true;
  // When not empty, open() fails with this text; it is looked at before `exists`.
  std::string open_error;
  double start_time = 1'700'000'000;
  std::string image = "/opt/show/show";
  // The path to compare, where the system marks the image (unset: `image`).
  std::optional<std::string> executable;
  // Unset means script_path() succeeds and reports no script.
  std::optional<std::string> script;
  // Handed out as the resolution of start times, in seconds; zero makes the comparison exact.
  double tick = 0;
  // When false, the start time and the path reads fail, while present() and script_path() still
  // answer. That scripts a process that is alive but cannot be read.
  bool identity_readable = true;
  // present() answers, in order; the last repeats.
  std::vector<bool> presence = {true};
  // What wait_for_exit answers before the first kill; from then on exits_after_kill is used.
  bool exits_in_grace = false;
  platform::KillOutcome kill_outcome = platform::KillOutcome::Sent;
  // When not empty, kill() fails with this text and kill_outcome is ignored.
  std::string kill_error;
  bool exits_after_kill = true;
  std::vector<platform::WindowId> windows;

  // What happened.
  std::vector<std::chrono::milliseconds> waits;
  // Counts attempts, including those that fail.
  int kills = 0;
  int close_requests = 0;
  std::size_t presence_asked = 0;
};

constexpr std::uint32_t kOwnPid = 4242;

// Holds a reference to the Script and no state of its own, so the record can still be read after
// the handle is destroyed.
class ScriptedProcess final : public platform::ProcessHandle {
 public:
  explicit ScriptedProcess(Script& s) : s_(s) {}
  Result<double> start_time() override {
    if (!s_.identity_readable) return fail("No such file or directory (errno 2)");
    return s_.start_time;
  }
  Result<std::string> native_image_path() override { return executable_path(); }
  Result<std::string> image_path() override {
    if (!s_.identity_readable) return fail("No such file or directory (errno 2)");
    return s_.image;
  }
  Result<std::string> executable_path() override {
    if (!s_.identity_readable) return fail("No such file or directory (errno 2)");
    return s_.executable.value_or(s_.image);
  }
  Result<std::optional<std::string>> script_path() override { return s_.script; }
  Result<bool> present() override {
    // With presence {true, false} the calls answer true, false, false and so on. The list must
    // hold at least one entry, since size() - 1 wraps round on an empty one.
    std::size_t at = std::min(s_.presence_asked++, s_.presence.size() - 1);
    return static_cast<bool>(s_.presence[at]);
  }
  Result<bool> wait_for_exit(std::chrono::milliseconds limit) override {
    // The limit is recorded before the answer is chosen, so a test can tell the grace wait from
    // the kill wait by its length.
    s_.waits.push_back(limit);
    return s_.kills == 0 ? s_.exits_in_grace : s_.exits_after_kill;
  }
  Result<platform::KillOutcome> kill() override {
    // Counted ahead of the error check. wait_for_exit also reads this count to know which phase it
    // is in.
    ++s_.kills;
    if (!s_.kill_error.empty()) return fail("{}", s_.kill_error);
    return s_.kill_outcome;
  }

 private:
  Script& s_;
};

// One object plays both the process and the window system, so calls to either are recorded in one
// Script. The pid passed in is ignored: any pid that gets this far reaches the same process.
class ScriptedSystem final : public platform::ProcessSystem, public platform::WindowSystem {
 public:
  explicit ScriptedSystem(Script& s) : s_(s) {}
  Result<std::unique_ptr<platform::ProcessHandle>> open(std::uint32_t) override {
    if (!s_.open_error.empty()) return fail("{}", s_.open_error);
    if (!s_.exists) return std::unique_ptr<platform::ProcessHandle>();
    return std::unique_ptr<platform::ProcessHandle>(std::make_unique<ScriptedProcess>(s_));
  }
  std::uint32_t own_pid() const override { return kOwnPid; }
  double start_time_resolution() const override { return s_.tick; }
  std::vector<platform::WindowId> visible_windows_of(std::uint32_t) override { return {}; }
  std::vector<platform::WindowId> windows_to_close(std::uint32_t) override { return s_.windows; }
  bool request_close(platform::WindowId) override {
    ++s_.close_requests;
    return false;  // a failed request still counts
  }

 private:
  Script& s_;
};

// GoogleTest builds a new fixture for each test, so a Script starts out with its defaults and an
// empty record.
class TerminateOrder : public ::testing::Test {
 protected:
  Result<TerminateResult> run(std::uint32_t pid, std::string_view exe,
                              std::optional<RecordedIdentity> recorded, std::uint64_t grace) {
    // The system refers to `script` without owning it; it is local to this call and the fixture
    // outlives it.
    auto system = std::make_shared<ScriptedSystem>(script);
    ProcessCtlSystem seams{system, system, std::make_shared<ManualClock>(), {}};
    return terminate_process(pid, exe, recorded, grace, seams);
  }
  Script script;
};

TEST_F(TerminateOrder, RefusesPidZeroAndABlankExecutableBeforeLookingAnythingUp) {
  // A tripwire: if open() were reached, the error would be about opening the process and the
  // refusal text below would not match. It stays set for the second run.
  script.open_error = "must not be opened";
  auto zero = run(0, "show", std::nullopt, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "pid 0 is not a terminable process");
  script.exists = false;
  // The no-break space counts as blank too, so trimming has to go beyond ASCII.
  auto blank = run(77, " \t\u00A0", std::nullopt, 0);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "an expected executable is required to terminate a process");
}

struct RefusedPid {
  std::uint32_t pid;
  const char* message;
};

// WithParamInterface is used because TerminateOrder already derives from testing::Test;
// TestWithParam would bring in a second Test base.
class RefusedByNumber : public TerminateOrder, public ::testing::WithParamInterface<RefusedPid> {};

TEST_P(RefusedByNumber, BeforeAnythingIsLookedUp) {
  script.open_error = "must not be opened";
  auto result = run(GetParam().pid, "show", std::nullopt, 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedByNumber,
    ::testing::Values(RefusedPid{0, "pid 0 is not a terminable process"},
                      RefusedPid{1, "pid 1 is not a terminable process"},
                      RefusedPid{kOwnPid, "pid 4242 is not a terminable process (it is this program)"}));

TEST_F(TerminateOrder, ReportsAnOpenFailure) {
  script.open_error = "Operation not permitted (errno 1)";
  auto result = run(77, "show", std::nullopt, 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "could not open process 77: Operation not permitted (errno 1)");
}

TEST_F(TerminateOrder, AProcessThatEndsWhileItIsReadIsNotFoundAndNeverSignalled) {
  // open() succeeds, then present() says the process has gone. Name and recorded start time both
  // match, so this answer alone leads to NotFound, which is a success and not an error.
  script.presence = {false};
  auto result = run(77, "show", RecordedIdentity{1'700'000'000, std::nullopt}, 100);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->method, TerminateMethod::NotFound);
  EXPECT_EQ(script.kills, 0);
  EXPECT_EQ(script.close_requests, 0);
}

TEST_F(TerminateOrder, AnUnreadableIdentityOfALiveProcessIsAnError) {
  // present() keeps answering true, so the failed reads cannot be put down to the process ending,
  // and the run must report them.
  script.identity_readable = false;
  auto result = run(77, "show", RecordedIdentity{1'700'000'000, std::nullopt}, 100);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "could not read the identity of process 77: No such file or directory (errno 2)");
  EXPECT_EQ(script.kills, 0);
}

TEST_F(TerminateOrder, ComparesTheRecordedPathInItsComparisonForm) {
  // Quotes, blanks and letter case differ, yet both sides normalise to the same text.
  auto same = run(77, "show", RecordedIdentity{1'700'000'000, std::string(" \"/OPT/show/SHOW\" ")}, 0);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->method, TerminateMethod::Terminated);

  // Name and start time still match here, so the recorded path alone causes the refusal. Kills are
  // not checked because the first run already left one.
  auto other = run(77, "show", RecordedIdentity{1'700'000'000, std::string("/opt/other/show")}, 0);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(),
            "pid 77 is no longer the process the service recorded \u2014 refusing to terminate it");
}

struct GraceCase {
  std::uint64_t given;
  std::uint64_t waited;
};

class GraceCap : public TerminateOrder, public ::testing::WithParamInterface<GraceCase> {};

TEST_P(GraceCap, HoldsTheGraceToTheLongestFiniteWait) {
  // A window is needed for a grace wait to take place. Exiting within it keeps the kill wait out,
  // so waits[0] is the grace.
  script.windows = {11};
  script.exits_in_grace = true;
  auto result = run(77, "show", std::nullopt, GetParam().given);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(script.waits.size(), 1u);
  EXPECT_EQ(static_cast<std::uint64_t>(script.waits[0].count()), GetParam().waited);
}

// 4'294'967'295, the largest 32-bit value, is held to one less, and so is UINT64_MAX. Smaller
// values pass unchanged, zero included.
INSTANTIATE_TEST_SUITE_P(Table, GraceCap,
                         ::testing::Values(GraceCase{0, 0}, GraceCase{5'000, 5'000},
                                           GraceCase{4'294'967'294, 4'294'967'294},
                                           GraceCase{4'294'967'295, 4'294'967'294},
                                           GraceCase{UINT64_MAX, 4'294'967'294}));

TEST_F(TerminateOrder, AProcessGoneJustAfterTheGraceClosedItself) {
  // exits_in_grace stays false, so the grace wait itself reports no exit and the second present()
  // call settles it. request_close returns false for both windows, yet windowsClosed is 2: it
  // counts requests made, not requests that worked.
  script.windows = {11, 12};
  script.presence = {true, false};  // alive through the checks, gone after the grace
  auto result = run(77, "show", std::nullopt, 10);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->method, TerminateMethod::WmClose);
  EXPECT_EQ(result->windowsClosed, 2u);
  EXPECT_EQ(script.close_requests, 2);
  EXPECT_EQ(script.kills, 0);
}

TEST_F(TerminateOrder, AProcessReapedBeforeTheKillLandsIsASuccess) {
  // The kill finds nothing left to stop, but the method is still Terminated, not NotFound, since
  // the run had already passed its checks and got as far as killing.
  script.kill_outcome = platform::KillOutcome::AlreadyGone;
  auto result = run(77, "show", std::nullopt, 10);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->method, TerminateMethod::Terminated);
  EXPECT_EQ(result->imagePath, "/opt/show/show");
}

TEST_F(TerminateOrder, ReportsAFailedKill) {
  script.kill_error = "Operation not permitted (errno 1)";
  auto result = run(77, "show", std::nullopt, 10);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "could not terminate process 77: Operation not permitted (errno 1)");
}

TEST_F(TerminateOrder, ReportsAProcessThatOutlivesItsKill) {
  script.exits_after_kill = false;
  auto result = run(77, "show", std::nullopt, 10);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "process 77 did not exit within 3s of being terminated");
  ASSERT_EQ(script.waits.size(), 1u);  // no windows: no grace wait, only the kill wait
  EXPECT_EQ(script.waits[0], kKillWait);
}

// ---- start times with the system's tick --------------------------------

struct StartTimeCase {
  // Also used as the test name suffix, so it must be unique and made of letters and digits.
  const char* name;
  double tick;
  double offset;  // seconds added to the process's start time
  bool accepted;
};

void PrintTo(const StartTimeCase& c, std::ostream* os) { *os << c.name; }

class StartTimeTolerance : public TerminateOrder,
                           public ::testing::WithParamInterface<StartTimeCase> {};

TEST_P(StartTimeTolerance, AcceptsOnlyARecordWithinOneTick) {
  script.tick = GetParam().tick;
  // Doubles of this size lie about 2.4e-7 apart. Adding 0.01 moves the record by 41943 such steps,
  // a hair under one tick, and adding 1e-6 moves it by 4 steps, so even the microsecond row is a
  // real difference.
  script.start_time = 1'798'288'242.67;
  auto result =
      run(77, "show", RecordedIdentity{script.start_time + GetParam().offset, std::nullopt}, 0);
  if (GetParam().accepted) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(script.kills, 1);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "pid 77 is no longer the process the service recorded \u2014 refusing to terminate it");
    EXPECT_EQ(script.kills, 0);
  }
}

// The limit is inclusive in both directions: one tick off is accepted, one and a half is refused.
// WholeSecondsOnly takes away the .67, so a record cut to full seconds does not pass.
INSTANTIATE_TEST_SUITE_P(
    Table, StartTimeTolerance,
    ::testing::Values(StartTimeCase{"Same", 0.01, 0, true},
                      StartTimeCase{"HalfATickLater", 0.01, 0.005, true},
                      StartTimeCase{"OneTickLater", 0.01, 0.01, true},
                      StartTimeCase{"OneTickEarlier", 0.01, -0.01, true},
                      StartTimeCase{"TwoTicksLater", 0.01, 0.02, false},
                      StartTimeCase{"OneAndAHalfTicksEarlier", 0.01, -0.015, false},
                      StartTimeCase{"HalfASecondLater", 0.01, 0.5, false},
                      StartTimeCase{"WholeSecondsOnly", 0.01, -0.67, false},
                      // Where the system keeps start times exactly, so are they compared.
                      StartTimeCase{"ExactSystemSame", 0, 0, true},
                      StartTimeCase{"ExactSystemOneMicrosecond", 0, 1e-6, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- what the process runs -----------------------------------------------

TEST_F(TerminateOrder, AReplacedExecutableIsComparedWithoutTheSystemsMark) {
  // The marked path is what the answer and the refusal text show; the unmarked one is what both
  // the expected and the recorded path are compared with.
  script.image = "/opt/show/show (deleted)";
  script.executable = "/opt/show/show";
  auto result = run(77, "/opt/show/show", RecordedIdentity{1'700'000'000, "/opt/show/show"}, 0);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->method, TerminateMethod::Terminated);
  EXPECT_EQ(result->imagePath, "/opt/show/show (deleted)");

  auto other = run(77, "/opt/other/show", std::nullopt, 0);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "pid 77 is running /opt/show/show (deleted), not /opt/other/show \u2014 "
                           "refusing to terminate it");
}

struct ScriptCase {
  const char* name;
  std::optional<std::string> script;
  const char* expected;
  // Whether the run is given a recorded identity, which then matches the process in start time and
  // path.
  bool recorded;
  bool accepted;
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class ScriptMatch : public TerminateOrder, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptMatch, CountsOnlyForAProvedInstance) {
  const auto& c = GetParam();
  script.image = "/usr/bin/python3.11";
  script.script = c.script;
  std::optional<RecordedIdentity> recorded;
  if (c.recorded) recorded = RecordedIdentity{script.start_time, std::string("/usr/bin/python3.11")};
  auto result = run(77, c.expected, recorded, 0);
  if (c.accepted) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->imagePath, "/usr/bin/python3.11");
  } else {
    ASSERT_FALSE(result);
    // The refusal names the interpreter's image, not the script, even where a script was found.
    EXPECT_EQ(result.error(), fmt::format("pid 77 is running /usr/bin/python3.11, not {} \u2014 "
                                          "refusing to terminate it",
                                          c.expected));
    EXPECT_EQ(script.kills, 0);
  }
}

// The script is an extra way to match, not a replacement, so python3.11 still passes.
// NoRecordedIdentity has the same script and expected name as ByName and differs just in lacking
// the record, which is enough to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptMatch,
    ::testing::Values(
        ScriptCase{"ByPath", "/opt/show/run.py", "/opt/show/run.py", true, true},
        ScriptCase{"ByName", "/opt/show/run.py", "run.py", true, true},
        ScriptCase{"TheInterpreterStillMatches", "/opt/show/run.py", "python3.11", true, true},
        ScriptCase{"AnotherScript", "/opt/show/other.py", "/opt/show/run.py", true, false},
        ScriptCase{"AnotherFolder", "/opt/old/run.py", "/opt/show/run.py", true, false},
        ScriptCase{"NoScript", std::nullopt, "run.py", true, false},
        // Without a proved start time the command line is the process's word alone.
        ScriptCase{"NoRecordedIdentity", "/opt/show/run.py", "run.py", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::desktop

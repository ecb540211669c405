/*
 * Checks the way from the status file on disk to the tray's texts: how a read is classified, what
 * lines and tone follow from it, and how text is cut to length. Tests that touch files share a
 * temporary data folder and a manual clock, so ages are exact and nothing waits. The line tests
 * build StatusRead values directly and need no file. Most checks are tables whose label becomes
 * the test's name. The age tests also hold describe_status_file to the same limit as
 * read_status_file, so the two must change together.
 */
#include "tray/status.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tray/service_ctl.h"
#include "zorvane/testing/files.h"
#include "zorvane/testing/log_capture.h"

namespace zorvane::desktop {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

// A data folder with tmp/ and agent/, and a clock that reads a chosen age of
// the status file.
class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "tmp");
    std::filesystem::create_directories(dir_.path() / "agent");
  }
  std::filesystem::path status_path() const { return dir_.path() / "tmp/service_status.json"; }

  // Writes the status file stamped at a fixed instant and sets the clock to
  // that instant plus `age` (negative: the stamp lies in the future).
  void write_status(std::string_view text, std::chrono::nanoseconds age = 0ns) {
    write_file(status_path(), text);
    // Must follow the write, which sets a modification time of its own.
    stamp(status_path(), age);
  }
  // The file always gets the same time and only the clock moves, so an age is exact to the clock's
  // resolution. A failed assertion leaves just this function, not the calling test.
  void stamp(const std::filesystem::path& path, std::chrono::nanoseconds age) {
    const timespec times[2] = {{kStampSecs, 0}, {kStampSecs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // The system clock may tick more coarsely than nanoseconds, hence the explicit cast.
    clock_.set(Clock::SystemTime(std::chrono::seconds(kStampSecs)) +
               std::chrono::duration_cast<Clock::SystemTime::duration>(age));
  }

  // Seconds since the epoch, with zero nanoseconds beside it in the stamp, so file systems that
  // keep only whole seconds store it exactly.
  static constexpr time_t kStampSecs = 1'800'000'000;
  TempDir dir_;
  ManualClock clock_;
};

// --- the status file's age, as the tray and the service query see it ---

struct AgeCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique within its table.
  const char* label;
  std::chrono::nanoseconds age;
  bool stale;
  // Whole seconds, rounded down; a time in the future gives 0.
  std::uint64_t age_secs;
};

class StatusFileAge : public DataFolder, public ::testing::WithParamInterface<AgeCase> {};

TEST_P(StatusFileAge, StaleOnlyPastTwoMinutes) {
  const auto& c = GetParam();
  write_status(R"({"service": {"running": true}})", c.age);
  const StatusRead read = read_status_file(dir_.path(), clock_);
  EXPECT_EQ(read.kind, c.stale ? StatusRead::Kind::Stale : StatusRead::Kind::Parsed);
  const StatusFileInfo info = describe_status_file(dir_.path(), clock_);
  // The outer parentheses are needed: the macro would otherwise split its arguments at the commas
  // inside the braces.
  EXPECT_EQ(info, (StatusFileInfo{true, c.age_secs, c.stale}));
}

// The rows around the limit show that staleness is judged on the full duration and not on the
// rounded seconds: 120 s and 120.001 s both report an age of 120, but only the second is stale. A
// stamp an hour ahead counts as fresh.
INSTANTIATE_TEST_SUITE_P(
    Ages, StatusFileAge,
    ::testing::Values(AgeCase{"fresh", 5s, false, 5}, AgeCase{"just_under", 119'900ms, false, 119},
                      AgeCase{"exactly_120s", 120s, false, 120},
                      AgeCase{"one_ms_more", 120'001ms, true, 120},
                      AgeCase{"half_second_more", 120'500ms, true, 120},
                      AgeCase{"in_the_future", -3600s, false, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// The two views differ in words but agree in effect: a missing file has a kind of its own in one,
// and is "stale" with no age in the other.
TEST_F(DataFolder, NoStatusFileIsMissingAndStale) {
  EXPECT_EQ(read_status_file(dir_.path(), clock_).kind, StatusRead::Kind::Missing);
  const StatusFileInfo info = describe_status_file(dir_.path(), clock_);
  EXPECT_EQ(info, (StatusFileInfo{false, std::nullopt, true}));
  // Compares the exact text, so the key names, their order and the null for an absent age are all
  // fixed here.
  EXPECT_EQ(to_json(info).dump(), R"({"exists":false,"ageSecs":null,"stale":true})");
  EXPECT_EQ(to_json(StatusFileInfo{true, 7, false}).dump(),
            R"({"exists":true,"ageSecs":7,"stale":false})");
}

struct TornCase {
  const char* label;
  std::string text;
  bool logged;  // a parse failure is a torn read; a read failure is not
};

class TornStatusFile : public DataFolder, public ::testing::WithParamInterface<TornCase> {};

TEST_P(TornStatusFile, IsUnreadable) {
  // Has to be in place before the read, whose log line it collects.
  testing::CapturedLog log;
  write_status(GetParam().text);
  EXPECT_EQ(read_status_file(dir_.path(), clock_).kind, StatusRead::Kind::Unreadable);
  bool torn = false;
  for (const auto& line : log.lines()) {
    // Compared only up to the colon; what follows is the parser's own wording.
    torn = torn || line.rfind("DEBUG [zorvane_desktop_lib::tray] torn read of " +
                                  status_path().string() + ": ",
                              0) == 0;
  }
  EXPECT_EQ(torn, GetParam().logged);
}

// An empty file is fresh and valid UTF-8, so it gets as far as the parser and is logged as torn.
// The bytes that are not UTF-8 are turned away earlier, without a log line. The nested arrays are
// well-formed JSON and are refused only for their depth.
INSTANTIATE_TEST_SUITE_P(
    Texts, TornStatusFile,
    ::testing::Values(TornCase{"empty", "", true}, TornCase{"half", R"({"firebase": {"conn)", true},
                      TornCase{"not_utf8", "{\"a\": \"\xff\xfe\"}", false},
                      TornCase{"deeply_nested", std::string(100000, '[') + std::string(100000, ']'),
                               true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(DataFolder, APlantedPipeLinkOrFolderNeverHangsOrEscapes) {
  TempDir outside;
  // The target would parse if it were reached, so Missing below shows that a link leading out of
  // the data folder is not followed.
  write_file(outside.path() / "service_status.json", R"({"service": {"running": true}})");
  std::filesystem::create_symlink(outside.path() / "service_status.json", status_path());
  EXPECT_EQ(read_status_file(dir_.path(), clock_).kind, StatusRead::Kind::Missing);
  EXPECT_FALSE(describe_status_file(dir_.path(), clock_).exists);

  std::filesystem::remove(status_path());
  // Opening a pipe for reading normally blocks until a writer comes, and there is none here; a
  // blocking read would hang the test.
  ASSERT_EQ(::mkfifo(status_path().c_str(), 0600), 0);
  // The pipe and the folder carry real creation times, so the clock has to show real time for them
  // to be fresh; otherwise the age check could answer before the read is tried.
  clock_.set(std::chrono::system_clock::now());
  EXPECT_EQ(read_status_file(dir_.path(), clock_).kind, StatusRead::Kind::Unreadable);

  std::filesystem::remove(status_path());
  std::filesystem::create_directory(status_path());
  // A folder has metadata, so it is not Missing; it fails only when its content is read.
  EXPECT_EQ(read_status_file(dir_.path(), clock_).kind, StatusRead::Kind::Unreadable);
}

TEST_F(DataFolder, ALinkInsideTheFolderIsFollowed) {
  write_file(dir_.path() / "tmp/real.json", R"([1])");
  // The relative target is resolved from the link's own folder, tmp/, and so stays inside the data
  // folder.
  std::filesystem::create_symlink("real.json", status_path());
  clock_.set(std::chrono::system_clock::now());
  const StatusRead read = read_status_file(dir_.path(), clock_);
  ASSERT_EQ(read.kind, StatusRead::Kind::Parsed);
  EXPECT_EQ(read.value, nlohmann::ordered_json::parse("[1]"));
}

TEST_F(DataFolder, TheDocumentKeepsItsKeyOrder) {
  write_status(R"({"zeta": 1, "alpha": 2})");
  const StatusRead read = read_status_file(dir_.path(), clock_);
  ASSERT_EQ(read.kind, StatusRead::Kind::Parsed);
  // The plain json type would sort the keys and put "alpha" first.
  EXPECT_EQ(read.value.dump(), R"({"zeta":1,"alpha":2})");
}

// --- the agent version ---

struct VersionCase {
  const char* label;
  std::optional<std::string> file;
  std::string shown;
};

class AgentVersion : public DataFolder, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(AgentVersion, IsTrimmedOrFallsBack) {
  // The "missing" row writes nothing, so the read finds no file at all.
  if (GetParam().file) write_file(dir_.path() / "agent/VERSION", *GetParam().file);
  EXPECT_EQ(read_agent_version(dir_.path()), GetParam().shown);
}

// The fallback is spelled out as "4.2.16" and not taken from kProgramVersion, so a new program
// version has to be entered here too.
INSTANTIATE_TEST_SUITE_P(
    Files, AgentVersion,
    ::testing::Values(VersionCase{"padded", std::string(" \t5.0.1 \r\n\n"), "5.0.1"},
                      VersionCase{"empty", std::string(""), "4.2.16"},
                      VersionCase{"blank", std::string(" \r\n"), "4.2.16"},
                      VersionCase{"not_utf8", std::string("5\xff"), "4.2.16"},
                      VersionCase{"missing", std::nullopt, "4.2.16"}),
    [](const auto& info) { return std::string(info.param.label); });

// --- the lines ---

struct LinesCase {
  const char* label;
  StatusRead read;
  // The service manager's answer, apart from the document's own service.running; the rows combine
  // the two differently.
  bool running;
  std::string service;
  std::string status;
  // nullopt demands that there is no health line at all.
  std::optional<std::string> health;
  TrayTone tone;
};

// Parsing throws on malformed text, so a typing error in a row cannot pass for an unreadable file.
StatusRead doc(const char* text) { return StatusRead::parsed(nlohmann::ordered_json::parse(text)); }

const std::string k41 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO";  // 41 characters
// Made from k41 at start-up, so it has to stay below it in this file.
const std::string k40 = k41.substr(0, 40);
const std::string k70 = std::string(70, 'm');

// The name goes into the JSON as it is, so it must not hold quotes or backslashes. Doubled braces
// are fmt's way to write one brace, and a bool prints as true or false, which is valid JSON.
std::string site_doc(const std::string& name, bool connected) {
  return fmt::format(R"({{"firebase": {{"connected": {}, "enabled": true, "site_id": "s1",
                      "site_name": "{}"}}, "service": {{"running": true}}}})",
                     connected, name);
}

class LinesFromStatus : public ::testing::TestWithParam<LinesCase> {};

TEST_P(LinesFromStatus, FollowTheTable) {
  const auto& c = GetParam();
  const TrayLines lines = tray_lines_from_status(c.read, c.running);
  EXPECT_EQ(lines.service_line, c.service);
  EXPECT_EQ(lines.status_line, c.status);
  EXPECT_EQ(lines.health_line, c.health);
  EXPECT_EQ(lines.tone, c.tone);
  // The function leaves the kivra and start-on-login fields at their defaults.
  EXPECT_FALSE(lines.kivra_line);
  EXPECT_FALSE(lines.start_on_login);
}

// The file's own "running" matters only once the manager has said yes: in "file_says_not_running"
// the service line turns to stopped and the tone to Problem, though the site is still shown as
// connected. Wrong types count as absent, so the string "true" for "enabled" gives disabled, and
// an array in place of the object gives stopped and disabled. A name of 40 characters is shown
// whole, while one of 41 keeps 37 and gets "...".
INSTANTIATE_TEST_SUITE_P(
    Rows, LinesFromStatus,
    ::testing::Values(
        LinesCase{"manager_says_stopped", doc(R"({"service": {"running": true}})"), false,
                  "service: stopped", "status: unknown", std::nullopt, TrayTone::Problem},
        LinesCase{"stale", StatusRead::stale(), true, "service: running", "status: not responding",
                  std::nullopt, TrayTone::Problem},
        LinesCase{"missing", StatusRead::missing(), true, "service: running", "status: starting",
                  std::nullopt, TrayTone::Waiting},
        LinesCase{"unreadable", StatusRead::unreadable(), true, "service: running",
                  "status: starting", std::nullopt, TrayTone::Waiting},
        LinesCase{"online", doc(site_doc("Gallery", true).c_str()), true, "service: running",
                  "status: connected to Gallery", std::nullopt, TrayTone::Online},
        LinesCase{"health_capital_ok_is_a_problem",
                  doc(R"({"health": {"status": "Ok"}, "service": {"running": true}})"), true,
                  "service: error", "status: ok", std::string("  Ok"), TrayTone::Problem},
        LinesCase{"health_ok", doc(R"({"health": {"status": "ok"}, "service": {"running": true}})"),
                  true, "service: running", "status: disabled", std::nullopt, TrayTone::Problem},
        LinesCase{"health_unknown", doc(R"({"health": {"status": "unknown"}})"), true,
                  "service: stopped", "status: disabled", std::nullopt, TrayTone::Problem},
        LinesCase{"connected_hides_health",
                  doc(R"({"health": {"status": "fatal_error"}, "firebase": {"connected": true}})"),
                  true, "service: stopped", "status: disabled", std::nullopt, TrayTone::Problem},
        LinesCase{"code_in_capitals_no_message",
                  doc(R"({"health": {"status": "bad", "error_code": "AUTH_ERROR"}})"), true,
                  "service: error", "status: auth_error", std::string("  AUTH_ERROR"),
                  TrayTone::Problem},
        LinesCase{"unicode_code_lowered",
                  doc(R"({"health": {"status": "x", "error_code": "ÉCHEC", "error_message": "m"}})"),
                  true, "service: error", "status: échec", std::string("  m"), TrayTone::Problem},
        LinesCase{"long_message",
                  doc(fmt::format(R"({{"health": {{"status": "e", "error_message": "{}"}}}})", k70)
                          .c_str()),
                  true, "service: error", "status: e", "  " + std::string(57, 'm') + "...",
                  TrayTone::Problem},
        LinesCase{"disconnected_by_site_id",
                  doc(R"({"firebase": {"connected": false, "enabled": true, "site_id": "s-9",
                          "site_name": ""}, "service": {"running": true}})"),
                  true, "service: running", "status: disconnected from s-9", std::nullopt,
                  TrayTone::Waiting},
        LinesCase{"name_without_id_is_disabled",
                  doc(R"({"firebase": {"enabled": true, "site_name": "Hall", "connected": true},
                          "service": {"running": true}})"),
                  true, "service: running", "status: disabled", std::nullopt, TrayTone::Problem},
        LinesCase{"not_enabled",
                  doc(R"({"firebase": {"enabled": "true", "site_id": "s", "connected": true},
                          "service": {"running": true}})"),
                  true, "service: running", "status: disabled", std::nullopt, TrayTone::Problem},
        LinesCase{"file_says_not_running",
                  doc(R"({"firebase": {"connected": true, "enabled": true, "site_id": "s"},
                          "service": {"running": false}})"),
                  true, "service: stopped", "status: connected to s", std::nullopt,
                  TrayTone::Problem},
        LinesCase{"array", doc("[1, 2]"), true, "service: stopped", "status: disabled",
                  std::nullopt, TrayTone::Problem},
        LinesCase{"sections_of_wrong_type",
                  doc(R"({"firebase": [true], "health": "bad", "service": 1})"), true,
                  "service: stopped", "status: disabled", std::nullopt, TrayTone::Problem},
        LinesCase{"site_name_40", doc(site_doc(k40, true).c_str()), true, "service: running",
                  "status: connected to " + k40, std::nullopt, TrayTone::Online},
        LinesCase{"site_name_41", doc(site_doc(k41, true).c_str()), true, "service: running",
                  "status: connected to " + k41.substr(0, 37) + "...", std::nullopt,
                  TrayTone::Online}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PlaceholderLines, WaitWhileChecking) {
  const TrayLines lines = placeholder_tray_lines();
  EXPECT_EQ(lines.service_line, "service: checking...");
  EXPECT_EQ(lines.status_line, "status: checking...");
  EXPECT_FALSE(lines.health_line);
  EXPECT_EQ(lines.tone, TrayTone::Waiting);
}

// --- truncation and the tooltip ---

struct TruncateCase {
  const char* label;
  std::string text;
  std::size_t limit;
  std::string expected;
};

class TruncateChars : public ::testing::TestWithParam<TruncateCase> {};

TEST_P(TruncateChars, CountsCharactersNotBytes) {
  EXPECT_EQ(truncate_chars(GetParam().text, GetParam().limit), GetParam().expected);
}

// With limit 5, six characters are cut to two plus "...", whether each takes one, two or four
// bytes. A limit below 3 leaves room only for dots, as many as the limit.
INSTANTIATE_TEST_SUITE_P(
    Texts, TruncateChars,
    ::testing::Values(TruncateCase{"fits", "abcde", 5, "abcde"},
                      TruncateCase{"one_over", "abcdef", 5, "ab..."},
                      TruncateCase{"multibyte_fits", "ééééé", 5, "ééééé"},
                      TruncateCase{"multibyte_over", "éééééé", 5, "éé..."},
                      TruncateCase{"outside_bmp", "😀😀😀😀😀😀", 5, "😀😀..."},
                      TruncateCase{"empty", "", 3, ""}, TruncateCase{"tiny_limit", "abcdef", 2, ".."}),
    [](const auto& info) { return std::string(info.param.label); });

TrayLines tooltip_lines(std::string service, std::string status,
                        std::optional<std::string> kivra = std::nullopt) {
  TrayLines lines = placeholder_tray_lines();
  lines.service_line = std::move(service);
  lines.status_line = std::move(status);
  lines.kivra_line = std::move(kivra);
  // Set in every tooltip test, so a health line slipping into the tooltip would break the exact
  // comparisons.
  lines.health_line = "  never shown";
  return lines;
}

// The first line "zorvane 1.0 · host" is 18 units; two breaks follow it.
constexpr std::size_t kHeader = 18;

TEST(TrayTooltip, JoinsItsLinesWithoutTheHealthLine) {
  EXPECT_EQ(tray_tooltip_from("1.0", "host", tooltip_lines("service: running", "status: x")),
            "zorvane 1.0 \u00b7 host\nservice: running\nstatus: x");
  EXPECT_EQ(tray_tooltip_from("1.0", "host", tooltip_lines("a", "b", "kivra: 1 viewer")),
            "zorvane 1.0 \u00b7 host\na\nb\nkivra: 1 viewer");
}

TEST(TrayTooltip, At127UnitsItStaysAndAt128TheLongestLineLosesOneUnit) {
  // 127 - 18 - 2 = 107 units; "service: running" takes 16, which leaves 91 for the status line.
  const std::size_t room = 127 - kHeader - 2;  // units for the two lines
  const std::string service = "service: running";
  const std::string fitting(room - service.size(), 's');
  EXPECT_EQ(utf16_units(tray_tooltip_from("1.0", "host", tooltip_lines(service, fitting))), 127u);
  EXPECT_EQ(tray_tooltip_from("1.0", "host", tooltip_lines(service, fitting)),
            "zorvane 1.0 \u00b7 host\n" + service + "\n" + fitting);

  const std::string over = fitting + "t";  // 128 in all
  const std::string shown = tray_tooltip_from("1.0", "host", tooltip_lines(service, over));
  // The status line has 92 units: 90 are kept and the ellipsis makes 91, so two letters go to save
  // one unit.
  EXPECT_EQ(shown, "zorvane 1.0 \u00b7 host\n" + service + "\n" + over.substr(0, over.size() - 2) +
                       "\u2026");
  EXPECT_EQ(utf16_units(shown), 127u);
}

TEST(TrayTooltip, OfTwoLongestLinesTheLaterOneShortensFirst) {
  const std::string a(60, 'a');
  const std::string b(60, 'b');  // 18 + 60 + 60 + 2 = 140
  // 13 units have to go, one per pass. The later line wins each tie, so b loses 7 and a loses 6,
  // ending at 53 and 54 units with their ellipses: 18 + 54 + 53 + 2 = 127.
  const std::string shown = tray_tooltip_from("1.0", "host", tooltip_lines(a, b));
  EXPECT_EQ(utf16_units(shown), 127u);
  // b shortens first to 59 ("…" included), then a and b take turns.
  EXPECT_EQ(shown, "zorvane 1.0 \u00b7 host\n" + std::string(53, 'a') + "\u2026\n" +
                       std::string(52, 'b') + "\u2026");
}

TEST(TrayTooltip, CharactersOutsideTheBasicPlaneCountTwoAndAreNeverSplit) {
  std::string status = "status: connected to ";
  for (int i = 0; i < 45; ++i) status += "😀";  // 21 + 90 units
  const std::string shown =
      tray_tooltip_from("1.0", "host", tooltip_lines("service: running", status));
  // Not an exact 127: once the ellipsis is there, each pass drops a whole emoji of two units, so
  // the total goes from 128 straight to 126.
  EXPECT_LE(utf16_units(shown), 127u);
  // Fails if a cut had fallen between the bytes of an emoji.
  EXPECT_TRUE(g_utf8_validate(shown.c_str(), static_cast<gssize>(shown.size()), nullptr));
  // 18 + 1 + 16 + 1 leaves 91 units: 21 + 34 * 2 + "…" = 90, since one more
  // emoji would need 92.
  std::string expected = "status: connected to ";
  for (int i = 0; i < 34; ++i) expected += "😀";
  EXPECT_EQ(shown, "zorvane 1.0 \u00b7 host\nservice: running\n" + expected + "\u2026");
}

TEST_F(DataFolder, TheTooltipNamesTheAgentVersion) {
  write_file(dir_.path() / "agent/VERSION", "7.1.0\n");
  const std::string tip = tray_tooltip(dir_.path(), placeholder_tray_lines());
  // Only the start is compared, since the host name depends on the machine. The line feed in the
  // file must be trimmed for it to match.
  EXPECT_EQ(tip.rfind("zorvane 7.1.0 \u00b7 ", 0), 0u) << tip;
}

}  // namespace
}  // namespace zorvane::desktop

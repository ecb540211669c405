/*
 * Checks the utility commands: how a log message is cut and levelled, how the machine name and
 * launch arguments become text, which links and data-folder paths may be opened, and what the
 * permission commands answer. Rules that depend only on their input run from tables of cases. The
 * log tests write through a real RotatingFileSink in a temporary folder and read the file back.
 * The opening tests pass a RecordingOpener in place of the desktop, so they can check what would
 * have been started, in which order, and that a refused input never reached it.
 */
#include "utility_commands.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "zorvane/common/log.h"
#include "zorvane/common/log_sink.h"

namespace zorvane::desktop {
namespace {

namespace fs = std::filesystem;

// ---- log_event ------------------------------------------------------------

struct CutCase {
  // Also becomes the test's name suffix, so it must be unique in the table and hold only letters,
  // digits or underscores.
  const char* name;
  std::string text;
  // Length in bytes, not characters, of the beginning that must survive.
  std::size_t kept;
};

// GoogleTest finds this overload by argument type. It prints the short name instead of a text of
// up to 5,000 bytes.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutOnBoundary : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutOnBoundary, KeepsTheLongestWholeBeginning) {
  auto cut = cut_on_character_boundary(GetParam().text, kLogMessageLimit);
  EXPECT_EQ(cut, GetParam().text.substr(0, GetParam().kept));
}

// The multi-byte cases place one character so that the 4,096-byte limit falls inside it. With
// 4,094 letters and a three-byte character, two of its bytes would fit, yet the cut goes back to
// 4,094. In the last case 4,092 + 4 is exactly 4,096, so the character stays whole and only the
// "b" goes.
INSTANTIATE_TEST_SUITE_P(
    Table, CutOnBoundary,
    ::testing::Values(CutCase{"Short", "hello", 5},
                      CutCase{"ExactlyTheLimit", std::string(4096, 'a'), 4096},
                      CutCase{"LongAscii", std::string(5000, 'a'), 4096},
                      // "é" is two bytes at 4095-4096: the 4,096th byte is its first.
                      CutCase{"TwoByteAcrossTheLimit", std::string(4095, 'a') + "\xC3\xA9", 4095},
                      CutCase{"ThreeByteAcrossTheLimit", std::string(4094, 'a') + "\xE2\x82\xAC", 4094},
                      CutCase{"FourByteAcrossTheLimit", std::string(4093, 'a') + "\xF0\x9F\x8E\xAD", 4093},
                      CutCase{"FourByteEndingAtTheLimit",
                              std::string(4092, 'a') + "\xF0\x9F\x8E\xAD" + "b", 4096}),
    [](const auto& info) { return std::string(info.param.name); });

// The real log file of the program, in a folder of the test's own.
class LogEventFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/log-event-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    auto sink = log::RotatingFileSink::open({folder, "zorvane-desktop"});
    ASSERT_TRUE(sink) << sink.error();
    this->sink = *sink;
    log::set_sink(this->sink);
    // Info is the threshold the tests count on: a debug message must leave no line in the file.
    log::set_level(log::Level::Info);
  }
  void TearDown() override {
    // The sink was installed outside the fixture, so it is taken out before its folder is deleted;
    // otherwise later tests would go on logging into it.
    log::set_sink(nullptr);
    fs::remove_all(folder);
  }
  std::vector<std::string> lines() {
    // Flushed first, so that lines still held by the sink are in the file when it is read.
    sink->flush();
    std::ifstream in(sink->current_path());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  fs::path folder;
  std::shared_ptr<log::RotatingFileSink> sink;
};

// Only the exact lowercase words choose a level. "Error", "WARN", the empty word and unknown words
// all fall back to INFO and are still written.
TEST_F(LogEventFile, PicksTheLevelByItsExactWord) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"error", "ERROR"}, {"warn", "WARN"}, {"info", "INFO"}, {"Error", "INFO"},
      {"WARN", "INFO"},   {"Debug", "INFO"}, {"", "INFO"},    {"verbose", "INFO"}};
  for (const auto& [word, level] : cases) ASSERT_TRUE(log_event(word, "level " + word));
  // "debug" is a known word, unlike "Debug" in the table, so it is filtered at Info. The call
  // still succeeds, and the line count below shows that nothing was written.
  ASSERT_TRUE(log_event("debug", "not at info"));
  auto written = lines();
  ASSERT_EQ(written.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Only the end of a line is compared, which keeps the test independent of what the sink writes
    // before the level.
    std::string tail = "[" + cases[i].second + "][zorvane_desktop_lib::commands] [ui] level " +
                       cases[i].first;
    // Without this check a short line would make the unsigned subtraction below wrap, and substr
    // would throw instead of reporting a failure.
    ASSERT_GE(written[i].size(), tail.size());
    EXPECT_EQ(written[i].substr(written[i].size() - tail.size()), tail) << written[i];
  }
}

TEST_F(LogEventFile, CutsALongMessageBeforeASplitCharacter) {
  // The two-byte character takes bytes 4,096 and 4,097, so it is dropped together with "tail" and
  // 4,095 letters remain. The "[ui] " prefix does not count towards the limit.
  ASSERT_TRUE(log_event("info", std::string(4095, 'x') + "\xC3\xA9tail"));
  auto written = lines();
  ASSERT_EQ(written.size(), 1u);
  std::string tail = "[ui] " + std::string(4095, 'x');
  EXPECT_EQ(written[0].substr(written[0].size() - tail.size()), tail);
}

// ---- hostname -------------------------------------------------------------

struct HostCase {
  // No value means the system gave no name, which is treated like a name that is blank after
  // trimming: the next source is tried.
  std::optional<std::string> system;
  std::optional<std::string> computername;
  std::string expected;
};

class HostName : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostName, FallsBackInOrder) {
  EXPECT_EQ(machine_hostname_from(GetParam().system, GetParam().computername), GetParam().expected);
}

// The system's name wins even when both are given, then the computer name, then "unknown". Each is
// trimmed before it is judged empty, and a byte that is not valid UTF-8 becomes U+FFFD instead of
// discarding the name.
INSTANTIATE_TEST_SUITE_P(
    Table, HostName,
    ::testing::Values(HostCase{std::string(" show-pc\n"), std::string("OTHER"), "show-pc"},
                      HostCase{std::string(""), std::string("  SHOW-PC "), "SHOW-PC"},
                      HostCase{std::string(" \t"), std::string("SHOW-PC"), "SHOW-PC"},
                      HostCase{std::nullopt, std::string("SHOW-PC"), "SHOW-PC"},
                      HostCase{std::nullopt, std::string(" "), "unknown"},
                      HostCase{std::nullopt, std::nullopt, "unknown"},
                      HostCase{std::string("b\xFFn"), std::nullopt, "b\uFFFDn"}));

// Can share its name with the fixture above, because the table's tests are registered under
// "Table/HostName".
TEST(HostName, IsTheNameTheSystemReports) {
  char name[256] = {};
  // One byte less than the zeroed buffer is offered, so the name is terminated even if it had to
  // be cut.
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  ASSERT_NE(name[0], '\0');
  EXPECT_EQ(hostname().value(), std::string(name));
}

// ---- launch_args ----------------------------------------------------------

TEST(LaunchArgs, AnswersEveryArgumentInOrderAsText) {
  // The program's own path stays in the answer as its first entry. The lone 0xC0 byte cannot begin
  // a valid UTF-8 character, so it is replaced while the rest of the argument is kept.
  auto args = launch_args({"/usr/bin/zorvane-desktop", "--tray", "--server=dev", "bad\xC0"});
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (std::vector<std::string>{"/usr/bin/zorvane-desktop", "--tray", "--server=dev",
                                             "bad\uFFFD"}));
}

// ---- links ----------------------------------------------------------------

struct LinkCase {
  std::string input;
  std::string answer;  // the link, or the error
  bool ok;
};

// The quotes make leading and trailing spaces visible in a failure message.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class WebLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(WebLink, AcceptsOnlyCleanWebLinks) {
  auto result = check_web_link(GetParam().input);
  // Settled before the text is compared, so that a link accepted by mistake cannot pass as an
  // error message. The failure output shows whichever side the result holds.
  ASSERT_EQ(result.ok(), GetParam().ok) << (result ? *result : result.error());
  EXPECT_EQ(result ? *result : result.error(), GetParam().answer);
}

// Unlike the non-web refusal, this message does not repeat the link.
const std::string kControl = "refusing to open a link containing control characters";

// The scheme matches in any letter case but the link keeps its spelling, and "://" is required, so
// "https:/host" is refused. Outer whitespace, U+3000 included, is trimmed before the control
// check: a trailing newline passes, an inner one does not. The bytes C2 85 and C2 9F are the
// control characters U+0085 and U+009F, while C3 A9 is a plain letter. Literals such as "\x7F" "b"
// are split because the hex escape would otherwise swallow the "b".
INSTANTIATE_TEST_SUITE_P(
    Table, WebLink,
    ::testing::Values(
        LinkCase{"https://zorvane.example/docs", "https://zorvane.example/docs", true},
        LinkCase{"  HTTPS://Zorvane.Example/Docs \n", "HTTPS://Zorvane.Example/Docs", true},
        LinkCase{"\u3000http://host/x", "http://host/x", true},
        LinkCase{"file:///etc/passwd", "refusing to open a non-web link: file:///etc/passwd", false},
        LinkCase{"mailto:a@b.c", "refusing to open a non-web link: mailto:a@b.c", false},
        LinkCase{"", "refusing to open a non-web link: ", false},
        LinkCase{"https:/host", "refusing to open a non-web link: https:/host", false},
        LinkCase{"javascript:alert(1)", "refusing to open a non-web link: javascript:alert(1)", false},
        LinkCase{"https://host/a\tb", kControl, false},
        LinkCase{"https://host/a\nb", kControl, false},
        LinkCase{"https://host/a\x7F" "b", kControl, false},
        LinkCase{"https://host/a\xC2\x85" "b", kControl, false},
        LinkCase{"https://host/a\xC2\x9F" "b", kControl, false},
        LinkCase{"https://host/caf\xC3\xA9", "https://host/caf\xC3\xA9", true}));

// Records what would have been started; the real launches are in the
// integration test.
struct RecordingOpener final : platform::Opener {
  // One list for all three kinds of call, each entry prefixed with its kind, so a test can check
  // the order between them.
  std::vector<std::string> opened;
  // An empty failure means the call succeeds. One that is set is returned on every call of its
  // kind until the test changes it.
  std::optional<platform::OpenFailure> path_failure;
  std::optional<platform::OpenFailure> editor_failure;
  std::optional<platform::OpenFailure> uri_failure;

  std::optional<platform::OpenFailure> open_uri(const std::string& uri) override {
    opened.push_back("uri " + uri);
    return uri_failure;
  }
  std::optional<platform::OpenFailure> open_path(const std::string& path) override {
    opened.push_back("path " + path);
    return path_failure;
  }
  std::optional<platform::OpenFailure> open_in_text_editor(const std::string& path) override {
    opened.push_back("editor " + path);
    return editor_failure;
  }
};

// The opener receives the trimmed link, not the raw input. The file link is refused before the
// opener is asked, so a single entry remains.
TEST(OpenExternalUrl, OpensOnlyACheckedLink) {
  RecordingOpener opener;
  ASSERT_TRUE(open_external_url(" https://zorvane.example/docs ", opener));
  auto refused = open_external_url("file:///etc/passwd", opener);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "refusing to open a non-web link: file:///etc/passwd");
  EXPECT_EQ(opener.opened, std::vector<std::string>{"uri https://zorvane.example/docs"});
}

// Here the link passes the check and the opener itself fails; its own reason ends up in the
// brackets.
TEST(OpenExternalUrl, ARefusalOfTheDesktopSaysSoInThisPlatformsWords) {
  RecordingOpener opener;
  opener.uri_failure = platform::OpenFailure{true, "no browser"};
  auto refused = open_external_url("https://zorvane.example/", opener);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the desktop could not open https://zorvane.example/ (no browser)");
}

// The flavour is an argument, so both wordings can be checked on one platform.
TEST(CouldNotOpenText, NamesTheSystemThatRefused) {
  EXPECT_EQ(could_not_open_text(paths::Flavour::Windows, "C:\\x.txt", "31"),
            "windows could not open C:\\x.txt (31)");
  EXPECT_EQ(could_not_open_text(paths::Flavour::Posix, "/x.txt", "no application"),
            "the desktop could not open /x.txt (no application)");
}

class OpenZorvanePath : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/open-path-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root / "logs");
    fs::create_directories(root / "config");
    std::ofstream(root / "config" / "config.json") << "{}";
    // The final 1 replaces a value already in the environment, so the commands work on this
    // temporary folder and not on a real data folder.
    setenv("ZORVANE_DATA_ROOT", root.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZORVANE_DATA_ROOT");
    fs::remove_all(root);
  }
  fs::path root;
  RecordingOpener opener;
};

// The input is trimmed and joined to the data folder, and the opener is given the full path.
TEST_F(OpenZorvanePath, OpensAFileOrFolderOfTheDataFolder) {
  ASSERT_TRUE(open_zorvane_path("config/config.json", opener));
  ASSERT_TRUE(open_zorvane_path(" logs ", opener));
  EXPECT_EQ(opener.opened, (std::vector<std::string>{"path " + (root / "config/config.json").string(),
                                                     "path " + (root / "logs").string()}));
}

// The path ending in "Old/x" begins with the same characters as the root but is a sibling folder,
// so comparing text prefixes alone would let it through. The last case lies inside the data folder
// but was never created by SetUp, and gets a different message.
TEST_F(OpenZorvanePath, RefusesAndStartsNothingOutsideTheDataFolder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../etc/passwd", "path must not contain '..': ../etc/passwd"},
      {"config/../../x", "path must not contain '..': config/../../x"},
      {"/etc/passwd", "path escapes the zorvane data directory: /etc/passwd"},
      {root.string() + "Old/x", "path escapes the zorvane data directory: " + root.string() + "Old/x"},
      {"  ", "path is empty"},
      {"tmp/missing.json", (root / "tmp/missing.json").string() + " does not exist"},
  };
  for (const auto& [input, message] : cases) {
    auto result = open_zorvane_path(input, opener);
    ASSERT_FALSE(result) << input;
    EXPECT_EQ(result.error(), message);
  }
  // All the cases share one opener, so this covers every refusal above.
  EXPECT_TRUE(opener.opened.empty());
}

// The editor is tried only after the normal open has failed, and its success makes the whole
// command succeed.
TEST_F(OpenZorvanePath, AFileNoApplicationTakesOpensInTheTextEditor) {
  opener.path_failure = platform::OpenFailure{true, "no application"};
  ASSERT_TRUE(open_zorvane_path("config/config.json", opener));
  const std::string file = (root / "config/config.json").string();
  EXPECT_EQ(opener.opened, (std::vector<std::string>{"path " + file, "editor " + file}));

  // With both attempts failing, the error carries the editor's reason and not the earlier "no
  // application".
  opener.editor_failure = platform::OpenFailure{true, "no text editor is installed"};
  auto failed = open_zorvane_path("config/config.json", opener);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the desktop could not open " + file + " (no text editor is installed)");
}

TEST_F(OpenZorvanePath, AFolderNoApplicationTakesIsAnErrorNotAnEditor) {
  opener.path_failure = platform::OpenFailure{true, "no file manager"};
  auto result = open_zorvane_path("logs", opener);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "the desktop could not open " + (root / "logs").string() + " (no file manager)");
  // A single entry means the editor was never tried for the folder.
  EXPECT_EQ(opener.opened.size(), 1u);
}

// ---- the permission commands ------------------------------------------------

TEST(PermissionCommands, AnswerTheirFixedValuesOnEveryCall) {
  // The second round runs after the requests of the first, so it would show a request that changed
  // a later answer.
  for (int call = 0; call < 2; ++call) {
    EXPECT_TRUE(clipboard_sharing());
    EXPECT_TRUE(accessibility_granted());
    EXPECT_TRUE(screen_recording_granted());
    const std::vector<std::pair<Status, std::string>> refusals = {
        {request_clipboard_sharing(), "clipboard sharing is a macos setting"},
        {request_accessibility(), "accessibility is a macos setting"},
        {open_screen_recording_settings(), "screen recording is a macos setting"}};
    for (const auto& [status, text] : refusals) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), text);
    }
  }
}

}  // namespace
}  // namespace zorvane::desktop

// Agent-helper runs with a stand-in helper script in a temporary data
// folder: real processes, real pipes, the events as the pages get them.
#include "agent/agent_cli.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent_testing.h"
#include "commands.h"
#include "zorvane/common/beneath.h"
#include "zorvane/testing/files.h"
#include "zorvane/testing/log_capture.h"

// posix_spawnp takes the environment as an explicit argument, so the test that starts a second
// child of its own passes this process's environment through this variable.
extern char** environ;

namespace zorvane::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::AgentInstall;
using testing::RecordingApp;

class AgentRuns : public ::testing::Test {
 protected:
  void SetUp() override { make_registry(kAgentReaderGrace); }
  // Runs also after a failed ASSERT, so a helper that would sleep for a minute is stopped even
  // when its test left early.
  void TearDown() override { stop_all_agent_runs(*registry_); }

  // Replaces the table without stopping runs of the one before it. The sink captures its own copy
  // of the events handle and not `this`, so what it does with an event does not go through the
  // fixture object.
  void make_registry(std::chrono::milliseconds grace) {
    auto events = app_.events;
    registry_ = std::make_shared<AgentRunRegistry>(
        [events](std::string_view name, const ordered_json& payload) {
          events->add(name, payload);
          return Status{};
        },
        grace);
  }

  // Answers the run's name, such as "leave-0", or the text of the refusal, and does not wait for
  // the helper. No payload (nullopt) and a JSON null payload are different inputs here, and the
  // tables below use both.
  Result<std::string> start(std::string_view mode, std::optional<ordered_json> payload = std::nullopt,
                            std::optional<std::string> server = std::nullopt) {
    return start_agent_run(*registry_, mode, payload, server);
  }

  // Starts a run and answers all its events up to and including "exit".
  std::vector<ordered_json> run_to_end(std::string_view mode = "leave",
                                       std::optional<ordered_json> payload = std::nullopt,
                                       std::optional<std::string> server = std::nullopt) {
    auto run = start(mode, std::move(payload), std::move(server));
    EXPECT_TRUE(run.ok()) << run.error();
    // The failed start is recorded with EXPECT because ASSERT cannot stand in a function that
    // returns a value. Leaving here keeps the test from waiting for the end of a run that does not
    // exist.
    if (!run) return {};
    return app_.events->wait_for_exit(*run);
  }

  // The line of the first event that comes, once it came; "" when none
  // came in time.
  std::string first_line() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (app_.events->payloads(kAgentCliEvent).empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto events = app_.events->payloads(kAgentCliEvent);
    // The fallback "" of value() covers a missing key only. An "exit" event has a null line, which
    // does not convert to a string and throws, so this suits scripts that print something before
    // they end.
    return events.empty() ? std::string() : events.front().value("line", "");
  }

  // Keeps the order of the lines within the one stream. `stream` has to be "stdout" or "stderr":
  // the line of an "exit" event is null and get<std::string>() would throw on it.
  static std::vector<std::string> lines_of(const std::vector<ordered_json>& events, const std::string& stream) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e["stream"] == stream) out.push_back(e["line"].get<std::string>());
    }
    return out;
  }
  // Answers the first "exit" event, or nullopt when the wait ended without one. It does not show
  // that there was only one; tests that care about that check the number of events too.
  static std::optional<ordered_json> exit_of(const std::vector<ordered_json>& events) {
    for (const auto& e : events) {
      if (e["stream"] == "exit") return e;
    }
    return std::nullopt;
  }
  std::vector<std::string> feedback_files() const {
    std::vector<std::string> out;
    // A start that was refused early may not have made the folder, and directory_iterator throws
    // on a path that is not there. The list holds whatever lies in the folder, planted links
    // included.
    if (!fs::exists(install_.root() / "tmp")) return out;
    for (const auto& entry : fs::directory_iterator(install_.root() / "tmp")) {
      out.push_back(entry.path().filename().string());
    }
    return out;
  }

  // Declared first and therefore destroyed last, after the fixture has let go of its run table and
  // its app.
  AgentInstall install_;
  RecordingApp app_;
  std::shared_ptr<AgentRunRegistry> registry_;
};

// --- the checks of a start, in their order, seen through the run counter ---

struct CheckCase {
  // Becomes the last part of the test's name, so it must be unique in its table and made of
  // letters, digits and underscores only, as GoogleTest requires.
  const char* label;
  std::string mode;
  std::optional<ordered_json> payload;
  std::optional<std::string> server;
  // May hold the marks {interpreter} and {script}, which the test replaces with the paths of its
  // own install, as those are known only once the fixture exists.
  std::string error;           // "" when the start goes through
  std::uint64_t numbers_used;  // run numbers the start used up
  // What the test takes away from the complete install before it starts the run. It comes last
  // with a default, so most rows can leave it out.
  enum { Installed, NoInterpreter, InterpreterIsFolder, NoScript } install = Installed;
};

class StartChecks : public AgentRuns, public ::testing::WithParamInterface<CheckCase> {};

// Each row gets a fresh fixture and so a counter at 0. The counter afterwards shows how far a
// start came: 0 means it was refused at the mode, the join payload, the interpreter or the script,
// and 1 means it got past them, whether or not a helper ran.
TEST_P(StartChecks, RefuseInOrderAndUseUpANumberOnlyPastTheScript) {
  const CheckCase& c = GetParam();
  const fs::path interpreter = agent_interpreter(install_.root());
  if (c.install == CheckCase::NoInterpreter) fs::remove(interpreter);
  // Something does exist at the path in this case, so a check for mere existence would let it
  // through. The table expects the same error as for a missing interpreter.
  if (c.install == CheckCase::InterpreterIsFolder) {
    fs::remove(interpreter);
    fs::create_directories(interpreter);
  }
  if (c.install == CheckCase::NoScript) fs::remove(configure_site_script(install_.root()));
  std::string error = c.error;
  // Braces mean repetition in the default regex grammar, so they are escaped to match the marks as
  // plain text.
  error = std::regex_replace(error, std::regex("\\{interpreter\\}"), interpreter.string());
  error = std::regex_replace(error, std::regex("\\{script\\}"), configure_site_script(install_.root()).string());

  auto run = start(c.mode, c.payload, c.server);
  if (error.empty()) {
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(*run, c.mode + "-0");
    // Lets the helper finish by itself, so that TearDown does not have to stop it halfway.
    app_.events->wait_for_exit(*run);
  } else {
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), error);
  }
  EXPECT_EQ(registry_->next_run.load(), c.numbers_used);
  // A refused start leaves no report payload behind.
  if (!error.empty()) {
    EXPECT_TRUE(feedback_files().empty());
  }
}

// An object without keys, which differs from no payload and from null: join accepts it, while
// leave refuses it. A plain ordered_json{} would be null.
const ordered_json kObject = ordered_json::object();

// Rows with two things wrong fix the order of the checks. An unknown mode together with a missing
// interpreter reports the mode, and a bad join payload also comes before the interpreter. The join
// payload is refused with the counter at 0, but the payload checks of leave and report-issue come
// after the number was taken. "report_server_writes_nothing" has a good payload and a refused
// server, which shows that the server is checked before the report is written.
INSTANTIATE_TEST_SUITE_P(
    Table, StartChecks,
    ::testing::Values(
        CheckCase{"capitalised_mode", "Join", {}, {}, "unknown agent mode: Join", 0},
        CheckCase{"capitals_mode", "JOIN", {}, {}, "unknown agent mode: JOIN", 0},
        CheckCase{"unknown_before_missing_interpreter", "sync", {}, {}, "unknown agent mode: sync", 0,
                  CheckCase::NoInterpreter},
        CheckCase{"join_array", "join", ordered_json::array(), {}, "the join mode takes only a boolean wantsQuib", 0},
        CheckCase{"join_text", "join", ordered_json("x"), {}, "the join mode takes only a boolean wantsQuib", 0},
        CheckCase{"join_number_wants", "join", ordered_json{{"wantsQuib", 1}}, {},
                  "the join mode takes only a boolean wantsQuib", 0},
        CheckCase{"join_extra_key", "join", ordered_json{{"wantsQuib", true}, {"x", 1}}, {},
                  "the join mode takes only a boolean wantsQuib", 0},
        CheckCase{"join_other_key", "join", ordered_json{{"x", true}}, {},
                  "the join mode takes only a boolean wantsQuib", 0},
        CheckCase{"payload_before_interpreter", "join", ordered_json::array(), {},
                  "the join mode takes only a boolean wantsQuib", 0, CheckCase::NoInterpreter},
        CheckCase{"no_interpreter", "leave", {}, {},
                  "the bundled python interpreter is missing ({interpreter}) — reinstall the zorvane agent", 0,
                  CheckCase::NoInterpreter},
        CheckCase{"interpreter_is_folder", "leave", {}, {},
                  "the bundled python interpreter is missing ({interpreter}) — reinstall the zorvane agent", 0,
                  CheckCase::InterpreterIsFolder},
        CheckCase{"no_script", "leave", {}, {},
                  "the agent scripts are missing ({script}) — reinstall the zorvane agent", 0, CheckCase::NoScript},
        CheckCase{"report_without_payload", "report-issue", {}, {}, "a feedback report needs a payload", 1},
        CheckCase{"report_null_payload", "report-issue", ordered_json(nullptr), {},
                  "a feedback report needs a payload", 1},
        CheckCase{"leave_empty_object", "leave", kObject, {}, "the leave mode takes no payload", 1},
        CheckCase{"quib_off_number", "quib-off", ordered_json(0), {}, "the quib-off mode takes no payload", 1},
        CheckCase{"leave_server", "leave", {}, std::string("dev"), "the leave mode takes no server", 1},
        CheckCase{"report_server_writes_nothing", "report-issue", ordered_json{{"a", 1}}, std::string("prod"),
                  "the report-issue mode takes no server", 1},
        CheckCase{"server_capitalised", "join", {}, std::string("Prod"), "unknown server: Prod", 1},
        CheckCase{"server_empty", "join", {}, std::string(""), "unknown server: ", 1},
        CheckCase{"join_runs", "join", kObject, std::string("dev"), "", 1},
        CheckCase{"leave_null_payload_runs", "leave", ordered_json(nullptr), {}, "", 1}),
    [](const auto& info) { return std::string(info.param.label); });

// One counter serves all modes, so names can have gaps: after join-0 and one refused start that
// took a number, the next leave run is leave-2 and not leave-0. value_or turns an unexpected
// refusal into a mismatch that shows up in the comparison.
TEST_F(AgentRuns, NumbersRunOnAcrossModesAndRefusals) {
  EXPECT_EQ(start("join").value_or(""), "join-0");
  EXPECT_FALSE(start("leave", ordered_json::object()).ok());  // uses up 1
  EXPECT_FALSE(start("nope").ok());                           // uses nothing
  EXPECT_EQ(start("leave").value_or(""), "leave-2");
  for (const char* run : {"join-0", "leave-2"}) app_.events->wait_for_exit(run);
}

// --- what the helper is given ---

struct ArgsCase {
  const char* label;
  std::string mode;
  std::optional<ordered_json> payload;
  std::optional<std::string> server;
  // The mark is needed because the name of the payload file has a part that differs from run to
  // run, so the test can check it only against a pattern.
  std::vector<std::string> flags;  // after the script path; "{payload}" marks the payload file
};

class HelperArguments : public AgentRuns, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(HelperArguments, AreTheModesFlagsInOrderInTheSourceFolderWithEmptyInput) {
  const ArgsCase& c = GetParam();
  // The helper reports its own surroundings as one JSON line. sys.stdin.read() returns only at the
  // end of the input, so an input left open would keep this script from printing or ending.
  install_.write_script(
      "import json, os, sys\n"
      "print(json.dumps({'argv': sys.argv, 'cwd': os.getcwd(), 'stdin': sys.stdin.read()}))\n");
  auto events = run_to_end(c.mode, c.payload, c.server);
  auto out = lines_of(events, "stdout");
  ASSERT_EQ(out.size(), 1u) << ordered_json(events).dump();
  auto seen = ordered_json::parse(out[0]);
  const fs::path script = configure_site_script(install_.root());
  // Python puts the script path into sys.argv[0], so the expected list starts with it and the
  // flags follow from index 1.
  std::vector<std::string> expected{script.string()};
  for (const auto& flag : c.flags) {
    if (flag != "{payload}") {
      expected.push_back(flag);
      continue;
    }
    // Stops the test before the index below could run past the end. expected.size() is the
    // position of the next argument: with the script and "--report-issue" already in the list it
    // is 2, and argv[2] is the payload file.
    ASSERT_EQ(seen["argv"].size(), c.flags.size() + 1);
    const std::string file = seen["argv"][expected.size()].get<std::string>();
    EXPECT_EQ(fs::path(file).parent_path(), install_.root() / "tmp");
    EXPECT_TRUE(std::regex_match(fs::path(file).filename().string(),
                                 std::regex("zorvane-feedback-report-issue-0-[0-9a-f]{16}\\.json")))
        << file;
    // The file is read after the helper has ended, so this also relies on the run leaving it in
    // place. It holds the payload as compact JSON, which for the plain text row means the words
    // with their quotes.
    EXPECT_EQ(zorvane::testing::read_file(file), c.payload->dump());
    expected.push_back(file);
  }
  EXPECT_EQ(seen["argv"].get<std::vector<std::string>>(), expected);
  // The working folder that Python reports has its links resolved, so the expected folder is
  // resolved in the same way before the two are compared.
  EXPECT_EQ(fs::path(seen["cwd"].get<std::string>()), fs::canonical(agent_source_dir(install_.root())));
  EXPECT_EQ(seen["stdin"], "");
  EXPECT_EQ((*exit_of(events))["code"], 0);
}

// wantsQuib adds its flag only when it is true; false gives the same arguments as no payload at
// all. With both options set, the server and its name come before --wants-quib.
INSTANTIATE_TEST_SUITE_P(
    Modes, HelperArguments,
    ::testing::Values(
        ArgsCase{"join_plain", "join", {}, {}, {"--json-progress"}},
        ArgsCase{"join_empty_object", "join", kObject, {}, {"--json-progress"}},
        ArgsCase{"join_wants_quib_false", "join", ordered_json{{"wantsQuib", false}}, {}, {"--json-progress"}},
        ArgsCase{"join_prod_quib", "join", ordered_json{{"wantsQuib", true}}, std::string("prod"),
                 {"--json-progress", "--server", "prod", "--wants-quib"}},
        ArgsCase{"leave", "leave", {}, {}, {"--leave"}},
        ArgsCase{"report_object", "report-issue", ordered_json{{"category", "bug"}, {"screenshots", {"a"}}}, {},
                 {"--report-issue", "{payload}"}},
        ArgsCase{"report_text", "report-issue", ordered_json("just words"), {}, {"--report-issue", "{payload}"}},
        ArgsCase{"reboot_now", "reboot-now", {}, {}, {"--reboot-now"}},
        ArgsCase{"dismiss_reboot", "dismiss-reboot", {}, {}, {"--dismiss-reboot"}},
        ArgsCase{"quib_off", "quib-off", {}, {}, {"--quib-off"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AgentRuns, APlantedLinkAtAReportNameIsNeverWrittenThrough) {
  // Whatever name an attacker guesses, the payload goes to a new file.
  fs::create_directories(install_.root() / "tmp");
  const fs::path victim = install_.root() / "victim";
  zorvane::testing::write_file(victim, "keep");
  // The link has the run's number in its name but not the 16 hex digits that a real report name
  // ends with, and it points at a file whose content would show a write through it.
  fs::create_symlink(victim, install_.root() / "tmp" / "zorvane-feedback-report-issue-0.json");
  auto events = run_to_end("report-issue", ordered_json{{"d", "x"}});
  EXPECT_EQ(zorvane::testing::read_file(victim), "keep");
  // The planted link and the new report. A count of one would mean that the report had taken the
  // link's place or gone through it.
  EXPECT_EQ(feedback_files().size(), 2u);
}

TEST_F(AgentRuns, ATmpLinkLeadingOutOfTheDataFolderTakesNoReportOut) {
  zorvane::testing::TempDir outside;
  // The link below needs the name to be free, and remove_all accepts a folder that is not there,
  // so it does not matter whether the install had already made one.
  fs::remove_all(install_.root() / "tmp");
  fs::create_directory_symlink(outside.path(), install_.root() / "tmp");
  auto run = start("report-issue", ordered_json{{"d", "x"}});
  ASSERT_FALSE(run.ok());
  // The refusal names the tmp folder as the caller knows it, not the place the link leads to,
  // followed by the shared text for links that lead out.
  EXPECT_EQ(run.error(), "could not create " + (install_.root() / "tmp").string() + ": " +
                             std::string(kLinkLeadsOut));
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(AgentRuns, ARelativeDataFolderStillGivesTheHelperPathsThatHoldInItsFolder) {
  // Prints whether the script path, as the helper got it, is a file when seen from the helper's
  // own working folder. A path still relative to the test's folder would give [false].
  install_.write_script("import json, os, sys\nprint(json.dumps([os.path.isfile(a) for a in sys.argv[:1]]))\n");
  const fs::path before = fs::current_path();
  // The data root set below is a bare folder name, which means something only while the parent is
  // the working folder.
  fs::current_path(install_.root().parent_path());
  zorvane::testing::ScopedEnv relative("ZORVANE_DATA_ROOT", install_.root().filename().string());
  auto run = start("leave");
  // The working folder belongs to the whole process, so it is put back before the ASSERT: a failed
  // ASSERT returns at once and would leave later tests in the wrong place.
  fs::current_path(before);
  ASSERT_TRUE(run.ok()) << run.error();
  auto events = app_.events->wait_for_exit(*run);
  EXPECT_EQ(lines_of(events, "stdout"), std::vector<std::string>{"[true]"});
  EXPECT_EQ((*exit_of(events))["code"], 0);
}

// --- lines ---

struct LinesCase {
  const char* label;
  // Pasted into the script as source text, so an escape is written twice in the table: "\\n" there
  // is \n for Python, which then makes the line feed.
  std::string bytes;  // a Python bytes expression the helper writes to stdout
  std::vector<std::string> lines;
  // How many lines of the row are not valid UTF-8. Such a line gives no event, only a log record.
  int unreadable = 0;  // Debug records of dropped lines
};

class OutputLines : public AgentRuns, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(OutputLines, AreSplitCleanedAndCut) {
  const LinesCase& c = GetParam();
  install_.write_script("import sys\nsys.stdout.buffer.write(" + c.bytes + ")\n");
  // In place before the run starts, so that records of dropped lines are caught from the first
  // line on.
  zorvane::testing::CapturedLog log;
  auto events = run_to_end();
  EXPECT_EQ(lines_of(events, "stdout"), c.lines);
  int unreadable = 0;
  for (const auto& line : log.lines()) {
    if (line.find("unreadable stdout line from agent run leave-0: ") != std::string::npos) ++unreadable;
  }
  EXPECT_EQ(unreadable, c.unreadable);
  ASSERT_TRUE(exit_of(events));
  EXPECT_EQ(events.back()["stream"], "exit");
}

// One byte short of the longest line, so a character of several bytes placed behind it crosses the
// limit.
const std::string k65535 = std::string(65535, 'a');

// The limit of 65536 counts bytes but does not split a character. After 65533 letters the three
// bytes of the euro sign end exactly at 65536 and stay; after 65535 letters they would reach
// 65538, so the line ends before them. A line is judged as a whole: in "invalid_past_the_cut" the
// bad byte lies behind 70000 letters, past what would be kept, and still the line is dropped. Only
// one carriage return directly before the line feed is removed, so 'a\r\r\n' gives "a\r".
INSTANTIATE_TEST_SUITE_P(
    Table, OutputLines,
    ::testing::Values(
        LinesCase{"crlf_then_lf", "b'a\\r\\nb\\n'", {"a", "b"}},
        LinesCase{"crlf_empty_unterminated", "b'a\\r\\n\\nb'", {"a", "b"}},
        LinesCase{"cr_kept_unless_before_lf", "b'a\\r\\r\\n'", {"a\r"}},
        LinesCase{"cr_in_the_middle", "b'a\\rb\\n'", {"a\rb"}},
        LinesCase{"cr_at_the_end_of_the_stream", "b'a\\r'", {"a\r"}},
        LinesCase{"empty_lines_dropped", "b'\\n\\r\\n  \\n'", {"  "}},
        LinesCase{"unterminated", "b'x'", {"x"}},
        LinesCase{"nothing", "b''", {}},
        LinesCase{"longest_line_whole", "b'a' * 65536 + b'\\n'", {std::string(65536, 'a')}},
        LinesCase{"longest_line_with_crlf", "b'a' * 65536 + b'\\r\\n'", {std::string(65536, 'a')}},
        LinesCase{"long_line_cut", "b'a' * 70000 + b'\\nnext\\n'", {std::string(65536, 'a'), "next"}},
        LinesCase{"cut_before_a_split_character", "b'a' * 65535 + '\\u20ac'.encode() + b'tail\\n'", {k65535}},
        LinesCase{"cut_after_a_whole_character", "b'a' * 65533 + '\\u20ac'.encode() + b'tail\\n'",
                  {std::string(65533, 'a') + "\xE2\x82\xAC"}},
        LinesCase{"invalid_then_good", "b'\\xff\\ngood\\n\\xc3\\x28\\nalso good\\n'", {"good", "also good"}, 2},
        LinesCase{"invalid_past_the_cut", "b'a' * 70000 + b'\\xff\\nok\\n'", {"ok"}, 1},
        LinesCase{"character_cut_by_the_end", "b'ok\\n\\xe2\\x82'", {"ok"}, 1},
        LinesCase{"surrogate_refused", "b'\\xed\\xa0\\x80\\nok\\n'", {"ok"}, 1},
        LinesCase{"overlong_refused", "b'\\xc0\\xaf\\nok\\n'", {"ok"}, 1},
        LinesCase{"multibyte_kept", "'gr\\u00fc\\u00df \\U0001F600\\n'.encode()", {"gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80"}},
        LinesCase{"lines_across_reads", "b''.join(b'line %d\\n' % i for i in range(3000))", [] {
                    // Together the 3000 lines make 28,890 bytes, with 6 to 9 characters each, so
                    // the line ends do not fall at one fixed distance. The lines carry their
                    // numbers, so a lost, doubled or torn one shows in the comparison.
                    std::vector<std::string> out;
                    for (int i = 0; i < 3000; ++i) out.push_back("line " + std::to_string(i));
                    return out;
                  }()}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AgentRuns, StandardErrorHasItsOwnStreamAndEventsTheirShape) {
  install_.write_script("import sys\nsys.stderr.write('oops\\n')\nprint('fine')\n");
  auto events = run_to_end();
  EXPECT_EQ(lines_of(events, "stderr"), std::vector<std::string>{"oops"});
  EXPECT_EQ(lines_of(events, "stdout"), std::vector<std::string>{"fine"});
  for (const auto& e : events) {
    // ordered_json keeps its keys in the order they were added, so this comparison fixes the order
    // of the four keys as well as their names.
    std::vector<std::string> keys;
    for (const auto& item : e.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"run", "stream", "line", "code"}));
    // Only the "exit" event carries a code. On the other events the key is present and null, so a
    // reader can rely on the same four keys in each event.
    if (e["stream"] != "exit") {
      EXPECT_TRUE(e["code"].is_null());
    }
  }
  EXPECT_TRUE((*exit_of(events))["line"].is_null());
}

// --- the end of a run ---

struct ExitCase {
  const char* label;
  std::string script;
  // The helper's own exit code, or 128 plus the signal number when a signal ended it. SIGTERM is
  // 15, so that row expects 143.
  int code;
};

class ExitCodes : public AgentRuns, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitCodes, EndTheRunWithExactlyOneExit) {
  install_.write_script(GetParam().script);
  auto events = run_to_end();
  // The scripts print nothing, so the "exit" must be the only event; a second end or a stray empty
  // line would make the count wrong.
  ASSERT_EQ(events.size(), 1u) << ordered_json(events).dump();
  EXPECT_EQ(events[0], (ordered_json{{"run", "leave-0"}, {"stream", "exit"}, {"line", nullptr},
                                     {"code", GetParam().code}}));
  // The run is gone from the table once its end was sent.
  EXPECT_EQ(cancel_agent_run(*registry_, "leave-0").value_or(true), false);
}

INSTANTIATE_TEST_SUITE_P(Table, ExitCodes,
                         ::testing::Values(ExitCase{"success", "import sys\n", 0},
                                           ExitCase{"three", "import sys\nsys.exit(3)\n", 3},
                                           ExitCase{"highest", "import sys\nsys.exit(255)\n", 255},
                                           ExitCase{"killed_by_a_signal",
                                                    "import os, signal\nos.kill(os.getpid(), signal.SIGTERM)\n",
                                                    128 + SIGTERM}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(AgentRuns, TheLastLineOfAHelperThatEndsAtOnceArrivesBeforeItsExit) {
  // Both writes are flushed by hand because os._exit skips Python's own flushing at the end. The
  // last line has no line end, so it can be sent only once the stream has ended.
  install_.write_script(
      "import os, sys\n"
      "sys.stderr.write('warned\\n'); sys.stderr.flush()\n"
      "sys.stdout.write('{\"authorized\": true}'); sys.stdout.flush()\n"
      "os._exit(0)\n");
  // Repeated because the helper's end and its last output arrive over separate ways and race each
  // other. One good run would prove little.
  for (int i = 0; i < 25; ++i) {
    auto events = run_to_end();
    // One line of each stream and the exit. The runs share a table and an event log, so the three
    // belong to the run just started and not to earlier rounds.
    ASSERT_EQ(events.size(), 3u) << i << ": " << ordered_json(events).dump();
    EXPECT_EQ(events.back()["stream"], "exit") << i;
    EXPECT_EQ(lines_of(events, "stdout"), std::vector<std::string>{"{\"authorized\": true}"}) << i;
  }
}

TEST_F(AgentRuns, ALeftoverChildHoldingTheOutputDelaysTheExitOnlyBriefly) {
  // The child inherits the helper's output, so the pipe would reach its end only when the child
  // does, after 60 seconds. This grace bounds how long the readers are waited for once the helper
  // itself has ended.
  make_registry(std::chrono::milliseconds(300));
  install_.write_script(
      "import subprocess, sys\n"
      "child = subprocess.Popen(['sleep', '60'])\n"
      "print(child.pid, flush=True)\n");
  const auto started = std::chrono::steady_clock::now();
  auto events = run_to_end();
  const auto took = std::chrono::steady_clock::now() - started;
  auto out = lines_of(events, "stdout");
  ASSERT_EQ(out.size(), 1u);
  ::kill(std::stoi(out[0]), SIGKILL);
  ASSERT_TRUE(exit_of(events));
  EXPECT_EQ((*exit_of(events))["code"], 0);
  // Far above the grace of 300 milliseconds, to allow for a slow machine, and far below the 60
  // seconds that waiting for the child would take.
  EXPECT_LT(took, std::chrono::seconds(10));
}

// --- cancel and stop ---

TEST_F(AgentRuns, CancelStopsTheHelperOnceAndItsEndStillArrivesWithCodeOne) {
  install_.write_script("import time\nprint('ready', flush=True)\ntime.sleep(60)\n");
  auto run = start("leave");
  ASSERT_TRUE(run.ok()) << run.error();
  // Makes sure that the helper is really up and inside its sleep, so the cancel below meets a
  // running process.
  ASSERT_TRUE(app_.events->wait_for_line(*run, "ready"));
  // An unknown run is answered with false and is not an error. value_or(true) makes an unexpected
  // error fail the comparison too, instead of passing as false.
  EXPECT_EQ(cancel_agent_run(*registry_, "no-such-run").value_or(true), false);
  auto first = cancel_agent_run(*registry_, *run);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(*first);
  // The first cancel already claimed the run, so a second one gets false whether or not the "exit"
  // has been sent by then.
  EXPECT_EQ(cancel_agent_run(*registry_, *run).value_or(true), false);
  auto events = app_.events->wait_for_exit(*run);
  ASSERT_TRUE(exit_of(events));
  // A cancelled run reports 1, not the 128 plus signal number that a helper gets when a signal
  // ends it without a cancel.
  EXPECT_EQ((*exit_of(events))["code"], 1);
  EXPECT_EQ(cancel_agent_run(*registry_, *run).value_or(true), false);
}

// A process that has ended but was not waited for still has its /proc entry, so true means that it
// was reaped as well. False after `limit` means that the entry is still there.
bool process_gone(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (!fs::exists(fs::path("/proc") / std::to_string(pid))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(AgentRuns, StopAllAtExitEndsEveryHelperAndSendsNothingMore) {
  install_.write_script("import os, time\nprint(os.getpid(), flush=True)\ntime.sleep(60)\n");
  std::vector<std::string> runs;
  std::vector<pid_t> pids;
  for (int i = 0; i < 2; ++i) {
    auto run = start("leave");
    ASSERT_TRUE(run.ok()) << run.error();
    runs.push_back(*run);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (app_.events->payloads(kAgentCliEvent).size() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const auto& e : app_.events->payloads(kAgentCliEvent)) pids.push_back(std::stoi(e["line"].get<std::string>()));
  // Without both pids the checks below would cover fewer helpers than were started. It also fixes
  // the number of events before the stop.
  ASSERT_EQ(pids.size(), 2u);

  stop_all_agent_runs(*registry_);
  {
    // The table is shared with the threads of the runs, so it is read under its lock even here.
    auto guard = registry_->lock.lock();
    EXPECT_TRUE(registry_->runs.empty());
  }
  for (pid_t pid : pids) EXPECT_TRUE(process_gone(pid, std::chrono::seconds(10))) << pid;
  for (const auto& run : runs) EXPECT_FALSE(cancel_agent_run(*registry_, run).value_or(true));
  // Still just the two pid lines. Unlike a cancelled run, which reports its end with code 1, a run
  // stopped this way sends no "exit".
  EXPECT_EQ(app_.events->payloads(kAgentCliEvent).size(), 2u);
}

// Another child started while a run is under way must not hold the run's
// pipes: its output would then end only with that child.
TEST_F(AgentRuns, OtherChildrenHoldNoneOfTheRunsPipes) {
  install_.write_script("import os, time\nprint(os.getpid(), flush=True)\ntime.sleep(60)\n");
  auto run = start("leave");
  ASSERT_TRUE(run.ok()) << run.error();
  const std::string first = first_line();
  ASSERT_NE(first, "");
  const std::string helper = "/proc/" + first + "/fd/";

  pid_t other = 0;
  // posix_spawnp takes pointers to writable characters, which string literals do not give, hence
  // the arrays.
  char sleep_name[] = "sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_name, seconds, nullptr};
  // Without file actions the child keeps each descriptor of this process that is not marked
  // close-on-exec. An end of the run's pipes without that mark would therefore turn up in this
  // child.
  ASSERT_EQ(::posix_spawnp(&other, "sleep", nullptr, nullptr, argv, environ), 0);
  std::set<std::string> helper_pipes;
  // Under /proc a pipe descriptor reads as a link with the pipe's number in it. Both ends of a
  // pipe show the same number, so the set also matches the reading ends that this process holds.
  for (const char* fd : {"1", "2"}) helper_pipes.insert(fs::read_symlink(helper + fd).string());
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(other) + "/fd")) {
    // The form with an error code does not throw when an entry cannot be read. The target is then
    // an empty path, which is not in the set.
    std::error_code ec;
    auto target = fs::read_symlink(entry.path(), ec).string();
    EXPECT_FALSE(helper_pipes.count(target)) << entry.path() << " -> " << target;
  }
  // The helper itself holds only its three standard descriptors.
  std::vector<std::string> helper_fds;
  for (const auto& entry : fs::directory_iterator(helper)) helper_fds.push_back(entry.path().filename());
  std::sort(helper_fds.begin(), helper_fds.end());
  EXPECT_EQ(helper_fds, (std::vector<std::string>{"0", "1", "2"}));
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

// --- a helper that leaves children behind ---

long open_descriptors() {
  long n = 0;
  // The iteration opens a descriptor of its own and counts it too. That adds the same one to every
  // result, so comparing two results stays right.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Waits until the thread and descriptor counts are back at most at the
// given ones; true when they came back.
bool counts_back_to(long threads, long fds, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Looked at before the time limit, so the counts are checked at least once even with a limit
    // of zero. Lower counts are accepted as well, since something from before may have ended
    // meanwhile.
    if (testing::status_figure("Threads") <= threads && open_descriptors() <= fds) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(AgentRuns, HelpersThatLeaveAChildHoldingTheirOutputLeaveNoThreadOrDescriptorBehind) {
  make_registry(std::chrono::milliseconds(100));
  install_.write_script(
      "import subprocess\n"
      "child = subprocess.Popen(['sleep', '300'])\n"
      "print(child.pid, flush=True)\n");
  std::vector<pid_t> children;
  // The children stay alive on purpose and their pids are collected, so that they can still be
  // holding the pipes when the counts are taken and be killed at the end.
  auto one_run = [&] {
    auto events = run_to_end();
    auto out = lines_of(events, "stdout");
    EXPECT_EQ(out.size(), 1u);
    if (!out.empty()) children.push_back(std::stoi(out[0]));
    EXPECT_TRUE(exit_of(events));
  };
  // What the first run sets up once may stay; its own threads end soon
  // after its end went out.
  const long threads_before = testing::status_figure("Threads");
  const long fds_before = open_descriptors();
  one_run();
  (void)counts_back_to(threads_before, fds_before, std::chrono::seconds(5));
  // The figures to return to are taken after a complete run, so what is set up once is not counted
  // as left behind.
  const long threads = testing::status_figure("Threads");
  const long fds = open_descriptors();
  // Enough rounds to make a small loss plain: a single thread kept per run would put the count 30
  // above the figure taken before.
  for (int i = 0; i < 30; ++i) one_run();
  EXPECT_TRUE(counts_back_to(threads, fds, std::chrono::seconds(30)))
      << "threads " << testing::status_figure("Threads") << " (were " << threads << "), descriptors "
      << open_descriptors() << " (were " << fds << ")";
  // The children must still be there, holding the pipes. Otherwise the counts could have come back
  // just because the children ended and the readers met the end of their streams.
  for (pid_t child : children) EXPECT_TRUE(fs::exists("/proc/" + std::to_string(child))) << "the child lives on";
  for (pid_t child : children) ::kill(child, SIGKILL);
}

// Cancelling a run and stopping every run at exit end what the helper
// started as well as the helper.
struct StopCase {
  const char* name;
  bool cancel;  // else stop-all
};

class StopTakesTheGroup : public AgentRuns, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTakesTheGroup, TheHelpersChildEndsWithIt) {
  install_.write_script(
      "import os, subprocess, time\n"
      "child = subprocess.Popen(['sleep', '300'])\n"
      "print(os.getpid(), child.pid, flush=True)\n"
      "time.sleep(60)\n");
  auto run = start("leave");
  ASSERT_TRUE(run.ok()) << run.error();
  std::istringstream pids(first_line());
  pid_t helper = 0, child = 0;
  pids >> helper >> child;
  // Both pids stay 0 when no line came. Going on would be harmful as well as useless, since kill
  // with pid 0 signals the whole process group of the test itself.
  ASSERT_GT(child, 0);
  if (GetParam().cancel) {
    EXPECT_TRUE(cancel_agent_run(*registry_, *run).value_or(false));
  } else {
    stop_all_agent_runs(*registry_);
  }
  EXPECT_TRUE(process_gone(helper, std::chrono::seconds(10)));
  const bool child_gone = process_gone(child, std::chrono::seconds(10));
  // The result is kept first and the child killed next, so that a failing test does not leave a
  // process sleeping for 300 seconds.
  if (!child_gone) ::kill(child, SIGKILL);
  EXPECT_TRUE(child_gone) << "the helper's child outlived the stop";
}

INSTANTIATE_TEST_SUITE_P(Ways, StopTakesTheGroup,
                         ::testing::Values(StopCase{"cancel", true}, StopCase{"stop_all", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a helper that prints faster than the pages take its lines ---

// Pages that take a batch only when the test lets them.
class HeldPages {
 public:
  // The sink points back at this object, so the object must outlive the run table; the tests
  // declare it before the table for that reason. Returning Status{} only says that the batch
  // arrived. The sender learns that it was taken when `taken` is called, and that may be much
  // later.
  AgentEventSink sink() {
    return [this](std::vector<ordered_json> payloads, std::function<void()> taken) {
      std::unique_lock guard(lock_);
      for (auto& p : payloads) got_.push_back(std::move(p));
      if (!taking_) {
        held_.push_back(std::move(taken));
        return Status{};
      }
      // taken() is called without the lock. If it led to the next batch being handed over on the
      // same thread, that call would lock the mutex a second time and hang.
      guard.unlock();
      changed_.notify_all();
      taken();
      return Status{};
    };
  }
  // The flag and the held callbacks change under one lock, so a batch arriving at the same moment
  // is either in the list taken here or sees the flag and confirms itself. The callbacks run after
  // the lock is released, as in the sink.
  void start_taking() {
    std::vector<std::function<void()>> held;
    {
      std::lock_guard guard(lock_);
      taking_ = true;
      held.swap(held_);
    }
    for (auto& taken : held) taken();
  }
  std::size_t count() {
    std::lock_guard guard(lock_);
    return got_.size();
  }
  // Waits until the newest payload is an "exit" and answers a copy of all that came. When the
  // limit passes first it answers what there is, so a limit of zero serves as a plain look at the
  // current state.
  std::vector<ordered_json> wait_for_exit(std::chrono::seconds limit) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, limit, [&] { return !got_.empty() && got_.back()["stream"] == "exit"; });
    return got_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<ordered_json> got_;
  // The callbacks of batches that arrived but were not confirmed. Until they are called, the
  // sender has to treat those batches as still with the pages.
  std::vector<std::function<void()>> held_;
  bool taking_ = false;
};

// True while `pid` sleeps in a write to its standard output.
bool blocked_writing_output(pid_t pid) {
  std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
  std::string number, fd;
  syscall >> number >> fd;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  // The first field is the system call the process is in and the second its first argument, here a
  // write to descriptor 1. The state letter is looked up behind the last ')' because the command
  // name before it stands in brackets and may hold brackets or blanks itself.
  return number == "1" && fd == "0x1" && close != std::string::npos && text.substr(close + 2, 1) == "S";
}

// What `pid` wrote so far, in bytes ("wchar" of its io figures).
long bytes_written(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string line;
  while (std::getline(io, line)) {
    // "wchar:" is six characters long, and stol skips the blank after it. When the process is gone
    // there is no such line and the answer is -1.
    if (line.rfind("wchar:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(AgentRuns, AHelperAheadOfThePagesWaitsForThemAndLosesNoLine) {
  // Each line has 101 bytes (7 digits, a blank, 92 letters and the line end), so the helper has
  // about 20 MB to write, far more than the 2 MB that may be under way while the pages hold still.
  constexpr int kLines = 200000;
  install_.write_script(
      "import os, sys\n"
      "print(os.getpid(), flush=True)\n"
      "for i in range(" + std::to_string(kLines) + "):\n"
      "    sys.stdout.write('%07d %s\\n' % (i, 'x' * 92))\n");
  HeldPages pages;
  auto registry = std::make_shared<AgentRunRegistry>(pages.sink());
  auto run = start_agent_run(*registry, "leave", std::nullopt, std::nullopt);
  ASSERT_TRUE(run.ok()) << run.error();

  // The pages hold the first batch: the helper must end up waiting on its
  // full pipe, with at most one batch handed over.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pages.count() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(pages.count(), 0u);
  const pid_t helper = [&] {
    // With a limit of zero this only copies what has arrived. The script prints its pid before the
    // numbered lines, so the first event has it.
    auto first = pages.wait_for_exit(std::chrono::seconds(0));
    return static_cast<pid_t>(std::stoi(first.front()["line"].get<std::string>()));
  }();
  // Settled: blocked on the pipe for a while without writing a byte more.
  // A helper nothing holds back writes all its lines in well under that.
  long written = -1;
  int still = 0;
  while (still < 20 && std::chrono::steady_clock::now() < until && fs::exists("/proc/" + std::to_string(helper))) {
    const long now = bytes_written(helper);
    // Any progress or any other state sets the count back to 0, so 20 means about 200 milliseconds
    // in a row of waiting in the same write.
    still = blocked_writing_output(helper) && now == written ? still + 1 : 0;
    written = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(still, 20) << "the helper ran on while the pages took nothing";
  // The queue, the batch with the pages, the pipe and the buffers, no more.
  EXPECT_LT(written, 2 * 1024 * 1024);
  // The pages have not confirmed the first batch, so nothing beyond one batch may have been handed
  // to them.
  EXPECT_LE(pages.count(), kAgentBatchEvents);

  pages.start_taking();
  auto got = pages.wait_for_exit(std::chrono::seconds(120));
  // The numbered lines plus the pid line in front and the "exit" behind. That is also why line i
  // is found at index i + 1 below.
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kLines) + 2);
  for (int i = 0; i < kLines; ++i) {
    const std::string& line = got[static_cast<std::size_t>(i) + 1]["line"].get_ref<const std::string&>();
    ASSERT_EQ(line.substr(0, 7), fmt::format("{:07d}", i)) << "line " << i << " lost or out of order";
  }
  EXPECT_EQ(got.back(), (ordered_json{{"run", *run}, {"stream", "exit"}, {"line", nullptr}, {"code", 0}}));
  stop_all_agent_runs(*registry);
}

// Pages that stopped taking (a web process that hangs) while a child the
// helper left in a session of its own holds the pipes and writes on: the
// readers wait on the full queue, and the end of the run must not wait for
// them forever.
TEST_F(AgentRuns, AnEndWhoseReadersCannotHandOverTheirLinesGivesUpOnThemAndSaysSo) {
  zorvane::testing::CapturedLog log;
  // The 6000 lines come to 606,000 bytes, which fit into the pipe of 1,048,576 bytes, so the
  // helper can finish although nobody takes its lines. The child's pid goes into a file next to
  // the script because the output may be stuck for as long as the pages hold still.
  install_.write_script(
      "import fcntl, os, subprocess, sys\n"
      // A pipe that holds what the pages do not take, so the helper ends.
      "fcntl.fcntl(1, 1031, 1 << 20)\n"
      // Its own pid first, before the child can say anything: the pages
      // take one batch only, and the line must be in it.
      "print(os.getpid(), flush=True)\n"
      "child = subprocess.Popen(['sh', '-c', 'while :; do echo held; sleep 0.05; done'],\n"
      "                         start_new_session=True)\n"
      "with open(sys.argv[0] + '.child', 'w') as f: f.write(str(child.pid))\n"
      "for i in range(6000):\n"
      "    sys.stdout.write('%05d %s\\n' % (i, 'x' * 94))\n");
  HeldPages pages;
  auto registry = std::make_shared<AgentRunRegistry>(pages.sink(), std::chrono::milliseconds(100));
  auto run = start_agent_run(*registry, "leave", std::nullopt, std::nullopt);
  ASSERT_TRUE(run.ok()) << run.error();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Reads the table under its lock and lets it go again between looks, so the polling does not
  // keep the end of the run from removing its entry.
  auto in_table = [&] {
    auto guard = registry->lock.lock();
    return registry->runs.count(*run) > 0;
  };
  while (in_table() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Recorded while the pages still take nothing. Once they start taking, the readers could hand
  // over their lines by themselves, and the end of the run would no longer show that it gives up
  // on them.
  const bool ended = !in_table();
  // The helper wrote all its lines and ended: gone from /proc once reaped,
  // or a zombie while the reaper is elsewhere.
  auto state_of = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    // A missing /proc entry reads as empty text without a ')', which is how "gone" is told from a
    // state letter such as "Z".
    return close == std::string::npos ? std::string("gone") : text.substr(close + 2, 1);
  };
  const auto events = pages.wait_for_exit(std::chrono::seconds(0));
  ASSERT_FALSE(events.empty());
  ASSERT_TRUE(events.front()["line"].is_string()) << events.front().dump();
  const pid_t first_pid = static_cast<pid_t>(std::stoi(events.front()["line"].get<std::string>()));
  // Also read before the pages start taking, to show that the helper got its lines out without
  // their help.
  const std::string helper_state = state_of(first_pid);
  const bool ended_helper = helper_state == "gone" || helper_state == "Z";
  pages.start_taking();
  auto got = pages.wait_for_exit(std::chrono::seconds(30));
  ASSERT_FALSE(got.empty());
  // The script built this name from sys.argv[0], which is the script path the run passed to it, so
  // the same path plus ".child" finds the file.
  std::ifstream child_file(configure_site_script(install_.root()).string() + ".child");
  pid_t child = 0;
  child_file >> child;
  ASSERT_GT(child, 0);
  ::kill(child, SIGKILL);
  // The checks that can fail come after the child was killed, because its loop has no end of its
  // own.
  EXPECT_TRUE(ended_helper) << "the helper never got rid of its lines";
  EXPECT_TRUE(ended) << "the end of the run still waits for its readers";
  EXPECT_EQ(got.back(), (ordered_json{{"run", *run}, {"stream", "exit"}, {"line", nullptr}, {"code", 0}}));
  // The line above shows that the last event is the exit; this shows that giving up on the readers
  // did not lead to a second one.
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const auto& e) { return e["stream"] == "exit"; }), 1);
  bool said = false;
  for (const auto& line : log.lines()) {
    said = said || (line.starts_with("WARN [zorvane_desktop_lib::agent_cli]") && line.find(*run) != std::string::npos);
  }
  EXPECT_TRUE(said) << "nothing logged of the lines given up";
  stop_all_agent_runs(*registry);
}

// --- through the dispatch, as the page calls ---

TEST_F(AgentRuns, TheCommandsDecodeTheirArgumentsAndTakeTheRunTable) {
  // A second app that starts without a run table, apart from the fixture's app_. That lets the
  // first call show that the command fails when no table is managed.
  RecordingApp app;
  auto call = [&](const char* name, const char* args) {
    return testing::dispatch(app, name, shell::JsonBody{args});
  };
  auto unmanaged = call("agent_cli_start", R"({"mode":"leave"})");
  ASSERT_FALSE(unmanaged.ok());

  // The table is the fixture's own, and its sink still writes to app_. That is why the wait for
  // the run's end further down goes to app_.events and not to this app's log.
  app.manage_shared<AgentRunRegistry>(registry_);
  auto missing = call("agent_cli_start", R"({"payload":null})");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("mode"), std::string::npos) << missing.error();
  auto refused = call("agent_cli_start", R"({"mode":"leave","payload":{}})");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the leave mode takes no payload");
  // A report whose text holds half of a surrogate pair: the payload is what
  // is wrong, whatever argument was asked for first.
  auto half_pair = call("agent_cli_start", R"({"mode":"report-issue","payload":{"description":"a \ud83d b"}})");
  ASSERT_FALSE(half_pair.ok());
  EXPECT_EQ(half_pair.error().rfind("invalid argument `payload` of command `agent_cli_start`: ", 0), 0u)
      << half_pair.error();
  auto started = call("agent_cli_start", R"({"mode":"join","payload":null,"server":null})");
  ASSERT_TRUE(started.ok()) << started.error();
  // The answer is JSON text, so the quotes belong to it. The number is 1 because the refused leave
  // start used up 0, while the calls whose arguments could not be decoded used none.
  EXPECT_EQ(*started, "\"join-1\"");
  app_.events->wait_for_exit("join-1");
  auto cancelled = call("agent_cli_cancel", R"({"run":"join-1"})");
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  // A run that has already ended is not an error for the page either: the command succeeds and
  // answers false.
  EXPECT_EQ(*cancelled, "false");
}

}  // namespace
}  // namespace zorvane::desktop

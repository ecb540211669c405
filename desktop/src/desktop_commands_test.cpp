/*
 * Tests the desktop program's command layer from two sides: the table that maps a name to its
 * handler, and the text handlers take and give back. Lookups go through `find_command`, while
 * calls go through `invoke_handler`, which answers either with a finished result or with blocking
 * work that still has to be run; the fixture's `call` hides that difference. Calls run against a
 * temporary folder named in the environment, so the fixture must set it before a handler runs and
 * clear it afterwards. Write cases compare the stored file byte for byte and the error sentence
 * word for word, so a change of formatting or wording shows up here.
 */
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "tray/tray_test_support.h"

namespace zorvane::desktop {
namespace {

// Every name the page may call on this program. The table holds those whose
// modules are built; it must never hold anything else.
const std::set<std::string> kProgramCommands = {
    "resolved_appearance", "appearance_theme", "set_appearance_theme", "detail_sections",
    "set_detail_section", "sidebar_collapsed", "set_sidebar_collapsed", "sidebar_width",
    "set_sidebar_width", "read_zorvane_json", "write_zorvane_json", "terminate_pid", "path_status",
    "log_event", "hostname", "launch_args", "open_external_url", "open_zorvane_path",
    "request_clipboard_sharing", "clipboard_sharing", "request_accessibility",
    "accessibility_granted", "open_screen_recording_settings", "screen_recording_granted",
    "service_status", "service_start", "service_stop", "service_restart", "startup_link_enabled",
    "set_startup_link",
    "open_kivra_viewer", "kivra_viewer_installed", "agent_cli_start", "agent_cli_cancel",
    "stage_issue_screenshot", "stage_issue_video", "discard_issue_screenshots", "quib_tools",
    "set_quib_tool", "quib_hold_off", "fleet_state", "quib_mcp_command", "probe_file",
    "stage_clipboard_image"};

// The check runs from the table to the list only: a listed name that has no table entry goes
// unreported, since its module may not be built. Adding a command therefore means adding its name
// to the list above, or this test fails.
TEST(CommandTable, HoldsOnlyProgramCommandsEachOnceAndFindsEach) {
  std::set<std::string> seen;
  for (const auto& entry : command_table()) {
    // A `std::string` is built because the sets and the name cases here all work on owned strings.
    const std::string name(entry.name);
    EXPECT_TRUE(kProgramCommands.count(name)) << name << " is no command of this program";
    // `insert` gives back a pair whose second part is false when the name was already in `seen`,
    // so one pass finds duplicates without sorting or counting.
    EXPECT_TRUE(seen.insert(name).second) << name << " is in the table twice";
    // Addresses are compared, not contents: the lookup must return the table's own element. A
    // second entry of the same name would fail here too, as one lookup cannot return both
    // addresses.
    EXPECT_EQ(find_command(name), &entry) << name;
  }
}

// `label` becomes the last part of the test's name, so it has to be unique within the suite and
// made of letters, digits and underscores. `name` is a `std::string` rather than a C string so
// that a case can carry a NUL byte.
struct NameCase {
  const char* label;
  std::string name;
};

// Holds no state: a lookup needs neither a data folder nor an app, so these cases do without the
// fixture used further down.
class UnknownName : public ::testing::TestWithParam<NameCase> {};

// A miss must be a null pointer, not an entry that comes close. The cases differ from real names
// by letter case, a blank, a NUL, or a few missing or added letters, so a lookup that trims, folds
// case or compares prefixes fails.
TEST_P(UnknownName, IsNotFound) { EXPECT_EQ(find_command(GetParam().name), nullptr) << GetParam().name; }

// The NUL case passes the length 9 explicitly: eight letters of `hostname` plus the NUL. Without
// the length the string would end at the NUL and be the valid name. `host` is shorter than each
// listed name, the shortest being `hostname` with 8 letters, and `open_screen_recording_settings_`
// has 31 characters where the longest listed name has 30. These two catch a lookup that goes wrong
// at the ends of the length range.
INSTANTIATE_TEST_SUITE_P(
    Names, UnknownName,
    ::testing::Values(NameCase{"wrong_case", "Read_zorvane_json"},
                      NameCase{"all_capitals", "HOSTNAME"},
                      NameCase{"trailing_blank", "read_zorvane_json "},
                      NameCase{"leading_blank", " hostname"},
                      NameCase{"trailing_nul", std::string("hostname\0", 9)},
                      NameCase{"prefix", "read_zorvane"}, NameCase{"longer", "hostnames"},
                      NameCase{"one_letter_more", "service_stops"}, NameCase{"empty", ""},
                      NameCase{"too_short", "host"},
                      NameCase{"too_long", "open_screen_recording_settings_"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- arguments nested past the limit -----------------------------------------

class DeepArguments : public ::testing::Test {
 protected:
  // Gives each test its own data folder, so a file left by one case cannot satisfy or spoil the
  // next.
  void SetUp() override {
    // A writable array, not a pointer to a literal: `mkdtemp` replaces the six X characters in
    // place with the name it picked.
    char pattern[] = "/tmp/deep-arguments-XXXXXX";
    // A fatal failure here keeps the test body from running, so no handler is called while the
    // data folder is unset.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    // The environment belongs to the whole process and the handlers run inside it, which is how
    // they come to write below `root`. The last argument, 1, replaces a value that was already
    // set.
    setenv("ZORVANE_DATA_ROOT", root.c_str(), 1);
  }
  // Runs after a failed test too. The variable is removed rather than put back to an earlier
  // value, so tests that follow in the same process start without it.
  void TearDown() override {
    unsetenv("ZORVANE_DATA_ROOT");
    std::filesystem::remove_all(root);
  }
  // Makes both kinds of answer look alike. For `write_zorvane_json` or `hostname` a test need not
  // know whether the handler finished at once or handed back work: the work is run here, on the
  // calling thread, and its result returned. Tests that care about the difference call
  // `invoke_handler` themselves.
  Result<std::string> call(const std::string& name, const std::string& args) {
    auto answer = invoke_handler(app, shell::Invocation{name, shell::JsonBody{args}, "main"});
    // `get_if` yields null when the variant holds the other alternative, so the `std::get` below
    // is reached only with a finished result.
    if (auto* work = std::get_if<shell::BlockingWork>(&answer)) return work->work();
    return std::get<Result<std::string>>(std::move(answer));
  }
  // Builds lists inside each other, the innermost empty: `nest(3)` is `[[[]]]`, and the text is
  // twice `levels` long. With 0 it is empty, which would leave the member without a value.
  static std::string nest(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  }
  // Empty until `SetUp` has made the folder; the tests look for written files directly below it.
  std::filesystem::path root;
  testing::WindowlessApp app;
};

// Only the first of the three commands takes these arguments, yet all must answer with the same
// sentence apart from the name. The depth is thus refused whichever arguments a command reads.
TEST_F(DeepArguments, AreRefusedNamingTheCommandWhateverItTakes) {
  // The value alone is 200,000 brackets. The path beside it is a usable one, so the refusal cannot
  // come from the path.
  const std::string deep = R"({"path":"deep.json","json":)" + nest(100'000) + "}";
  for (const char* name : {"write_zorvane_json", "hostname", "log_event"}) {
    auto answer = call(name, deep);
    // Fatal, because the next line reads `error()`, which is only meaningful on a failed result.
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(),
              fmt::format("the arguments of command `{}` nest deeper than 512 levels", name));
  }
  // The refusal has to come before the write: not even an empty or partial file may be left.
  EXPECT_FALSE(std::filesystem::exists(root / "deep.json"));
}

// Pins the limit from both sides: 1 + 511 = 512 levels are written, 1 + 512 = 513 are refused.
TEST_F(DeepArguments, AValueAtTheLimitIsWrittenInProportionToItsText) {
  // The arguments' object is the first level; the value may nest 511 more.
  auto written = call("write_zorvane_json", R"({"path":"deep.json","json":)" + nest(511) + "}");
  ASSERT_TRUE(written) << written.error();
  // With four blanks per level and two bytes per line end, as in the write cases below, 511 lists
  // take 1021 lines: 1,040,400 blanks, 1022 brackets and 2040 bytes of line ends, about 1.04
  // million bytes. That fits under the upper bound with room to spare.
  const auto size = std::filesystem::file_size(root / "deep.json");
  // 511 opening and 511 closing brackets make 1022 bytes, so a larger file must hold the whole
  // value plus its indentation.
  EXPECT_GT(size, 1022u);
  // Indented, the text grows with the square of its depth: bounded here.
  EXPECT_LT(size, 2'000'000u);
  // The file from the first write is still there, so only the answer can show the refusal.
  EXPECT_FALSE(call("write_zorvane_json", R"({"path":"deep.json","json":)" + nest(512) + "}"));
}

// Calls `invoke_handler` directly, since the helper `call` would run the work and hide which kind
// of answer came back.
TEST_F(DeepArguments, ThePathProbeIsHandedToThePoolForBlockingWork) {
  auto answer = invoke_handler(app, shell::Invocation{"path_status", shell::JsonBody{R"({"path":"/"})"}, "main"});
  // `work` points into `answer`, which must stay alive and unmoved until the work has run.
  auto* work = std::get_if<shell::BlockingWork>(&answer);
  ASSERT_NE(work, nullptr);
  // The answer is JSON text, so the quotes belong to the expected value. `value_or` turns a
  // failure into `?`, which gives a readable mismatch instead of an access to a missing value.
  EXPECT_EQ(work->work().value_or("?"), R"("folder")");
  // An argument error answers at once, on the worker.
  auto refused = invoke_handler(app, shell::Invocation{"path_status", shell::JsonBody{"{}"}, "main"});
  // Checked first and fatally, because `std::get` on the next line throws when the variant holds
  // the other alternative.
  ASSERT_TRUE(std::holds_alternative<Result<std::string>>(refused));
  EXPECT_FALSE(std::get<Result<std::string>>(refused));
}

// ---- the stored bytes of a write, and the answers it is refused with -----

struct WriteCase {
  // Used as the test's name, under the same rules as the label of a name case.
  const char* label;
  std::string args;      // the page's argument text
  std::string expected;  // the file's bytes, or the error sentence
  // True by default, so cases that store a file leave it out. A refused case must end with
  // `false`; otherwise its sentence would be compared with file bytes.
  bool written = true;
};

// `DeepArguments` already derives from `Test`, so the parameter comes in through
// `WithParamInterface`; `TestWithParam` would bring a second `Test` base.
class WrittenDocument : public DeepArguments, public ::testing::WithParamInterface<WriteCase> {};

// The bytes and sentences here are those the program gave before the
// arguments' text was written without being parsed into a value first; a
// write must store and answer the same.
TEST_P(WrittenDocument, StoresTheBytesAndAnswersAsBefore) {
  const WriteCase& c = GetParam();
  auto answer = call("write_zorvane_json", c.args);
  const auto file = root / "a.json";
  if (!c.written) {
    // The streamed text is evaluated only when the check fails, that is, when the answer does hold
    // a value to show.
    ASSERT_FALSE(answer) << *answer;
    EXPECT_EQ(answer.error(), c.expected);
    // A refused write must leave nothing behind, even when the fault comes after a good path and
    // part of the value.
    EXPECT_FALSE(std::filesystem::exists(file));
    return;
  }
  ASSERT_TRUE(answer) << answer.error();
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being read as the
  // declaration of a function named `bytes`.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, c.expected);
  // How long the lock took is the machine's: a loaded one rounds it up to 1.
  auto reply = nlohmann::ordered_json::parse(*answer);
  // Has to come before the field is overwritten, or a missing or wrongly typed wait time would be
  // hidden. A missing key reads as null here and fails.
  ASSERT_TRUE(reply["waitedMs"].is_number_unsigned()) << *answer;
  reply["waitedMs"] = 0;
  // Doubled braces stand for single ones in a format string. `bytes` must be the size of the
  // stored file, not of the arguments: the value `null` gives 4.
  EXPECT_EQ(reply.dump(), fmt::format(R"({{"lock":"acquired","waitedMs":0,"attempts":1,"bytes":{}}})", bytes.size()));
}

// Repeats `nest` at namespace scope, because that one is a protected member of the fixture and
// cannot be reached from the list of cases.
std::string nested_list(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Some rules the cases pin: 18446744073709551615 still fits 64 bits and stays whole, while one
// more becomes 1.8446744073709552e+19. A repeated key keeps its first place but takes its last
// value. Columns in the messages count from 1: in `invalid_json` the brace that comes too early is
// character 30. Text broken inside the value is reported under `json`; text broken after it, as in
// `leading_zero` and `text_after_the_arguments`, is reported under `path`.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrittenDocument,
    ::testing::Values(
        WriteCase{"two_members", R"({"path":"a.json","json":{"zeta":1,"alpha":[true]}})",
            "{\r\n    \"zeta\": 1,\r\n    \"alpha\": [\r\n        true\r\n    ]\r\n}"},
        WriteCase{"empty_containers", R"({"path":"a.json","json":{"a":{},"b":[],"c":[{}],"d":[[]],"e":[[1]]}})",
            "{\r\n    \"a\": {},\r\n    \"b\": [],\r\n    \"c\": [\r\n        {}\r\n    ],\r\n    \"d\": [\r\n        []\r\n    ],\r\n    \"e\": [\r\n        [\r\n            1\r\n        ]\r\n    ]\r\n}"},
        WriteCase{"integers", R"({"path":"a.json","json":[null,true,false,0,-7,123456789012345678,18446744073709551615,9223372036854775807,-9223372036854775808,-9223372036854775809,18446744073709551616]})",
            "[\r\n    null,\r\n    true,\r\n    false,\r\n    0,\r\n    -7,\r\n    123456789012345678,\r\n    18446744073709551615,\r\n    9223372036854775807,\r\n    -9223372036854775808,\r\n    -9.223372036854776e+18,\r\n    1.8446744073709552e+19\r\n]"},
        WriteCase{"fractions_and_exponents", R"({"path":"a.json","json":[1.0,1e2,1E-2,-0,-0.0,0.1,1.5e300,123456789012345678901234567890,2.5E+3,5e-324,0.30000000000000004]})",
            "[\r\n    1.0,\r\n    100.0,\r\n    0.01,\r\n    0,\r\n    -0.0,\r\n    0.1,\r\n    1.5e+300,\r\n    1.2345678901234568e+29,\r\n    2500.0,\r\n    5e-324,\r\n    0.30000000000000004\r\n]"},
        WriteCase{"escapes", R"({"path":"a.json","json":["plain","\u00e9\u4E2D","\ud83d\ude00","\/\b\f\n\r\t\"\\","\u0000\u001f\u007f\u0041","\u2028"]})",
            "[\r\n    \"plain\",\r\n    \"\xC3""\xA9""\xE4""\xB8""\xAD""\",\r\n    \"\xF0""\x9F""\x98""\x80""\",\r\n    \"/\\b\\f\\n\\r\\t\\\"\\\\\",\r\n    \"\\u0000\\u001f\x7F""A\",\r\n    \"\xE2""\x80""\xA8""\"\r\n]"},
        WriteCase{"raw_utf8", "{\"path\":\"a.json\",\"json\":[\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\x7F\",\"\xF4\x8F\xBF\xBF\"]}",
            "[\r\n    \"\xC3""\xA9""\xE4""\xB8""\xAD""\xF0""\x9F""\x98""\x80""\x7F""\",\r\n    \"\xF4""\x8F""\xBF""\xBF""\"\r\n]"},
        WriteCase{"a_text", R"({"path":"a.json","json":"text"})",
            "\"text\""},
        WriteCase{"null", R"({"path":"a.json","json":null})",
            "null"},
        WriteCase{"white_space", "\r\n{ \"path\" :\t\"a.json\" ,\n \"json\" : [ 1 , { \"k\" : [ ] , \"l\" : { } } ] }\n ",
            "[\r\n    1,\r\n    {\r\n        \"k\": [],\r\n        \"l\": {}\r\n    }\r\n]"},
        WriteCase{"escaped_keys", R"({"p\u0061th":"a\u002ejson","json":{"\u006b\"ey\n":1,"k\"ey\n2":2,"":3}})",
            "{\r\n    \"k\\\"ey\\n\": 1,\r\n    \"k\\\"ey\\n2\": 2,\r\n    \"\": 3\r\n}"},
        WriteCase{"other_members_passed_over", R"({"other":[1,{"x":2}],"path":"a.json","json":{"a":1},"extra":"x"})",
            "{\r\n    \"a\": 1\r\n}"},
        WriteCase{"repeated_key_in_the_value", R"({"path":"a.json","json":{"a":1,"b":2,"a":{"c":3}}})",
            "{\r\n    \"a\": {\r\n        \"c\": 3\r\n    },\r\n    \"b\": 2\r\n}"},
        WriteCase{"repeated_argument", R"({"path":"b.json","json":1,"json":{"x":2},"path":"a.json"})",
            "{\r\n    \"x\": 2\r\n}"},
        WriteCase{"many_keys", R"({"path":"a.json","json":{"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,"k11":11,"k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k17":17,"k3":"again"}})",
            "{\r\n    \"k0\": 0,\r\n    \"k1\": 1,\r\n    \"k2\": 2,\r\n    \"k3\": \"again\",\r\n    \"k4\": 4,\r\n    \"k5\": 5,\r\n    \"k6\": 6,\r\n    \"k7\": 7,\r\n    \"k8\": 8,\r\n    \"k9\": 9,\r\n    \"k10\": 10,\r\n    \"k11\": 11,\r\n    \"k12\": 12,\r\n    \"k13\": 13,\r\n    \"k14\": 14,\r\n    \"k15\": 15,\r\n    \"k16\": 16,\r\n    \"k17\": 17\r\n}"},
        WriteCase{"byte_order_mark", "\xEF\xBB\xBF{\"path\":\"a.json\",\"json\":1}",
            "1"},
        WriteCase{"number_past_double", R"({"path":"a.json","json":[1,1e400]})",
            "invalid argument `json` of command `write_zorvane_json`: the arguments are not valid JSON: [json.exception.out_of_range.406] number overflow parsing '1e400'", false},
        WriteCase{"negative_number_past_double", R"({"path":"a.json","json":{"a":-1e400}})",
            "invalid argument `json` of command `write_zorvane_json`: the arguments are not valid JSON: [json.exception.out_of_range.406] number overflow parsing '-1e400'", false},
        WriteCase{"invalid_json", R"({"path":"a.json","json":{"a":}})",
            "invalid argument `json` of command `write_zorvane_json`: the arguments are not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 30: syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal", false},
        WriteCase{"lone_high_surrogate", R"({"path":"a.json","json":"\ud800"})",
            "invalid argument `json` of command `write_zorvane_json`: the arguments are not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 32: syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"\\ud800\"'", false},
        WriteCase{"high_surrogate_then_text", R"({"path":"a.json","json":"\ud800\u0041"})",
            "invalid argument `json` of command `write_zorvane_json`: the arguments are not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 37: syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"\\ud800\\u0041'", false},
        WriteCase{"lone_low_surrogate", R"({"path":"a.json","json":"\udc00x"})",
            "invalid argument `json` of command `write_zorvane_json`: the arguments are not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 31: syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF; last read: '\"\\udc00'", false},
        WriteCase{"invalid_utf8", "{\"path\":\"a.json\",\"json\":\"\xFF\"}",
            "invalid argument `json` of command `write_zorvane_json`: the arguments are not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 26: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\xFF""'", false},
        WriteCase{"overlong_utf8", "{\"path\":\"a.json\",\"json\":\"\xC0\xAF\"}",
            "invalid argument `json` of command `write_zorvane_json`: the arguments are not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 26: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\xC0""'", false},
        WriteCase{"surrogate_in_utf8", "{\"path\":\"a.json\",\"json\":\"\xED\xA0\x80\"}",
            "invalid argument `json` of command `write_zorvane_json`: the arguments are not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 27: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\xED""\xA0""'", false},
        WriteCase{"past_unicode_in_utf8", "{\"path\":\"a.json\",\"json\":\"\xF4\x90\x80\x80\"}",
            "invalid argument `json` of command `write_zorvane_json`: the arguments are not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 27: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\xF4""\x90""'", false},
        WriteCase{"cut_utf8", "{\"path\":\"a.json\",\"json\":\"\xE4\xB8\"}",
            "invalid argument `json` of command `write_zorvane_json`: the arguments are not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 28: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\xE4""\xB8""\"'", false},
        WriteCase{"raw_line_end_in_text", "{\"path\":\"a.json\",\"json\":\"a\nb\"}",
            "invalid argument `json` of command `write_zorvane_json`: the arguments are not valid JSON: [json.exception.parse_error.101] parse error at line 2, column 0: syntax error while parsing value - invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n; last read: '\"a<U+000A>'", false},
        WriteCase{"bad_escape", R"({"path":"a.json","json":"\x41"})",
            "invalid argument `json` of command `write_zorvane_json`: the arguments are not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 27: syntax error while parsing value - invalid string: forbidden character after backslash; last read: '\"\\x'", false},
        WriteCase{"leading_zero", R"({"path":"a.json","json":01})",
            "invalid argument `path` of command `write_zorvane_json`: the arguments are not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 26: syntax error while parsing object - unexpected number literal; expected '}'", false},
        WriteCase{"bare_fraction", R"({"path":"a.json","json":1.})",
            "invalid argument `json` of command `write_zorvane_json`: the arguments are not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 27: syntax error while parsing value - invalid number; expected digit after '.'; last read: '1.}'", false},
        WriteCase{"cut_literal", R"({"path":"a.json","json":tru})",
            "invalid argument `json` of command `write_zorvane_json`: the arguments are not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 28: syntax error while parsing value - invalid literal; last read: '\"json\":tru}'", false},
        WriteCase{"trailing_comma", R"({"path":"a.json","json":[1,]})",
            "invalid argument `json` of command `write_zorvane_json`: the arguments are not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 28: syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal", false},
        WriteCase{"text_after_the_arguments", R"({"path":"a.json","json":1} x)",
            "invalid argument `path` of command `write_zorvane_json`: the arguments are not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 28: syntax error while parsing value - invalid literal; last read: '1} x'; expected end of input", false},
        WriteCase{"unclosed", R"({"path":"a.json","json":[1)",
            "invalid argument `json` of command `write_zorvane_json`: the arguments are not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 27: syntax error while parsing array - unexpected end of input; expected ']'", false},
        WriteCase{"no_json", R"({"path":"a.json"})",
            "invalid argument `json` of command `write_zorvane_json`: command `write_zorvane_json` is missing the required key `json`", false},
        WriteCase{"no_path", R"({"json":1})",
            "invalid argument `path` of command `write_zorvane_json`: command `write_zorvane_json` is missing the required key `path`", false},
        WriteCase{"no_arguments", "",
            "invalid argument `path` of command `write_zorvane_json`: command `write_zorvane_json` is missing the required key `path`", false},
        WriteCase{"path_not_text", R"({"path":1,"json":1})",
            "invalid argument `path` of command `write_zorvane_json`: expected a text, found the number 1", false},
        WriteCase{"arguments_a_list", R"([1])",
            "invalid argument `path` of command `write_zorvane_json`: expected an object of named arguments, found a list", false},
        WriteCase{"path_outside", R"({"path":"../a.json","json":1})",
            "path must not contain '..': ../a.json", false},
        WriteCase{"too_deep", R"({"path":"a.json","json":)" + nested_list(512) + "}",
            "the arguments of command `write_zorvane_json` nest deeper than 512 levels", false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zorvane::desktop

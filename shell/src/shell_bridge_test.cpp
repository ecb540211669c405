/*
 * Checks the steps between a page's message and the shell's answer without opening a window:
 * parsing the envelope, writing replies and events, judging permissions, and the path, fs and
 * resize-edge helpers. Where many inputs share one check, they are rows of a parameter table run
 * through a single TEST_P body, so a new case there is a new row. The permission and fs checks
 * start from the value table() returns, a fresh copy each time, so a test may change its own
 * without touching the others.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "shell_internal.h"
#include "zorvane/shell/bridge.h"
#include "zorvane/shell/permissions.h"

namespace zorvane::shell {
namespace {

TEST(PageMessage, JsonArgumentsKeepTheirTextVerbatim) {
  // The keys stand out of alphabetical order on purpose: a body that was parsed and written again
  // through a sorting JSON type would come back as a before b and fail the comparison below.
  auto m = parse_page_message("7 j write_zorvane_json\n{\"b\":1,\"a\":2}");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->id, 7u);
  EXPECT_EQ(m->name, "write_zorvane_json");
  ASSERT_TRUE(std::holds_alternative<JsonBody>(m->body));
  EXPECT_EQ(std::get<JsonBody>(m->body).text, R"({"b":1,"a":2})");
}

TEST(PageMessage, RawBodyArrivesAsBytes) {
  // The letter b marks a base64 body. AP+J holds the six-bit values 0, 15, 62 and 9, which join to
  // the three bytes 00 ff 89, so a zero byte and bytes that are not UTF-8 both have to survive.
  auto m = parse_page_message("1 b stage_issue_screenshot\nAP+J");
  ASSERT_TRUE(m.ok()) << m.error();
  ASSERT_TRUE(std::holds_alternative<RawBody>(m->body));
  EXPECT_EQ(std::get<RawBody>(m->body).bytes, (std::vector<std::uint8_t>{0x00, 0xff, 0x89}));
}

// The envelope is never parsed as JSON: arguments that nest deeply, hold
// line ends or are no JSON at all reach the command's decoding as they are,
// which refuses them there.
TEST(PageMessage, BodyIsTakenWholeAfterTheHeader) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // Only the first line end separates header from body, so the second text keeps its own three.
  // The empty text is accepted because the header's line end is still there; without it the
  // message is refused, as a row of BadPageMessage shows.
  for (const std::string& body : {deep, std::string("{\"a\":\"x\ny\"}\n\n"), std::string("not json"), std::string()}) {
    // The id is 2^64 - 1, the largest that 64 unsigned bits hold, so it must not pass through a
    // signed or floating type on the way.
    auto m = parse_page_message("18446744073709551615 j hostname\n" + body);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->id, 18446744073709551615u);
    EXPECT_EQ(std::get<JsonBody>(m->body).text, body);
  }
}

class BadPageMessage : public ::testing::TestWithParam<const char*> {};
TEST_P(BadPageMessage, IsRefused) { EXPECT_FALSE(parse_page_message(GetParam()).ok()); }
// The rows break the header in different ways: no line end, no id, a space before it, a sign, a
// letter after the digits, no name, then a kind that is unknown, doubled or empty. The last id has
// twenty nines, which is above 2^64 - 1, and has to be refused rather than wrapped round.
INSTANTIATE_TEST_SUITE_P(Messages, BadPageMessage,
                         ::testing::Values("", "7 j hostname", "j hostname\n{}", " j hostname\n{}",
                                           "-1 j hostname\n{}", "1x j hostname\n{}", "1 j\n{}",
                                           "1 x hostname\n{}", "1 jj hostname\n{}", "1  hostname\n{}",
                                           "99999999999999999999 j hostname\n{}"));

TEST(PageMessage, AnEmptyNameIsANameTheDispatchRefuses) {
  // The space after the kind makes the difference: with it the name is present but empty, while "1
  // j" followed directly by the line end is refused.
  auto m = parse_page_message("3 j \n{}");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->name, "");
}

TEST(PageReply, IsTheAnswerOrSentenceMadeValidText) {
  EXPECT_EQ(page_reply_text(R"({"z":1,"a":2})"), R"({"z":1,"a":2})");
  // Each byte that cannot be UTF-8 becomes its own U+FFFD (ef bf bd), so two bad bytes give two of
  // them and the text around them stays.
  EXPECT_EQ(page_reply_text("could not read \xff\xfe.json"), "could not read \xef\xbf\xbd\xef\xbf\xbd.json");
}

TEST(PageEvent, PayloadTravelsAsJsonTextInKeyOrder) {
  ordered_json payload;
  payload["argv"] = {"/bin/z", "--pair"};
  payload["cwd"] = "/tmp";
  auto text = format_page_event("zorvane://second-instance", payload);
  ASSERT_TRUE(text.ok());
  // The payload is encoded twice: first to JSON text, then as a string inside the outer object,
  // which is why its quotes are escaped. The page has to parse it a second time.
  EXPECT_EQ(*text,
            R"({"event":"zorvane://second-instance","payload":"{\"argv\":[\"/bin/z\",\"--pair\"],\"cwd\":\"/tmp\"}"})");
  // Unlike a reply, an event with invalid UTF-8 is not repaired: it comes back as an error, not as
  // an exception.
  EXPECT_FALSE(format_page_event("e", ordered_json(std::string("\xff\xfe"))).ok());
}

TEST(ShellErrors, NameTheCommandAndParameter) {
  EXPECT_EQ(command_not_found("Read_zorvane_json").message, "Command Read_zorvane_json not found");
  EXPECT_EQ(command_not_allowed("shell:window:set_title").message,
            "Command shell:window:set_title not allowed by ACL");
  auto e = state_not_managed("layout", "sidebar_width").message;
  EXPECT_NE(e.find("layout"), std::string::npos);
  EXPECT_NE(e.find("sidebar_width"), std::string::npos);
}

// One window, five operations and a path scope that matches everything, so a refusal in a test
// comes from the window, the operation or a scope the test itself narrowed.
Permissions table() {
  Permissions p;
  p.windows = {"main"};
  p.operations = {"window:close", "fs:exists", "fs:stat", "fs:read_dir", "path:join"};
  p.fs_allow = {"**"};
  return p;
}

struct OperationCase {
  const char* window;
  const char* operation;
  bool allowed;
};
class OperationCheck : public ::testing::TestWithParam<OperationCase> {};
TEST_P(OperationCheck, FollowsTheTableAndNamesTheOperation) {
  auto status = check_operation(table(), GetParam().window, GetParam().operation);
  EXPECT_EQ(status.ok(), GetParam().allowed);
  if (!status.ok()) {
    EXPECT_NE(status.error().find(GetParam().operation), std::string::npos);
  }
}
// Names are compared with their case, so Window:close is refused. The last row asks for the
// operation the first row allows, and fails on the window alone.
INSTANTIATE_TEST_SUITE_P(Table, OperationCheck,
                         ::testing::Values(OperationCase{"main", "window:close", true},
                                           OperationCase{"main", "fs:read_dir", true},
                                           OperationCase{"main", "window:set_size", false},
                                           OperationCase{"main", "window:set_title", false},
                                           OperationCase{"main", "fs:write_file", false},
                                           OperationCase{"main", "Window:close", false},
                                           OperationCase{"other", "window:close", false}));

TEST(FsScope, DenyWinsAndNothingAllowedIsRefused) {
  Permissions p = table();
  EXPECT_TRUE(check_fs_scope(p, "/etc/passwd").ok());
  p.fs_deny = {"/secret/*"};
  // The path also matches the allow pattern `**`, so this shows that deny is stronger. It also
  // shows that a single star crosses slashes, as it covers a/b.
  EXPECT_FALSE(check_fs_scope(p, "/secret/a/b").ok());
  EXPECT_TRUE(check_fs_scope(p, "/open/a").ok());
  // An empty allow list means nothing is allowed, not that there is no limit: the path accepted
  // just above is now refused.
  p.fs_allow.clear();
  EXPECT_FALSE(check_fs_scope(p, "/open/a").ok());
}

TEST(FsOperation, WritesDoNotExist) {
  for (const char* op : {"write_file", "write_text_file", "remove", "mkdir", "rename", "copy_file"}) {
    auto r = detail::fs_operation(op, ordered_json{{"path", "/tmp/x"}}, table());
    ASSERT_FALSE(r.ok()) << op;
    EXPECT_NE(r.error().find(op), std::string::npos);
  }
}

TEST(FsOperation, ReadDirListsANameThatIsNotUtf8Lossily) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/read-dir-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = pattern;
  std::ofstream(folder / "plain.txt") << "x";
  std::ofstream(folder / "bad\xff\xfe.txt") << "x";
  std::filesystem::create_directory(folder / "sub");

  auto listed = detail::fs_operation("read_dir", ordered_json{{"path", folder.string()}}, table());
  // Removed before the assertions, which leave the test when they fail and would leave the folder
  // behind.
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(listed.ok()) << listed.error();
  // The answer must still be writable as the page's JSON text.
  ASSERT_NO_THROW((void)listed->dump());
  // Keyed by name because a directory is listed in no fixed order.
  std::map<std::string, std::pair<bool, bool>> entries;  // name -> isFile, isDirectory
  for (const auto& entry : *listed) {
    entries[entry["name"].get<std::string>()] = {entry["isFile"].get<bool>(),
                                                 entry["isDirectory"].get<bool>()};
  }
  const std::map<std::string, std::pair<bool, bool>> expected = {
      {"plain.txt", {true, false}},
      {"bad\xEF\xBF\xBD\xEF\xBF\xBD.txt", {true, false}},
      {"sub", {false, true}}};
  EXPECT_EQ(entries, expected);
}

struct PathCase {
  const char* op;
  const char* args;
  const char* answer;
};
class PathOperation : public ::testing::TestWithParam<PathCase> {};
TEST_P(PathOperation, Answers) {
  AppInfo info{"zorvane", "4.2.16", "com.example.zorvane"};
  auto r = detail::path_operation(GetParam().op, ordered_json::parse(GetParam().args), info);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), GetParam().answer);
}
// Answers are compared as JSON text, so strings carry quotes and booleans do not. In join an
// absolute part discards what came before it, so /a and /etc give /etc, and `..` is worked out on
// the text: /a/b/../c/d.txt becomes /a/c/d.txt.
INSTANTIATE_TEST_SUITE_P(
    Table, PathOperation,
    ::testing::Values(PathCase{"basename", R"({"path":"/a/b/c.txt"})", R"("c.txt")"},
                      PathCase{"basename", R"({"path":"/a/b/"})", R"("b")"},
                      PathCase{"dirname", R"({"path":"/a/b/c.txt"})", R"("/a/b")"},
                      PathCase{"dirname", R"({"path":"c.txt"})", R"(".")"},
                      PathCase{"extname", R"({"path":"/a/b/c.tar.gz"})", R"("gz")"},
                      PathCase{"extname", R"({"path":"/a/b/Makefile"})", R"("")"},
                      PathCase{"is_absolute", R"({"path":"/a"})", "true"},
                      PathCase{"is_absolute", R"({"path":"a/b"})", "false"},
                      PathCase{"join", R"({"paths":["/a","b/../c","d.txt"]})", R"("/a/c/d.txt")"},
                      PathCase{"join", R"({"paths":["/a","/etc"]})", R"("/etc")"},
                      PathCase{"normalize", R"({"path":"/a/./b//c/../d/"})", R"("/a/b/d")"},
                      PathCase{"resolve", R"({"paths":["/x","y"]})", R"("/x/y")"}));

TEST(PathOperation, MissingArgumentNamesIt) {
  AppInfo info{"zorvane", "4.2.16", "com.example.zorvane"};
  auto r = detail::path_operation("basename", ordered_json::object(), info);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("`path`"), std::string::npos);
}

struct EdgeCase {
  double x, y;
  std::optional<GdkWindowEdge> edge;
};
class ResizeEdge : public ::testing::TestWithParam<EdgeCase> {};
TEST_P(ResizeEdge, PressNearTheFrameGrabsThatEdge) {
  EXPECT_EQ(detail::resize_edge(GetParam().x, GetParam().y, 800, 600), GetParam().edge);
}
// With a border of 6 in a view of 800 by 600, x below 6 is west and x from 794 on is east: 5.9 and
// 794 grab an edge, 6 and 793.9 do not. A press within both borders grabs the corner.
INSTANTIATE_TEST_SUITE_P(
    Frame, ResizeEdge,
    ::testing::Values(EdgeCase{400, 300, std::nullopt}, EdgeCase{6, 6, std::nullopt},
                      EdgeCase{793.9, 593.9, std::nullopt}, EdgeCase{0, 0, GDK_WINDOW_EDGE_NORTH_WEST},
                      EdgeCase{5.9, 300, GDK_WINDOW_EDGE_WEST}, EdgeCase{799, 300, GDK_WINDOW_EDGE_EAST},
                      EdgeCase{794, 300, GDK_WINDOW_EDGE_EAST}, EdgeCase{400, 2, GDK_WINDOW_EDGE_NORTH},
                      EdgeCase{400, 599, GDK_WINDOW_EDGE_SOUTH},
                      EdgeCase{799, 0, GDK_WINDOW_EDGE_NORTH_EAST},
                      EdgeCase{0, 599, GDK_WINDOW_EDGE_SOUTH_WEST},
                      EdgeCase{799, 599, GDK_WINDOW_EDGE_SOUTH_EAST}));

}  // namespace
}  // namespace zorvane::shell

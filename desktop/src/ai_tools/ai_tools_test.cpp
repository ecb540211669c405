/*
 * Checks how tools are detected, how their files are read and how the program's own entry is told
 * from a foreign one. Detection tests build a home folder in a temporary directory, describe it
 * through FakeEnv, and pass that through tool_environment into find_tool_config, so they take the
 * same path as real variables do. The parameterised suites instead feed small texts straight to
 * one function each, with the expected answer beside the text. Of the editing functions only
 * strip_toml_entry is exercised here.
 */
#include "ai_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "zorvane/testing/files.h"

namespace zorvane::desktop::ai_tools {
namespace {

using testing::TempDir;
using testing::write_file;

// An environment made of a table, so that no test depends on the runner's.
struct FakeEnv {
  std::map<std::string, std::string> vars;
  // The returned function points back at this object, so the FakeEnv must outlive it. A text it
  // hands out is valid only until that variable is changed or erased.
  EnvLookup lookup() const {
    return [this](const char* name) -> const char* {
      auto it = vars.find(name);
      // An absent name gives nullptr while an empty value gives "", so tests can tell unset from
      // set but empty.
      return it == vars.end() ? nullptr : it->second.c_str();
    };
  }
};

void make_file(const fs::path& path, std::string_view text = "") {
  // The folders come first so that a test can name a deep path in a single call.
  fs::create_directories(path.parent_path());
  write_file(path, text);
}

// The id must be one from kAiTools; for another one find_ai_tool gives nullptr, which is
// dereferenced here without a check.
const AiToolSpec& tool(std::string_view id) { return *find_ai_tool(id); }

TEST(ToolTable, SevenToolsInTheirOrder) {
  std::vector<std::string_view> ids;
  for (const auto& spec : kAiTools) ids.push_back(spec.id);
  // Comparing the whole list pins the order as well as the ids, because the page and the sync
  // follow it.
  EXPECT_EQ(ids, (std::vector<std::string_view>{"claude-code", "claude-desktop", "cursor", "vscode", "windsurf",
                                                 "gemini", "codex"}));
  // Ids match exactly: neither a capital letter nor a trailing blank is forgiven.
  EXPECT_EQ(find_ai_tool("Cursor"), nullptr);
  EXPECT_EQ(find_ai_tool("cursor "), nullptr);
}

TEST(ToolEnvironmentTest, NeedsAHomeAndKeepsOnlyAbsolutePathFolders) {
  FakeEnv env;
  EXPECT_FALSE(tool_environment(env.lookup()));
  env.vars["HOME"] = "";
  EXPECT_FALSE(tool_environment(env.lookup())) << "an empty HOME is no home";

  // The PATH splits into "/a", "", "relative/bin", "." and "/b", of which only the first and last
  // are absolute. The relative XDG_CONFIG_HOME is passed over too, which leaves the default under
  // home.
  env.vars = {{"HOME", "/home/u"}, {"PATH", "/a::relative/bin:.:/b"}, {"CODEX_HOME", ""},
              {"XDG_CONFIG_HOME", "not/absolute"}};
  auto got = tool_environment(env.lookup());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->path_dirs, (std::vector<fs::path>{"/a", "/b"}));
  EXPECT_FALSE(got->codex_home) << "an empty CODEX_HOME counts as unset";
  EXPECT_EQ(got->config_home, fs::path("/home/u/.config"));
}

// Gives each test a fresh home folder with HOME pointing at it. PATH stays unset unless a test
// sets it, so the runner's own programs cannot be found by accident.
class Detection : public ::testing::Test {
 protected:
  TempDir dir;
  FakeEnv env;
  fs::path home() const { return dir.path() / "home"; }
  void SetUp() override {
    fs::create_directories(home());
    env.vars["HOME"] = home().string();
  }
  // The variables are read again on every call, so a test may change env or the folders between
  // two finds. HOME must stay set, since the environment is dereferenced unchecked.
  std::optional<ToolDetection> find(std::string_view id) {
    auto e = tool_environment(env.lookup());
    return find_tool_config(tool(id), *e);
  }
};

TEST_F(Detection, ClaudeProgramFolderOrderBeforeNameOrderAndFoldersSkipped) {
  const fs::path a = dir.path() / "a", b = dir.path() / "b", c = dir.path() / "c";
  // The entry in a has the right name but is not a regular file, so the search moves on to b. The
  // match in b then wins over the one in c because b comes earlier in PATH.
  fs::create_directories(a / "claude");  // a folder named like the program
  make_file(b / "claude");
  make_file(c / "claude");
  env.vars["PATH"] = a.string() + ":" + b.string() + ":" + c.string();
  auto found = find("claude-code");
  ASSERT_TRUE(found);
  const auto& cli = std::get<ClaudeCliLocation>(found->location);
  EXPECT_EQ(cli.program, b / "claude");
  EXPECT_EQ(cli.config_file, home() / ".claude.json");

  // Here a/x and b/x do not exist and a/claude is a folder, which leaves b/claude as the only
  // match.
  EXPECT_EQ(first_file_in_folders({a, b}, {"x", "claude"}), b / "claude");
  EXPECT_EQ(first_file_in_folders({}, {"claude"}), std::nullopt);
}

TEST_F(Detection, ClaudeFallbacksAndItsConfigFileAloneIsNotEnough) {
  // The file even holds the program's own entry, yet without a claude program to run the tool does
  // not count as installed.
  make_file(home() / ".claude.json", R"({"mcpServers":{"quib":{"args":["fleet_mcp.py"]}}})");
  EXPECT_FALSE(find("claude-code"));
  make_file(home() / ".npm-global" / "bin" / "claude");
  ASSERT_TRUE(find("claude-code"));
  EXPECT_EQ(std::get<ClaudeCliLocation>(find("claude-code")->location).program,
            home() / ".npm-global" / "bin" / "claude");
  // Both fallback programs exist from here on, and the answer changes to this one: .local/bin is
  // searched ahead of .npm-global/bin.
  make_file(home() / ".local" / "bin" / "claude");
  EXPECT_EQ(std::get<ClaudeCliLocation>(find("claude-code")->location).program,
            home() / ".local" / "bin" / "claude");
}

TEST_F(Detection, AToolCountsWhenTheFolderOfItsFileExists) {
  EXPECT_FALSE(find("cursor"));
  // The folder alone turns the answer around; mcp.json is still missing, and the location names it
  // all the same.
  fs::create_directories(home() / ".cursor");
  auto cursor = find("cursor");
  ASSERT_TRUE(cursor);
  EXPECT_EQ(std::get<ConfigFilesLocation>(cursor->location).config_files,
            (std::vector<fs::path>{home() / ".cursor" / "mcp.json"}));
  EXPECT_FALSE(mcp_entry_status(*cursor)) << "the file itself is absent";

  // A file where the folder should be is not a folder.
  make_file(home() / ".gemini");
  EXPECT_FALSE(find("gemini"));
}

TEST_F(Detection, ConfigFoldersFollowXdgAndCodexHome) {
  const fs::path xdg = dir.path() / "xdg";
  env.vars["XDG_CONFIG_HOME"] = xdg.string();
  fs::create_directories(xdg / "Code" / "User");
  fs::create_directories(xdg / "Claude");
  // Only the first candidate is compared, so this test says nothing about further files a tool may
  // have.
  EXPECT_EQ(std::get<ConfigFilesLocation>(find("vscode")->location).config_files.front(),
            xdg / "Code" / "User" / "mcp.json");
  EXPECT_EQ(std::get<ConfigFilesLocation>(find("claude-desktop")->location).config_files.front(),
            xdg / "Claude" / "claude_desktop_config.json");

  // With an empty CODEX_HOME the folder under home is used.
  fs::create_directories(home() / ".codex");
  env.vars["CODEX_HOME"] = "";
  EXPECT_EQ(std::get<ConfigFilesLocation>(find("codex")->location).config_files.front(),
            home() / ".codex" / "config.toml");
  // The .codex folder under home still exists at this point, so finding nothing shows that
  // CODEX_HOME replaces the default folder and is not merely tried before it.
  env.vars["CODEX_HOME"] = (dir.path() / "codex").string();
  EXPECT_FALSE(find("codex")) << "CODEX_HOME set but its folder missing";
}

// The label becomes part of the test's name, so it must be unique within the suite and made of
// letters, digits and underscores only. The same holds for the other case tables below.
struct JsonReadCase {
  const char* label;
  std::string text;
  bool readable;
};

class JsonReading : public ::testing::TestWithParam<JsonReadCase> {};

TEST_P(JsonReading, RefusesWhatIsNotPlainJson) {
  TempDir dir;
  const fs::path file = dir.path() / "mcp.json";
  write_file(file, GetParam().text);
  auto read = read_json_config(file);
  EXPECT_EQ(read.ok(), GetParam().readable);
  if (!read.ok()) {
    // The message carries the path but not the reason, so every refused text gives the same error
    // for the same file.
    EXPECT_EQ(read.error(), "could not read " + file.string());
  }
}

// An empty or blank file is an error, unlike a missing one, so that it is not mistaken for a
// configuration yet to be created. The two nesting cases lie on either side of kMaxJsonDepth: 600
// brackets exceed 512 and are refused, 500 are accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReading,
    ::testing::Values(JsonReadCase{"object", R"({"a": 1})", true},
                      JsonReadCase{"surrounding_blanks", "\n {\"a\": [1, 2]} \n", true},
                      JsonReadCase{"empty", "", false}, JsonReadCase{"blank", "  \n", false},
                      JsonReadCase{"bom", "\xEF\xBB\xBF{}", false},
                      JsonReadCase{"line_comment", "{\n// servers\n\"a\": 1}", false},
                      JsonReadCase{"trailing_comma", R"({"a": 1,})", false},
                      JsonReadCase{"two_values", "{} {}", false},
                      JsonReadCase{"invalid_utf8", "{\"a\": \"\xC3\x28\"}", false},
                      // Writing such a file back would drop one of the two.
                      JsonReadCase{"repeated_key", R"({"servers": {"x": 1, "x": 2}})", false},
                      JsonReadCase{"too_deep", std::string(600, '[') + std::string(600, ']'), false},
                      JsonReadCase{"deep_enough", std::string(500, '[') + std::string(500, ']'), true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ConfigReading, MissingFilesAndNonRegularFiles) {
  TempDir dir;
  auto missing = read_json_config(dir.path() / "none.json");
  // A missing file is a successful read with its own alternative, which lets a caller tell
  // "nothing there yet" from "could not read".
  ASSERT_TRUE(missing);
  EXPECT_TRUE(std::holds_alternative<FileMissing>(*missing));
  auto text = read_text_config(dir.path() / "none.toml");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");

  // A pipe under a configuration file's name answers at once.
  const fs::path fifo = dir.path() / "config.toml";
  // The test never opens the pipe's writing end, so a blocking open for reading would hang here
  // instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(read_text_config(fifo));
  EXPECT_FALSE(read_json_config(fifo));
}

struct OwnCase {
  const char* label;
  const char* entry;
  bool own;
};

class OwnEntry : public ::testing::TestWithParam<OwnCase> {};

TEST_P(OwnEntry, IsToldByTheScriptAtTheEndOfAnArgument) {
  // The entry is parsed by the library directly, so each case must be valid JSON; the last one is
  // valid but not an object.
  EXPECT_EQ(is_own_entry(ordered_json::parse(GetParam().entry)), GetParam().own);
}

// The script may be any element of "args", as "-u" before it shows, but the name must end that
// element: "fleet_mcp.py.bak" contains it and still fails. Case matters, and "command" is not
// consulted.
INSTANTIATE_TEST_SUITE_P(
    Cases, OwnEntry,
    ::testing::Values(OwnCase{"full_path", R"({"args": ["/d/agent/src/fleet_mcp.py"]})", true},
                      OwnCase{"bare_name", R"({"args": ["-u", "fleet_mcp.py"]})", true},
                      OwnCase{"capitals", R"({"args": ["/d/FLEET_MCP.PY"]})", false},
                      OwnCase{"in_the_middle", R"({"args": ["fleet_mcp.py.bak"]})", false},
                      OwnCase{"args_not_array", R"({"args": "fleet_mcp.py"})", false},
                      OwnCase{"command_only", R"({"command": "fleet_mcp.py"})", false},
                      OwnCase{"not_object", R"(["fleet_mcp.py"])", false}),
    [](const auto& info) { return std::string(info.param.label); });

struct TomlCase {
  const char* label;
  const char* text;
  TomlEntryState state;
};

class TomlState : public ::testing::TestWithParam<TomlCase> {};

// Absent means no table of that name, Foreign means the name is taken by an entry without the
// script's name in its own lines. A lone sub-table therefore gives Foreign, not Absent.
TEST_P(TomlState, FollowsTheLineRules) { EXPECT_EQ(toml_entry_state(GetParam().text), GetParam().state); }

// Several cases guard against taking text for a header. In quotes_that_open_no_string one run of
// quotes follows an escaped quote and another sits in a comment, so no multi-line string opens and
// the later header counts. In an_entry_after_a_closed_string the closing run is longer than three
// quotes, which TOML permits, and the string must still end there. A header-like line inside a
// string or an array is plain content.
INSTANTIATE_TEST_SUITE_P(
    Cases, TomlState,
    ::testing::Values(
        TomlCase{"none", "model = 'x'\n[mcp_servers.other]\ncommand = 'fleet_mcp.py'\n", TomlEntryState::Absent},
        TomlCase{"own", "[mcp_servers.quib]\ncommand = 'py'\nargs = ['/d/fleet_mcp.py']\n", TomlEntryState::Own},
        TomlCase{"own_crlf", "[mcp_servers.quib]\r\nargs = ['fleet_mcp.py']\r\n", TomlEntryState::Own},
        TomlCase{"foreign", "[mcp_servers.quib]\ncommand = 'other'\n", TomlEntryState::Foreign},
        TomlCase{"comment_counts", "[mcp_servers.quib]\n# runs fleet_mcp.py\n", TomlEntryState::Own},
        TomlCase{"doubled_brackets_and_blanks", "[[ mcp_servers.quib ]]\nargs=['fleet_mcp.py']\n",
                 TomlEntryState::Own},
        TomlCase{"header_with_comment_is_not_recognised", "[mcp_servers.quib] # mine\nargs=['fleet_mcp.py']\n",
                 TomlEntryState::Absent},
        TomlCase{"sub_table_alone", "[mcp_servers.quib.env]\nKEY = 'fleet_mcp.py'\n", TomlEntryState::Foreign},
        TomlCase{"sub_table_lines_do_not_count",
                 "[mcp_servers.quib]\ncommand='x'\n[mcp_servers.quib.env]\nK='fleet_mcp.py'\n",
                 TomlEntryState::Foreign},
        TomlCase{"prefix_of_another_name", "[mcp_servers.quibble]\nargs=['fleet_mcp.py']\n",
                 TomlEntryState::Absent},
        TomlCase{"header_inside_a_basic_string", "notes = \"\"\"\n[mcp_servers.quib]\nfleet_mcp.py\n\"\"\"\n",
                 TomlEntryState::Absent},
        TomlCase{"header_inside_a_literal_string", "notes = '''\n[mcp_servers.quib]\nfleet_mcp.py\n'''\n",
                 TomlEntryState::Absent},
        TomlCase{"quotes_that_open_no_string",
                 "a = \"\\\"\"\"\" # \"\"\"\nb = 'x'\n[mcp_servers.quib]\nargs=['fleet_mcp.py']\n",
                 TomlEntryState::Own},
        TomlCase{"an_entry_after_a_closed_string",
                 "notes = \"\"\"\n[x]\n\"\"\"\"\"\n[mcp_servers.quib]\nargs=['fleet_mcp.py']\n", TomlEntryState::Own},
        TomlCase{"header_inside_an_array", "a = [\n[mcp_servers.quib],\n]\n", TomlEntryState::Absent}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(StripToml, DropsTheTableAndItsSubTablesAndKeepsEveryOtherByte) {
  // Of these eight lines the third to the sixth go: the table, its command, the sub-table and its
  // key. Removal stops at the next header that is not under quib, and the "\r\n" ends and the
  // trailing comment survive.
  const std::string text =
      "# top\r\nmodel = 'o3'\r\n[mcp_servers.quib]\r\ncommand = 'py'\r\n[mcp_servers.quib.env]\r\nA = '1'\r\n"
      "[mcp_servers.other]\r\ncommand = 'node' # keep\r\n";
  EXPECT_EQ(strip_toml_entry(text), "# top\r\nmodel = 'o3'\r\n[mcp_servers.other]\r\ncommand = 'node' # keep\r\n");
  EXPECT_EQ(strip_toml_entry("a = 1"), "a = 1") << "a last line without its end stays";
}

TEST(EntryStatus, EveryFileMustHoldTheOwnEntry) {
  TempDir dir;
  const fs::path one = dir.path() / "one.json", two = dir.path() / "two.json";
  write_file(one, R"({"mcpServers": {"quib": {"args": ["/x/fleet_mcp.py"]}}})");
  write_file(two, R"({"mcpServers": {}})");
  // Built by hand rather than by find_tool_config, so the files can have any name. The second file
  // has a server map without the entry, which is enough to make the whole tool's status false.
  ToolDetection both{&tool("claude-desktop"), ConfigFilesLocation{{one, two}}};
  EXPECT_FALSE(mcp_entry_status(both));
  ToolDetection first{&tool("claude-desktop"), ConfigFilesLocation{{one}}};
  EXPECT_TRUE(mcp_entry_status(first));
  // The same file that just passed now fails, because the spec's json_key decides which map is
  // searched.
  ToolDetection vscode{&tool("vscode"), ConfigFilesLocation{{one}}};
  EXPECT_FALSE(mcp_entry_status(vscode)) << "vs code keeps its servers under \"servers\"";
}

}  // namespace
}  // namespace zorvane::desktop::ai_tools

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "ai_tools.h"
#include "zorvane/testing/files.h"

namespace zorvane::desktop::ai_tools {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kPy = "/data/python/bin/python3";
constexpr std::string_view kScript = "/data/agent/src/fleet_mcp.py";

const AiToolSpec& tool(std::string_view id) { return *find_ai_tool(id); }

ToolDetection files_of(std::string_view id, std::vector<fs::path> files) {
  return ToolDetection{&tool(id), ConfigFilesLocation{std::move(files)}};
}

struct stat stat_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st;
}

class JsonEditing : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path file = dir.path() / "mcp.json";
};

TEST_F(JsonEditing, ANewFileHoldsOnlyTheEntryInItsExactForm) {
  ASSERT_TRUE(install_mcp_entry(files_of("cursor", {file}), kPy, kScript));
  EXPECT_EQ(read_file(file),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"quib\": {\n"
            "      \"type\": \"stdio\",\n"
            "      \"command\": \"/data/python/bin/python3\",\n"
            "      \"args\": [\n"
            "        \"/data/agent/src/fleet_mcp.py\"\n"
            "      ]\n"
            "    }\n"
            "  }\n"
            "}\n");
  EXPECT_TRUE(mcp_entry_status(files_of("cursor", {file})));
  EXPECT_TRUE(testing::temp_files_in(dir.path()).empty());
}

TEST_F(JsonEditing, AnOutdatedEntryIsRebuiltInPlaceAndEverythingElseKept) {
  write_file(file, R"({"theme": "dark", "mcpServers": {
    "first": {"command": "node", "env": {"API_KEY": "s3cr3t", "Z": 1.5}},
    "quib": {"command": "/old/python", "args": ["/old/fleet_mcp.py"], "extra": true},
    "last": {"url": "https://x"}}, "zeta": [1, 2]})");
  ASSERT_TRUE(install_mcp_entry(files_of("windsurf", {file}), kPy, kScript));
  auto doc = ordered_json::parse(read_file(file));
  std::vector<std::string> keys, servers;
  for (auto& [k, v] : doc.items()) keys.push_back(k);
  for (auto& [k, v] : doc["mcpServers"].items()) servers.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"theme", "mcpServers", "zeta"}));
  EXPECT_EQ(servers, (std::vector<std::string>{"first", "quib", "last"}));
  EXPECT_EQ(doc["mcpServers"]["first"].dump(), R"({"command":"node","env":{"API_KEY":"s3cr3t","Z":1.5}})");
  EXPECT_EQ(doc["mcpServers"]["quib"].dump(),
            R"({"command":"/data/python/bin/python3","args":["/data/agent/src/fleet_mcp.py"]})");
}

TEST_F(JsonEditing, AMatchingEntryIsLeftAloneUnlessItLacksTheTypeItsToolNeeds) {
  const std::string entry = R"({"mcpServers": {"quib": {"command": "/data/python/bin/python3",
      "args": ["/data/agent/src/fleet_mcp.py"]}}})";
  write_file(file, entry);
  ASSERT_TRUE(install_mcp_entry(files_of("windsurf", {file}), kPy, kScript));
  EXPECT_EQ(read_file(file), entry) << "windsurf needs no type: nothing written";
  const auto before = stat_of(file).st_ino;
  ASSERT_TRUE(install_mcp_entry(files_of("cursor", {file}), kPy, kScript));
  EXPECT_NE(stat_of(file).st_ino, before);
  EXPECT_EQ(ordered_json::parse(read_file(file))["mcpServers"]["quib"].begin().key(), "type");
}

TEST_F(JsonEditing, FilesItCannotReadOrDoesNotOwnAreLeftUntouched) {
  struct Case {
    const char* text;
    std::string error;
  } cases[] = {
      {"{\n  // my servers\n  \"servers\": {}\n}", "could not read " + file.string()},
      {R"({"servers": {},})", "could not read " + file.string()},
      {R"({"servers": []})", "could not read " + file.string()},
      {R"([1, 2])", "could not read " + file.string()},
      {R"({"servers": {"quib": {"command": "npx", "args": ["quib-server"]}}})",
       "a different quib is configured in vs code"},
  };
  for (const auto& c : cases) {
    write_file(file, c.text);
    auto done = install_mcp_entry(files_of("vscode", {file}), kPy, kScript);
    ASSERT_FALSE(done) << c.text;
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(read_file(file), c.text);
    auto removed = remove_mcp_entry(files_of("vscode", {file}));
    if (c.error.starts_with("a different")) {
      EXPECT_EQ(removed.error(), c.error);
    }
    EXPECT_EQ(read_file(file), c.text);
  }
}

TEST_F(JsonEditing, AFailingFileDoesNotStopTheNextAndItsErrorIsTheAnswer) {
  const fs::path broken = dir.path() / "a.json", good = dir.path() / "b.json";
  write_file(broken, "{oops");
  auto done = install_mcp_entry(files_of("claude-desktop", {broken, good}), kPy, kScript);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "could not read " + broken.string());
  EXPECT_TRUE(mcp_entry_status(files_of("claude-desktop", {good})));
}

TEST_F(JsonEditing, RemovalTakesOnlyTheOwnEntryAndLeavesAnEmptyMap) {
  write_file(file, R"({"mcpServers": {"quib": {"args": ["/d/fleet_mcp.py"]}}, "after": 1})");
  ASSERT_TRUE(remove_mcp_entry(files_of("gemini", {file})));
  EXPECT_EQ(read_file(file), "{\n  \"mcpServers\": {},\n  \"after\": 1\n}\n");
  ASSERT_TRUE(remove_mcp_entry(files_of("gemini", {dir.path() / "missing.json"})));
}

TEST_F(JsonEditing, ALinkedFileStaysALinkAndKeepsItsMode) {
  const fs::path real = dir.path() / "real.json";
  write_file(real, "{}");
  ::chmod(real.c_str(), 0640);
  fs::create_symlink(real, file);
  ASSERT_TRUE(install_mcp_entry(files_of("cursor", {file}), kPy, kScript));
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_TRUE(mcp_entry_status(files_of("cursor", {real})));
  EXPECT_EQ(stat_of(real).st_mode & 07777, 0640u);
}

class TomlEditing : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path file = dir.path() / "config.toml";
  ToolDetection codex() const { return files_of("codex", {file}); }
  static constexpr std::string_view kBlock =
      "[mcp_servers.quib]\ncommand = '/data/python/bin/python3'\nargs = ['/data/agent/src/fleet_mcp.py']\n";
};

TEST_F(TomlEditing, InstallAppendsAfterOneBlankLineAndIsIdempotent) {
  write_file(file, "model = 'o3'");
  ASSERT_TRUE(install_mcp_entry(codex(), kPy, kScript));
  EXPECT_EQ(read_file(file), "model = 'o3'\n\n" + std::string(kBlock));
  const auto before = stat_of(file).st_ino;
  ASSERT_TRUE(install_mcp_entry(codex(), kPy, kScript));
  EXPECT_EQ(stat_of(file).st_ino, before) << "unchanged text is not rewritten";

  fs::remove(file);
  ASSERT_TRUE(install_mcp_entry(codex(), kPy, kScript));
  EXPECT_EQ(read_file(file), kBlock);
}

TEST_F(TomlEditing, AnOwnTableInTheMiddleMovesToTheEndAndCrlfLinesStay) {
  write_file(file,
             "# mine\r\n[mcp_servers.quib]\r\ncommand = 'old'\r\nargs = ['/old/fleet_mcp.py']\r\n"
             "[mcp_servers.quib.env]\r\nA = '1'\r\n[profiles.x]\r\nmodel = 'y' # note\r\n");
  ASSERT_TRUE(install_mcp_entry(codex(), kPy, kScript));
  EXPECT_EQ(read_file(file), "# mine\r\n[profiles.x]\r\nmodel = 'y' # note\n\n" + std::string(kBlock));
}

TEST_F(TomlEditing, AMisreadHeaderNeverProducesASecondTable) {
  for (const char* text : {"[mcp_servers.quib] # mine\ncommand = 'x'\nargs = ['/d/fleet_mcp.py']\n",
                           "[mcp_servers.\"quib\"]\ncommand = 'x'\nargs = ['/d/fleet_mcp.py']\n"}) {
    write_file(file, text);
    auto done = install_mcp_entry(codex(), kPy, kScript);
    ASSERT_FALSE(done) << text;
    EXPECT_TRUE(done.error().starts_with("could not write " + file.string() + ": ")) << done.error();
    EXPECT_EQ(read_file(file), text);
  }
}

TEST_F(TomlEditing, RefusalsLeaveTheFileAlone) {
  write_file(file, "[mcp_servers.quib]\ncommand = 'npx'\n");
  EXPECT_EQ(install_mcp_entry(codex(), kPy, kScript).error(), "a different quib is configured in codex");
  EXPECT_EQ(remove_mcp_entry(codex()).error(), "a different quib is configured in codex");
  EXPECT_EQ(install_mcp_entry(codex(), "/it's/python3", kScript).error(),
            "could not write " + file.string() + ": the path has a quote in it");
  EXPECT_EQ(install_mcp_entry(codex(), kPy, "/a\n[x]/fleet_mcp.py").error(),
            "could not write " + file.string() + ": the path has a quote in it");
  EXPECT_EQ(read_file(file), "[mcp_servers.quib]\ncommand = 'npx'\n");
}

TEST_F(TomlEditing, RemovingTheOnlyTableLeavesAnEmptyFile) {
  write_file(file, kBlock);
  ASSERT_TRUE(remove_mcp_entry(codex()));
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(read_file(file), "");
  write_file(file, "a = 1\n\n" + std::string(kBlock) + "\n\n");
  ASSERT_TRUE(remove_mcp_entry(codex()));
  EXPECT_EQ(read_file(file), "a = 1\n");
}

// A stand-in for the claude program: records its arguments, then behaves as
// the test's script says.
class ClaudeProgram : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path program = dir.path() / "claude";
  fs::path calls = dir.path() / "calls";
  fs::path config = dir.path() / ".claude.json";

  void behave(std::string_view body) {
    write_file(program, "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\n" + std::string(body) + "\n");
    ::chmod(program.c_str(), 0755);
  }
  ToolDetection detection() const { return ToolDetection{&tool("claude-code"), ClaudeCliLocation{program, config}}; }
  std::string recorded() const { return fs::exists(calls) ? read_file(calls) : ""; }
};

TEST_F(ClaudeProgram, AddRunsWithEveryArgumentAsOne) {
  behave("exit 0");
  ASSERT_TRUE(install_mcp_entry(detection(), "/my data/python3", kScript));
  EXPECT_EQ(recorded(), "mcp add -s user quib -- /my data/python3 /data/agent/src/fleet_mcp.py\n");
}

TEST_F(ClaudeProgram, ACurrentEntryRunsNothingAnOutdatedOneIsReplacedAForeignOneRefused) {
  behave("exit 0");
  write_file(config, R"({"mcpServers": {"quib": {"command": "/data/python/bin/python3",
      "args": ["/data/agent/src/fleet_mcp.py"]}}})");
  ASSERT_TRUE(install_mcp_entry(detection(), kPy, kScript));
  EXPECT_EQ(recorded(), "");

  write_file(config, R"({"mcpServers": {"quib": {"command": "/old", "args": ["/old/fleet_mcp.py"]}}})");
  ASSERT_TRUE(install_mcp_entry(detection(), kPy, kScript));
  EXPECT_EQ(recorded(),
            "mcp remove -s user quib\nmcp add -s user quib -- /data/python/bin/python3 "
            "/data/agent/src/fleet_mcp.py\n");

  fs::remove(calls);
  write_file(config, R"({"mcpServers": {"quib": {"command": "npx", "args": ["other"]}}})");
  EXPECT_EQ(install_mcp_entry(detection(), kPy, kScript).error(), "a different quib is configured in claude code");
  EXPECT_EQ(remove_mcp_entry(detection()).error(), "a different quib is configured in claude code");
  EXPECT_EQ(recorded(), "");
}

TEST_F(ClaudeProgram, AFailedRunAnswersItsExitCode) {
  behave("exit 1");
  EXPECT_EQ(run_claude_cli(program, {"mcp", "remove"}).error(), "claude mcp failed (exit code: 1)");
  EXPECT_EQ(run_claude_cli(dir.path() / "absent", {}).error(), "could not start claude: No such file or directory");
}

// Ended: no such process, or a zombie waiting for whoever adopted it.
bool gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(ClaudeProgram, AtTheDeadlineTheProgramAndWhatItStartedAreKilled) {
  const fs::path pids = dir.path() / "pids";
  behave("sleep 600 & echo $! > '" + pids.string() + ".tmp'; echo $$ >> '" + pids.string() +
         ".tmp'; mv '" + pids.string() + ".tmp' '" + pids.string() + "'; wait");
  ClaudeRunOptions options;
  options.deadline = std::chrono::milliseconds(1500);
  auto done = run_claude_cli(program, {}, options);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "claude mcp timed out");
  ASSERT_TRUE(fs::exists(pids)) << "the stand-in did not get going";
  std::istringstream in(read_file(pids));
  pid_t child = 0, shell = 0;
  in >> child >> shell;
  EXPECT_TRUE(gone(shell));
  EXPECT_TRUE(gone(child)) << "the program's own child outlived the deadline";
}

}  // namespace
}  // namespace zorvane::desktop::ai_tools

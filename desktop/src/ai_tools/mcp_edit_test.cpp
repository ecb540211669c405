/*
 * Drives installing, removing and sweeping through real files in temporary folders, and compares
 * the bytes, inode, mode and link state left on disk. The file-based tests build a detection by
 * hand, so each names the tool and the files to edit, and the fixtures give every test a fresh
 * folder. An unchanged inode shows that nothing was written, since a write replaces the file
 * rather than filling it in place. The tests of the claude program put a shell script in its place
 * and read back the arguments it logged. Expected error texts are spelled out in full in most
 * places, so rewording a message in the editing code breaks tests here.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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

// The lookup result is dereferenced unchecked, so `id` must be one that `find_ai_tool` knows.
const AiToolSpec& tool(std::string_view id) { return *find_ai_tool(id); }

// The detection points at the spec that `tool` returns by reference and does not own it. No search
// for the tool takes place, so the files need not exist.
ToolDetection files_of(std::string_view id, std::vector<fs::path> files) {
  return ToolDetection{&tool(id), ConfigFilesLocation{std::move(files)}};
}

// Follows links, so for a linked file it reports on the target. When the file is missing the
// zeroed struct comes back, with inode 0 and mode 0.
struct stat stat_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st;
}

class JsonEditing : public ::testing::Test {
 protected:
  TempDir dir;
  // Only a path until a test writes it. It must stay declared after `dir`, because its initialiser
  // reads `dir.path()`.
  fs::path file = dir.path() / "mcp.json";
};

TEST_F(JsonEditing, ANewFileHoldsOnlyTheEntryInItsExactForm) {
  ASSERT_TRUE(install_mcp_entry(files_of("cursor", {file}), kPy, kScript));
  // Compared as raw text, not as parsed JSON, so that indentation, key order and the final line
  // end are pinned too.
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
  // The old entry counts as the program's own although both of its paths differ from the new ones.
  // Its whole value is replaced, which is why `extra` is gone below, and windsurf's entry gets no
  // `type`.
  ASSERT_TRUE(install_mcp_entry(files_of("windsurf", {file}), kPy, kScript));
  auto doc = ordered_json::parse(read_file(file));
  std::vector<std::string> keys, servers;
  for (auto& [k, v] : doc.items()) keys.push_back(k);
  for (auto& [k, v] : doc["mcpServers"].items()) servers.push_back(k);
  // These are ordered comparisons: `ordered_json` keeps insertion order, so a version that erased
  // the entry and added it again would put "quib" after "last" and fail.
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
  // Taken after the windsurf install, which wrote nothing. The cursor install finds the same
  // command and script but no `type`, so it must replace the file and the inode changes.
  const auto before = stat_of(file).st_ino;
  ASSERT_TRUE(install_mcp_entry(files_of("cursor", {file}), kPy, kScript));
  EXPECT_NE(stat_of(file).st_ino, before);
  // `new_entry` inserts `type` before the other keys, so it comes first in the rebuilt entry.
  EXPECT_EQ(ordered_json::parse(read_file(file))["mcpServers"]["quib"].begin().key(), "type");
}

TEST_F(JsonEditing, FilesItCannotReadOrDoesNotOwnAreLeftUntouched) {
  // The first two texts are not JSON, the next two are JSON of the wrong shape (an array where an
  // object is needed), and the last is well formed but holds someone else's entry.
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
    // Removal's answer is compared for the foreign entry alone, because it need not fail where an
    // install does: with `"servers": []` there is no map to take an entry from, so it succeeds
    // without writing. The bytes are checked in every case.
    if (c.error.starts_with("a different")) {
      EXPECT_EQ(removed.error(), c.error);
    }
    EXPECT_EQ(read_file(file), c.text);
  }
}

TEST_F(JsonEditing, AFailingFileDoesNotStopTheNextAndItsErrorIsTheAnswer) {
  const fs::path broken = dir.path() / "a.json", good = dir.path() / "b.json";
  write_file(broken, "{oops");
  // The broken file comes first on purpose: `each_file` must remember its error, go on to the good
  // file, and still answer with the first error.
  auto done = install_mcp_entry(files_of("claude-desktop", {broken, good}), kPy, kScript);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "could not read " + broken.string());
  EXPECT_TRUE(mcp_entry_status(files_of("claude-desktop", {good})));
}

TEST_F(JsonEditing, RemovalTakesOnlyTheOwnEntryAndLeavesAnEmptyMap) {
  // The entry has no `command`, yet removal accepts it as the program's own.
  write_file(file, R"({"mcpServers": {"quib": {"args": ["/d/fleet_mcp.py"]}}, "after": 1})");
  ASSERT_TRUE(remove_mcp_entry(files_of("gemini", {file})));
  EXPECT_EQ(read_file(file), "{\n  \"mcpServers\": {},\n  \"after\": 1\n}\n");
  // A missing file has nothing to remove, which counts as success.
  ASSERT_TRUE(remove_mcp_entry(files_of("gemini", {dir.path() / "missing.json"})));
}

TEST_F(JsonEditing, ALinkedFileStaysALinkAndKeepsItsMode) {
  const fs::path real = dir.path() / "real.json";
  write_file(real, "{}");
  ::chmod(real.c_str(), 0640);
  fs::create_symlink(real, file);
  // The write goes to the link's resolved target; a rename onto the link's own path would turn it
  // into a regular file. The temporary is created with mode 0600, so 0640 at the end shows that
  // the target's mode was carried over.
  ASSERT_TRUE(install_mcp_entry(files_of("cursor", {file}), kPy, kScript));
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_TRUE(mcp_entry_status(files_of("cursor", {real})));
  // The mask drops the file type bits and leaves the permissions with the setuid, setgid and
  // sticky bits.
  EXPECT_EQ(stat_of(real).st_mode & 07777, 0640u);
}

// Other servers' numbers, exactly as their owners wrote them; a parser's
// machine values would round, clip or normalise every one of these.
class NumbersOfOtherServers : public JsonEditing, public ::testing::WithParamInterface<const char*> {};

TEST_P(NumbersOfOtherServers, KeepTheirTextThroughAnInstallAndARemoval) {
  const std::string number = GetParam();
  const std::string kept = "\"n\": " + number;
  write_file(file, "{\"mcpServers\": {\"other\": {\"n\": " + number + ", \"list\": [" + number + "]}}}");
  ASSERT_TRUE(install_mcp_entry(files_of("cursor", {file}), kPy, kScript));
  const std::string installed = read_file(file);
  EXPECT_NE(installed.find(kept), std::string::npos) << installed;
  // Looks for the array element alone on its line, at four levels of two spaces, so a longer or
  // shorter spelling of the number cannot match.
  EXPECT_NE(installed.find("\n        " + number + "\n"), std::string::npos) << installed;
  ASSERT_TRUE(remove_mcp_entry(files_of("cursor", {file})));
  // After the removal the whole file is compared: `mcpServers` stays because it still holds the
  // other server, and the layout is the writer's own, not the one-line input.
  EXPECT_EQ(read_file(file), "{\n  \"mcpServers\": {\n    \"other\": {\n      " + kept +
                                 ",\n      \"list\": [\n        " + number + "\n      ]\n    }\n  }\n}\n");
}

// The second value is one below the smallest signed 64-bit integer and the third is one above the
// largest unsigned one. `1e-400` is too small for a double and would become zero; the others would
// lose a sign, a trailing zero, the exponent's form or digits.
INSTANTIATE_TEST_SUITE_P(Texts, NumbersOfOtherServers,
                         ::testing::Values("123456789012345678901234567890", "-9223372036854775809",
                                           "18446744073709551616", "1e-400", "-0", "-0.0", "1.50",
                                           "1E+5", "0.1000000000000000055511151231257827"));

// Beyond the range of any machine number the shape check refuses the file
// whole, so that nothing can be written back changed.
TEST_F(JsonEditing, ANumberThatIsNotJsonOrOutOfRangeIsRefused) {
  // `1e400` follows JSON's grammar but exceeds the largest double, about 1.8e308. The other texts
  // break the grammar: a leading zero, a bare point, a plus sign, no integer part, an empty
  // exponent.
  for (const char* text : {R"({"n": 1e400})", R"({"n": 01})", R"({"n": 1.})", R"({"n": +1})", R"({"n": .5})", R"({"n": 1e})"}) {
    write_file(file, text);
    EXPECT_EQ(install_mcp_entry(files_of("cursor", {file}), kPy, kScript).error(), "could not read " + file.string())
        << text;
    EXPECT_EQ(read_file(file), text);
  }
}

// A file its owner made read-only is not theirs to have changed: the edit
// fails naming it and leaves file and mode alone, also behind a link.
struct ReadOnlyCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* label;
  const char* tool;
  const char* name;
  // Must not hold the program's entry yet, so that the first install has something to write and
  // runs into the read-only mode.
  const char* text;
  bool linked;
};

class ReadOnlyFiles : public ::testing::TestWithParam<ReadOnlyCase> {
 protected:
  TempDir dir;
};

TEST_P(ReadOnlyFiles, AreNotEdited) {
  const auto& c = GetParam();
  // The real file gets its own subfolder so that a link of the same name can stand beside that
  // folder.
  const fs::path real = dir.path() / "real" / c.name;
  fs::create_directories(real.parent_path());
  fs::path file = real;
  if (c.linked) {
    file = dir.path() / c.name;
    fs::create_symlink(real, file);
  }
  write_file(real, c.text);
  // The mode is set only after the content is written, since the file could not normally be opened
  // for writing afterwards.
  ASSERT_EQ(::chmod(real.c_str(), 0444), 0);
  auto detection = files_of(c.tool, {file});
  // The error names the path the caller passed, which for a linked case is the link and not the
  // file behind it.
  EXPECT_EQ(install_mcp_entry(detection, kPy, kScript).error(), "could not write " + file.string());
  EXPECT_EQ(read_file(real), c.text);
  EXPECT_EQ(stat_of(real).st_mode & 07777, 0444u);

  ::chmod(real.c_str(), 0644);
  // With the owner's write bit back, the same install goes through. The removal below needs this
  // entry: without one it would have nothing to write and would succeed even on a read-only file.
  ASSERT_TRUE(install_mcp_entry(detection, kPy, kScript));
  const std::string with_entry = read_file(real);
  ASSERT_EQ(::chmod(real.c_str(), 0440), 0);
  // Equal bytes alone would not rule out that the file was replaced by a copy, so the inode is
  // compared as well.
  const auto inode = stat_of(real).st_ino;
  EXPECT_EQ(remove_mcp_entry(detection).error(), "could not write " + file.string());
  EXPECT_EQ(read_file(real), with_entry);
  EXPECT_EQ(stat_of(real).st_ino, inode);
  EXPECT_EQ(stat_of(real).st_mode & 07777, 0440u);
  EXPECT_EQ(fs::is_symlink(file), c.linked);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ReadOnlyFiles,
    ::testing::Values(ReadOnlyCase{"json", "cursor", "mcp.json", R"({"mcpServers": {"mine": {}}})", false},
                      ReadOnlyCase{"json_through_a_link", "cursor", "mcp.json", "{}", true},
                      ReadOnlyCase{"toml", "codex", "config.toml", "model = 'o3'\n", false},
                      ReadOnlyCase{"toml_through_a_link", "codex", "config.toml", "model = 'o3'\n", true}),
    [](const auto& info) { return std::string(info.param.label); });

// Dotfile managers link a tool's file to one in their own folder, which may
// not exist yet: the link stays, and the file it names is made.
class DanglingLinks : public ::testing::TestWithParam<const char*> {
 protected:
  TempDir dir;
};

TEST_P(DanglingLinks, StayLinksAndTheirTargetIsMade) {
  const std::string tool = GetParam();
  const std::string name = tool == "codex" ? "config.toml" : "mcp.json";
  const fs::path file = dir.path() / "tool" / name;
  const fs::path dotfiles = dir.path() / "dotfiles";
  fs::create_directories(file.parent_path());
  fs::create_directories(dotfiles);
  // A relative link counts from the link's own folder: `tool/../dotfiles/mcp.json` resolves to
  // `dotfiles/mcp.json`. Resolving it against the working directory would miss the target.
  fs::create_symlink(fs::path("../dotfiles") / name, file);
  ASSERT_TRUE(install_mcp_entry(files_of(tool, {file}), kPy, kScript));
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_TRUE(mcp_entry_status(files_of(tool, {dotfiles / name})));

  // A link into a folder that is not there is refused and stays as it was.
  const fs::path nowhere = dir.path() / "gone" / name;
  // Removes the link itself; the file made in `dotfiles` stays.
  fs::remove(file);
  fs::create_symlink(nowhere, file);
  EXPECT_EQ(install_mcp_entry(files_of(tool, {file}), kPy, kScript).error(), "could not write " + file.string());
  EXPECT_EQ(fs::read_symlink(file), nowhere);
  // The target's folder must already exist; a write does not create it.
  EXPECT_FALSE(fs::exists(nowhere.parent_path()));
}

INSTANTIATE_TEST_SUITE_P(Tools, DanglingLinks, ::testing::Values("cursor", "codex"));

// The process id of a process that has ended.
pid_t ended_pid() {
  // The child leaves through `_exit`, so it neither runs the parent's exit handlers nor flushes
  // its copied buffers. The parent must wait for it: a zombie still answers `kill(pid, 0)`, and
  // the sweep would take the writer for a running one.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// Temporary files beside a tool's file: only this program's own, left by a
// writer that has ended, are taken away; the tool's and others' stay.
TEST_F(JsonEditing, OnlyOwnTemporariesOfEndedWritersAreSwept) {
  const pid_t dead = ended_pid();
  const std::string name = file.filename().string();
  const std::vector<std::string> others{
      fmt::format("{}.{}.7.tmp", name, dead),          // another program's form
      fmt::format(".{}.{}-1.tmp", name, ::getppid()),  // a writer still running
      fmt::format(".{}.{}-x.tmp", name, dead),         // not quite ours
      fmt::format(".other.json.{}-1.tmp", dead),       // beside another file
  };
  // With the prefix `.mcp.json.` and the suffix `.tmp` taken off, the pid, a dash and `3` remain,
  // which is the form the sweep accepts.
  const std::string ours = fmt::format(".{}.{}-3.tmp", name, dead);
  const std::string ours_linked = fmt::format(".{}.{}-4.tmp", name, dead);
  for (const auto& other : others) write_file(dir.path() / other, "theirs");
  write_file(dir.path() / ours, "{\"the\": \"user's whole file\"}");
  // The name has the right form but belongs to a link. The sweep examines the directory entry
  // without following it, finds no regular file and leaves it.
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / ours_linked);

  sweep_left_temporaries(file);
  EXPECT_FALSE(fs::exists(dir.path() / ours)) << "at start-up";
  // Put back so that the sweep inside a write has something to find. The install must really write
  // for this: an edit that changes nothing returns before it reaches the sweep.
  write_file(dir.path() / ours, "again");
  ASSERT_TRUE(install_mcp_entry(files_of("windsurf", {file}), kPy, kScript));
  EXPECT_FALSE(fs::exists(dir.path() / ours)) << "at the next write";
  for (const auto& other : others) EXPECT_EQ(read_file(dir.path() / other), "theirs") << other;
  EXPECT_TRUE(fs::is_symlink(dir.path() / ours_linked));
}

// Another program (the user's editor, the tool itself) rewriting the file
// by rename all the while: each of its additions must survive the edits.
class ConcurrentWriter : public JsonEditing, public ::testing::WithParamInterface<int> {};

TEST_P(ConcurrentWriter, LosesNoneOfItsKeys) {
  const auto pause = std::chrono::milliseconds(GetParam());
  // The slow writer runs 60 rounds of at least 50 ms, the fast one 300 rounds of at least 2 ms, so
  // they last at least 3 and 0.6 seconds.
  const int rounds = GetParam() >= 20 ? 60 : 300;
  write_file(file, R"({"mine": {}, "mcpServers": {}})");
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const fs::path tmp = dir.path() / "editor.tmp";
    for (int i = 0; i < rounds; ++i) {
      // Each round builds on what the file holds at that moment. If an edit put older content back
      // over a new key, no later round would restore it, so one lost update still shows at the
      // end.
      auto doc = ordered_json::parse(read_file(file));
      doc["mine"]["k" + std::to_string(i)] = i;
      write_file(tmp, doc.dump(2));
      // The temporary lies in the same folder, so the rename is atomic and a reader sees either
      // the old file or the new one, never half of it.
      fs::rename(tmp, file);
      std::this_thread::sleep_for(pause);
    }
    done = true;
  });
  const auto detection = files_of("cursor", {file});
  int toggles = 0;
  while (!done) {
    // Even turns install and odd turns remove, so the edits keep having something to write.
    Status edited = toggles++ % 2 == 0 ? install_mcp_entry(detection, kPy, kScript) : remove_mcp_entry(detection);
    // An edit may give up once the file has changed under each of its five tries; any other error
    // fails the test. This must stay an EXPECT: an ASSERT would return with the thread still
    // joinable, and its destructor would end the process.
    EXPECT_TRUE(edited || edited.error() == "could not write " + file.string()) << edited.error();
  }
  writer.join();
  auto mine = ordered_json::parse(read_file(file))["mine"];
  int lost = 0;
  for (int i = 0; i < rounds; ++i) lost += mine.contains("k" + std::to_string(i)) ? 0 : 1;
  EXPECT_EQ(lost, 0) << "of " << rounds << " keys, over " << toggles << " edits";
  EXPECT_EQ(testing::temp_files_in(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(PausesInMilliseconds, ConcurrentWriter, ::testing::Values(50, 2));

class TomlEditing : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path file = dir.path() / "config.toml";
  ToolDetection codex() const { return files_of("codex", {file}); }
  // The text an install writes for `kPy` and `kScript`, spelled out here so that a change of
  // format shows.
  static constexpr std::string_view kBlock =
      "[mcp_servers.quib]\ncommand = '/data/python/bin/python3'\nargs = ['/data/agent/src/fleet_mcp.py']\n";
};

TEST_F(TomlEditing, InstallAppendsAfterOneBlankLineAndIsIdempotent) {
  // The last line has no line end. The install adds one, then a blank line, then the table.
  write_file(file, "model = 'o3'");
  ASSERT_TRUE(install_mcp_entry(codex(), kPy, kScript));
  EXPECT_EQ(read_file(file), "model = 'o3'\n\n" + std::string(kBlock));
  const auto before = stat_of(file).st_ino;
  // The second install cuts the table out, trims, and appends it again. That gives back the same
  // text, so nothing is written.
  ASSERT_TRUE(install_mcp_entry(codex(), kPy, kScript));
  EXPECT_EQ(stat_of(file).st_ino, before) << "unchanged text is not rewritten";

  fs::remove(file);
  ASSERT_TRUE(install_mcp_entry(codex(), kPy, kScript));
  // With nothing before the table there is no blank line either.
  EXPECT_EQ(read_file(file), kBlock);
}

TEST_F(TomlEditing, AnOwnTableInTheMiddleMovesToTheEndAndCrlfLinesStay) {
  write_file(file,
             "# mine\r\n[mcp_servers.quib]\r\ncommand = 'old'\r\nargs = ['/old/fleet_mcp.py']\r\n"
             "[mcp_servers.quib.env]\r\nA = '1'\r\n[profiles.x]\r\nmodel = 'y' # note\r\n");
  ASSERT_TRUE(install_mcp_entry(codex(), kPy, kScript));
  // The `env` sub-table goes with its parent. The kept lines retain "\r\n", while the separating
  // blank line and the new table use "\n".
  EXPECT_EQ(read_file(file), "# mine\r\n[profiles.x]\r\nmodel = 'y' # note\r\n\n" + std::string(kBlock));
}

TEST_F(TomlEditing, AMisreadHeaderNeverProducesASecondTable) {
  // The line scan does not take these headers for the entry's, so the old table stays and a second
  // one is appended. TOML forbids defining a table twice, and parsing the edited text catches it
  // before anything is written.
  for (const char* text : {"[mcp_servers.quib] # mine\ncommand = 'x'\nargs = ['/d/fleet_mcp.py']\n",
                           "[mcp_servers.\"quib\"]\ncommand = 'x'\nargs = ['/d/fleet_mcp.py']\n"}) {
    write_file(file, text);
    auto done = install_mcp_entry(codex(), kPy, kScript);
    ASSERT_FALSE(done) << text;
    // Only the start is compared, because the rest can carry the TOML parser's own wording.
    EXPECT_TRUE(done.error().starts_with("could not write " + file.string() + ": ")) << done.error();
    EXPECT_EQ(read_file(file), text);
  }
}

TEST_F(TomlEditing, RefusalsLeaveTheFileAlone) {
  write_file(file, "[mcp_servers.quib]\ncommand = 'npx'\n");
  EXPECT_EQ(install_mcp_entry(codex(), kPy, kScript).error(), "a different quib is configured in codex");
  EXPECT_EQ(remove_mcp_entry(codex()).error(), "a different quib is configured in codex");
  // The paths are checked before the file is read, so this error comes even though the file holds
  // a foreign entry. A TOML literal string cannot contain a single quote, and a line break in the
  // next case would let `[x]` begin a line of its own.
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
  // The emptied file is kept, not deleted.
  EXPECT_EQ(read_file(file), "");
  // The blank lines on both sides of the table go with it: what is left is trimmed and ended with
  // a single line end.
  write_file(file, "a = 1\n\n" + std::string(kBlock) + "\n\n");
  ASSERT_TRUE(remove_mcp_entry(codex()));
  EXPECT_EQ(read_file(file), "a = 1\n");
}

// Lines that look like the entry's header but lie inside a string or an
// array are part of a value: neither detection nor removal may take them
// for the table, and a removal that would change anything but the table is
// not written.
struct TomlRemovalCase {
  const char* label;
  std::string text;
  std::string after;  // the file after the removal; empty: refused, file unchanged
};

class TomlRemoval : public TomlEditing, public ::testing::WithParamInterface<TomlRemovalCase> {};

TEST_P(TomlRemoval, TakesOnlyTheTable) {
  const auto& c = GetParam();
  write_file(file, c.text);
  auto removed = remove_mcp_entry(codex());
  // Since an empty `after` stands for a refusal, a removal that leaves an empty file cannot be a
  // case here; it has its own test above.
  if (c.after.empty()) {
    ASSERT_FALSE(removed);
    // The whole message: unlike an install, a removal drops the detail of the failed check.
    EXPECT_EQ(removed.error(), "could not write " + file.string());
    EXPECT_EQ(read_file(file), c.text);
  } else {
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(read_file(file), c.after);
  }
  EXPECT_EQ(testing::temp_files_in(dir.path()), std::vector<std::string>{});
}

// The program's script name in `args` is enough to make this an own entry, whatever the command
// is.
const std::string kOwn = "[mcp_servers.quib]\ncommand = 'x'\nargs = ['/d/fleet_mcp.py']\n";

// In the refused case the scan cuts `[mcp_servers.quib]` but keeps the quoted `env` header. The
// remaining text still defines `quib` when parsed, so the check stops the write. In the last case
// the text is trimmed to `a = 1` and ended with the first line end that followed it, "\r\n".
INSTANTIATE_TEST_SUITE_P(
    Files, TomlRemoval,
    ::testing::Values(
        TomlRemovalCase{"header_in_a_basic_string_is_text",
                        "notes = \"\"\"\n[mcp_servers.quib]\nargs = ['/d/fleet_mcp.py']\n\"\"\"\nmodel = 'o3'\n",
                        "notes = \"\"\"\n[mcp_servers.quib]\nargs = ['/d/fleet_mcp.py']\n\"\"\"\nmodel = 'o3'\n"},
        TomlRemovalCase{"header_in_a_literal_string_is_text",
                        "notes = '''\n[mcp_servers.quib]\n'''\n" + kOwn + "[after]\na = 1\n",
                        "notes = '''\n[mcp_servers.quib]\n'''\n[after]\na = 1\n"},
        TomlRemovalCase{"a_string_in_the_table_hides_a_header",
                        kOwn + "note = \"\"\"\n[profiles.x]\nstill the note \\\"\"\"\"\"\n[after]\na = 1\n",
                        "[after]\na = 1\n"},
        TomlRemovalCase{"an_array_in_the_table_hides_a_header",
                        kOwn + "env_vars = [\n[\"PATH\"],\n]\n[after]\na = 1\n", "[after]\na = 1\n"},
        TomlRemovalCase{"a_quoted_sub_table_the_scan_keeps_is_refused",
                        kOwn + "[mcp_servers.\"quib\".env]\nA = '1'\n", ""},
        TomlRemovalCase{"crlf_stays_on_the_last_line", "a = 1\r\n\r\n" + kOwn, "a = 1\r\n"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TomlEditing, AnInstallAndARemovalGiveBackTheFileByteForByte) {
  // Each text ends in exactly one line end. The round trip relies on that, since trailing blank
  // lines would be trimmed. The third text mixes both kinds and shows that the last line's own end
  // is the one put back.
  for (std::string text : {"a = 1\r\nb = 'x'\r\n", "a = 1\nb = 'x'\n", "notes = \"\"\"\n[mcp_servers.quib]\n\"\"\"\r\n"}) {
    write_file(file, text);
    ASSERT_TRUE(install_mcp_entry(codex(), kPy, kScript));
    ASSERT_TRUE(mcp_entry_status(codex())) << text;
    ASSERT_TRUE(remove_mcp_entry(codex()));
    EXPECT_EQ(read_file(file), text);
  }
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
    // Logs one line per run and appends, so the order of several runs can be checked.
    write_file(program, "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\n" + std::string(body) + "\n");
    ::chmod(program.c_str(), 0755);
  }
  ToolDetection detection() const { return ToolDetection{&tool("claude-code"), ClaudeCliLocation{program, config}}; }
  // No log file means that the program never ran.
  std::string recorded() const { return fs::exists(calls) ? read_file(calls) : ""; }
};

TEST_F(ClaudeProgram, AddRunsWithEveryArgumentAsOne) {
  behave("exit 0");
  // No config file was written, so no entry is found and `add` runs without a `remove` before it.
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

  // Clears the log, so that the empty result below proves the foreign entry led to no run at all.
  fs::remove(calls);
  write_file(config, R"({"mcpServers": {"quib": {"command": "npx", "args": ["other"]}}})");
  EXPECT_EQ(install_mcp_entry(detection(), kPy, kScript).error(), "a different quib is configured in claude code");
  EXPECT_EQ(remove_mcp_entry(detection()).error(), "a different quib is configured in claude code");
  EXPECT_EQ(recorded(), "");
}

TEST_F(ClaudeProgram, AFailedRunAnswersItsExitCode) {
  behave("exit 1");
  EXPECT_EQ(run_claude_cli(program, {"mcp", "remove"}).error(), "claude mcp failed (exit code: 1)");
  // The end of the message is the system's text for the error number of the failed start.
  EXPECT_EQ(run_claude_cli(dir.path() / "absent", {}).error(), "could not start claude: No such file or directory");
}

// Ended: no such process, or a zombie waiting for whoever adopted it.
bool gone(pid_t pid) {
  // Polls for about two seconds, because a killed process may take a moment to disappear.
  for (int i = 0; i < 200; ++i) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The second field is the program's name in parentheses and may itself contain spaces or a
    // `)`, so the last `)` is searched for. In `12 (sleep) Z` the state letter is two characters
    // after it.
    const auto close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(ClaudeProgram, AtTheDeadlineTheProgramAndWhatItStartedAreKilled) {
  const fs::path pids = dir.path() / "pids";
  // The script writes its child's pid, then its own, and renames the file into place, so `pids`
  // never exists half written. The final `wait` keeps the shell alive until the deadline.
  behave("sleep 600 & echo $! > '" + pids.string() + ".tmp'; echo $$ >> '" + pids.string() +
         ".tmp'; mv '" + pids.string() + ".tmp' '" + pids.string() + "'; wait");
  ClaudeRunOptions options;
  // Long enough for the script to write its pids before it is killed, and far shorter than the 600
  // seconds of the sleep.
  options.deadline = std::chrono::milliseconds(1500);
  auto done = run_claude_cli(program, {}, options);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "claude mcp timed out");
  ASSERT_TRUE(fs::exists(pids)) << "the stand-in did not get going";
  std::istringstream in(read_file(pids));
  pid_t child = 0, shell = 0;
  in >> child >> shell;
  EXPECT_TRUE(gone(shell));
  // The sleep is the shell's child, not the test's. It ends only because the program was started
  // in a process group of its own and the whole group is killed.
  EXPECT_TRUE(gone(child)) << "the program's own child outlived the deadline";
}

}  // namespace
}  // namespace zorvane::desktop::ai_tools

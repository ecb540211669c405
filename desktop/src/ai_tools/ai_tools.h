#pragma once
// The seven AI coding tools that can carry the program's MCP server entry
// "quib": where each keeps its configuration on this machine, how to tell
// the program's own entry from someone else's, and how to add, refresh and
// remove it without touching anything else in the tool's files.
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorvane/common/atomic_write.h"
#include "zorvane/common/clock.h"
#include "zorvane/common/result.h"

namespace zorvane::desktop::ai_tools {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

// The entry's name in every tool: the key under a JSON tool's server map,
// the TOML table `mcp_servers.quib`, the name given to the claude program.
inline constexpr std::string_view kEntryName = "quib";
inline constexpr std::string_view kMcpScriptName = "fleet_mcp.py";
// The deepest JSON any of these small files is read to.
inline constexpr std::size_t kMaxJsonDepth = 512;

enum class ConfigKind { ClaudeCli, Json, Toml };

struct AiToolSpec {
  std::string_view id;
  std::string_view label;
  ConfigKind kind;
  std::string_view json_key;  // Json rows only
  bool needs_type;            // Json rows only: the entry carries "type": "stdio"
};

// Always walked in this order: the page's list, the sync plan and the labels
// of the sync's event follow it.
inline constexpr std::array<AiToolSpec, 7> kAiTools{{
    {"claude-code", "claude code", ConfigKind::ClaudeCli, "", false},
    {"claude-desktop", "claude desktop", ConfigKind::Json, "mcpServers", false},
    {"cursor", "cursor", ConfigKind::Json, "mcpServers", true},
    {"vscode", "vs code", ConfigKind::Json, "servers", true},
    {"windsurf", "windsurf", ConfigKind::Json, "mcpServers", false},
    {"gemini", "gemini cli", ConfigKind::Json, "mcpServers", false},
    {"codex", "codex", ConfigKind::Toml, "", false},
}};

const AiToolSpec* find_ai_tool(std::string_view id);

// What detection works from: a snapshot of the user's environment.
struct ToolEnvironment {
  fs::path home;                           // HOME; required
  std::vector<fs::path> path_dirs;         // PATH's absolute folders, in order
  fs::path config_home;                    // XDG_CONFIG_HOME, else home/.config
  std::optional<fs::path> codex_home;      // CODEX_HOME
  std::optional<fs::path> npm_prefix;      // NPM_CONFIG_PREFIX
};

// Reads a variable; nullptr when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// None when HOME is unset or empty. A variable set to an empty text counts as
// unset. Empty and relative PATH entries are skipped: they would make the
// search depend on whatever folder the program happens to run in.
std::optional<ToolEnvironment> tool_environment(const EnvLookup& lookup);
std::optional<ToolEnvironment> tool_environment();

// The first of folder × name (folder order before name order) that is an
// existing regular file, links followed.
std::optional<fs::path> first_file_in_folders(const std::vector<fs::path>& folders,
                                              const std::vector<std::string>& names);

struct ClaudeCliLocation {
  fs::path program;
  fs::path config_file;  // home/.claude.json, whether or not it exists
};
struct ConfigFilesLocation {
  std::vector<fs::path> config_files;  // never empty
};
using ToolLocation = std::variant<ClaudeCliLocation, ConfigFilesLocation>;

struct ToolDetection {
  const AiToolSpec* spec;
  ToolLocation location;
};

// The candidate configuration files of a JSON or TOML tool, before the
// check that their folder exists.
std::vector<fs::path> config_candidates(const AiToolSpec& spec, const ToolEnvironment& env);

// A JSON or TOML tool counts as installed when the folder of one of its
// configuration files exists; claude code when its program is found.
std::optional<ToolDetection> find_tool_config(const AiToolSpec& spec, const ToolEnvironment& env);

// The version of a configuration file that was read, so that an edit
// replaces it only while it is still that one and never one the user made
// read-only.
struct ConfigVersion {
  std::optional<FileStamp> stamp;  // none: the file did not exist
  bool writable = true;            // its owner may write it
};

enum class FileRead { Ok, Missing, Failed };
// The whole of a regular file of at most 64 MiB, links followed. Opened
// without blocking, so a pipe planted under a file's name answers at once.
FileRead read_regular_file(const fs::path& path, std::string& out, ConfigVersion* version = nullptr);

struct FileMissing {};
// An error "could not read {}", the file missing, or the value with its key
// order kept and every number as the text it was written with (see
// kept_json.h).
using JsonConfig = std::variant<FileMissing, ordered_json>;
Result<JsonConfig> read_json_config(const fs::path& path, ConfigVersion* version = nullptr);
// The text, empty for a missing file; "could not read {}" otherwise.
Result<std::string> read_text_config(const fs::path& path, ConfigVersion* version = nullptr);

enum class TomlEntryState { Absent, Own, Foreign };
TomlEntryState toml_entry_state(std::string_view text);

// An entry is the program's own when one of its "args" ends with the MCP
// script's name.
bool is_own_entry(const ordered_json& entry);
bool entry_matches(const ordered_json& entry, std::string_view interpreter, std::string_view script);

// Whether the program's own entry is present in every file of the tool.
bool mcp_entry_status(const ToolDetection& detection);

// --- editing ---

// How the claude program is run; tests shorten nothing but the clock.
struct ClaudeRunOptions {
  Clock* clock = nullptr;  // nullptr: the real clock
  std::chrono::milliseconds deadline{20'000};
};

Status install_mcp_entry(const ToolDetection& detection, std::string_view interpreter,
                         std::string_view script, const ClaudeRunOptions& run = {});
Status remove_mcp_entry(const ToolDetection& detection, const ClaudeRunOptions& run = {});

// Two-space pretty JSON with "\n" line ends and a final line end; numbers
// read from a file are written as they were.
std::string json_config_text(const ordered_json& value);
Status write_json_config(const fs::path& path, const ordered_json& value);

// The text without the `mcp_servers.quib` table and its sub-tables; every
// other byte kept, line ends included.
std::string strip_toml_entry(std::string_view text);

// Replaces the file at `path` (its final target when it is a link; the
// link's target is created when it does not exist yet) through a temporary
// file beside it that only the owner can read until it takes the target's
// mode and owner. A file without write permission for its owner is not
// replaced. "could not write {}" with `path` on failure.
Status write_file_atomically(const fs::path& path, std::string_view bytes);

// Removes the program's own temporary copies beside the file (or its
// link's target) that a writer killed before its rename left behind.
void sweep_left_temporaries(const fs::path& path);

// Runs the claude program with `args` in a process group of its own, with
// null standard streams; the group is killed at the deadline.
Status run_claude_cli(const fs::path& program, const std::vector<std::string>& args,
                      const ClaudeRunOptions& options = {});

}  // namespace zorvane::desktop::ai_tools

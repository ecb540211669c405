/*
 * Finds which AI tools are set up for the user and whether their configuration already holds this
 * program's own MCP entry. The environment is first turned into folders, which find_tool_config
 * uses to locate a tool's program or configuration files; mcp_entry_status then reads those files
 * and looks for the entry. The readers keep a missing file apart from an unreadable one, because
 * missing means nothing is configured yet while unreadable is an error. Nothing here writes to a
 * configuration.
 */
#include "ai_tools.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "kept_json.h"
#include "toml_lines.h"
#include "zorvane/common/beneath.h"
#include "zorvane/common/json_shape.h"

namespace zorvane::desktop::ai_tools {
namespace {

// No tool's configuration comes near this; a larger file is not one.
constexpr std::size_t kMaxConfigBytes = 64u << 20;

// Treats a variable that is set but empty like one that is unset, so callers may look at the first
// character of the result without a check.
std::optional<std::string> non_empty(const EnvLookup& lookup, const char* name) {
  const char* value = lookup(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// The error_code overload does not throw, so a path that cannot be examined simply counts as no
// file.
bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool folder_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

// Resets `version` first, so a failed open leaves no stamp from an earlier read, and fills `out`
// only when it returns Ok. O_NONBLOCK keeps the open from waiting for a writer when the path is a
// FIFO.
FileRead read_regular_file(const fs::path& path, std::string& out, ConfigVersion* version) {
  if (version) *version = ConfigVersion{};
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist either. Any
  // other error, such as denied access, is a failure, so it is not mistaken for an absent
  // configuration.
  if (!fd) return (errno == ENOENT || errno == ENOTDIR) ? FileRead::Missing : FileRead::Failed;
  // Taken from the open file before reading, so a change that lands while
  // it is read makes the stamp stale rather than matching new content.
  struct stat st {};
  if (version) {
    if (::fstat(fd.get(), &st) != 0) return FileRead::Failed;
    version->stamp = stamp_of(st);
    version->writable = (st.st_mode & S_IWUSR) != 0;
  }
  DataFileText file = read_open_file(fd.get(), kMaxConfigBytes);
  if (file.status != DataFileText::Status::Text) return FileRead::Failed;
  out = std::move(file.text);
  return FileRead::Ok;
}

namespace {

// The JSON member `key` of `value`, looked up only in objects.
const ordered_json* member(const ordered_json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

bool holds_own_entry(const ordered_json& document, std::string_view json_key) {
  const ordered_json* servers = member(document, json_key);
  const ordered_json* entry = servers ? member(*servers, kEntryName) : nullptr;
  return entry && is_own_entry(*entry);
}

}  // namespace

const AiToolSpec* find_ai_tool(std::string_view id) {
  for (const auto& spec : kAiTools) {
    if (spec.id == id) return &spec;
  }
  return nullptr;
}

std::optional<ToolEnvironment> tool_environment(const EnvLookup& lookup) {
  auto home = non_empty(lookup, "HOME");
  if (!home) return std::nullopt;
  ToolEnvironment env;
  env.home = *home;
  if (auto path = non_empty(lookup, "PATH")) {
    std::string_view rest = *path;
    while (true) {
      auto colon = rest.find(':');
      std::string_view item = rest.substr(0, colon);
      // Empty and relative entries are dropped: "/usr/bin::bin:/opt" gives /usr/bin and /opt. The
      // end is tested after this line so that the last entry, which has no colon behind it, is
      // still taken.
      if (!item.empty() && item.front() == '/') env.path_dirs.emplace_back(std::string(item));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  auto config = non_empty(lookup, "XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config, while CODEX_HOME and
  // NPM_CONFIG_PREFIX are taken as they stand.
  env.config_home = (config && config->front() == '/') ? fs::path(*config) : env.home / ".config";
  if (auto codex = non_empty(lookup, "CODEX_HOME")) env.codex_home = fs::path(*codex);
  if (auto npm = non_empty(lookup, "NPM_CONFIG_PREFIX")) env.npm_prefix = fs::path(*npm);
  return env;
}

std::optional<ToolEnvironment> tool_environment() {
  return tool_environment([](const char* name) { return std::getenv(name); });
}

std::optional<fs::path> first_file_in_folders(const std::vector<fs::path>& folders,
                                              const std::vector<std::string>& names) {
  // Folder order wins over name order: each name is tried in the first folder before the second is
  // looked at, as a PATH search does.
  for (const auto& folder : folders) {
    for (const auto& name : names) {
      fs::path candidate = folder / name;
      if (regular_file_at(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::vector<fs::path> config_candidates(const AiToolSpec& spec, const ToolEnvironment& env) {
  const std::string_view id = spec.id;
  if (id == "claude-desktop") return {env.config_home / "Claude" / "claude_desktop_config.json"};
  if (id == "cursor") return {env.home / ".cursor" / "mcp.json"};
  if (id == "vscode") return {env.config_home / "Code" / "User" / "mcp.json"};
  if (id == "windsurf") return {env.home / ".codeium" / "windsurf" / "mcp_config.json"};
  if (id == "gemini") return {env.home / ".gemini" / "settings.json"};
  if (id == "codex") return {(env.codex_home ? *env.codex_home : env.home / ".codex") / "config.toml"};
  return {};
}

// The result keeps a pointer to `spec`, which must therefore outlive it. For the command-line
// tool, PATH is searched first, then ~/.local/bin, then the npm prefix.
std::optional<ToolDetection> find_tool_config(const AiToolSpec& spec, const ToolEnvironment& env) {
  if (spec.kind == ConfigKind::ClaudeCli) {
    auto program = first_file_in_folders(env.path_dirs, {"claude"});
    if (!program) {
      const fs::path npm_bin = (env.npm_prefix ? *env.npm_prefix : env.home / ".npm-global") / "bin";
      for (const fs::path& candidate : {env.home / ".local" / "bin" / "claude", npm_bin / "claude"}) {
        if (regular_file_at(candidate)) {
          program = candidate;
          break;
        }
      }
    }
    if (!program) return std::nullopt;
    return ToolDetection{&spec, ClaudeCliLocation{*program, env.home / ".claude.json"}};
  }
  ConfigFilesLocation files;
  for (auto& candidate : config_candidates(spec, env)) {
    // The folder alone shows that the tool is there; the file may not exist yet and then reads as
    // missing.
    if (folder_at(candidate.parent_path())) files.config_files.push_back(std::move(candidate));
  }
  if (files.config_files.empty()) return std::nullopt;
  return ToolDetection{&spec, std::move(files)};
}

Result<JsonConfig> read_json_config(const fs::path& path, ConfigVersion* version) {
  std::string text;
  switch (read_regular_file(path, text, version)) {
    case FileRead::Missing:
      return JsonConfig{FileMissing{}};
    case FileRead::Failed:
      return fail("could not read {}", path.string());
    case FileRead::Ok:
      break;
  }
  // A byte-order mark, comments, trailing commas, repeated keys or an
  // absurd depth: the file is not plain JSON, and writing it back through
  // the parser would change bytes the tool's owner put there.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ||
      text.starts_with("\xEF\xBB\xBF") || !check_json_shape(text, kMaxJsonDepth, DuplicateKeys::Anywhere)) {
    return fail("could not read {}", path.string());
  }
  auto document = parse_keeping_numbers(text);
  if (!document) return fail("could not read {}", path.string());
  return JsonConfig{std::move(*document)};
}

Result<std::string> read_text_config(const fs::path& path, ConfigVersion* version) {
  std::string text;
  switch (read_regular_file(path, text, version)) {
    case FileRead::Missing:
      return std::string();
    case FileRead::Failed:
      return fail("could not read {}", path.string());
    case FileRead::Ok:
      break;
  }
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return fail("could not read {}", path.string());
  }
  return text;
}


// Any header for the entry or a sub-table marks it as seen, but the script name counts only in
// pieces under the entry's own header. Own needs both; an entry that never mentions the script is
// Foreign.
TomlEntryState toml_entry_state(std::string_view text) {
  using namespace toml_lines;
  bool seen = false;
  bool own = false;
  bool inside = false;
  PieceScanner pieces(text);
  std::string_view piece;
  bool header = false;
  while (pieces.next(piece, header)) {
    if (header) {
      std::string_view name = header_name(piece);
      seen = seen || names_entry_or_sub_table(name);
      inside = names_entry(name);
    } else if (inside && piece.find(kMcpScriptName) != std::string_view::npos) {
      own = true;
    }
  }
  if (!seen) return TomlEntryState::Absent;
  return own ? TomlEntryState::Own : TomlEntryState::Foreign;
}

// Compares only the end of an argument, so the entry is still recognised when the script lies in
// another folder. entry_matches is stricter: same interpreter and exactly one argument, equal to
// `script`.
bool is_own_entry(const ordered_json& entry) {
  const ordered_json* args = member(entry, "args");
  if (!args || !args->is_array()) return false;
  return std::any_of(args->begin(), args->end(), [](const ordered_json& arg) {
    return arg.is_string() && arg.get_ref<const std::string&>().ends_with(kMcpScriptName);
  });
}

bool entry_matches(const ordered_json& entry, std::string_view interpreter, std::string_view script) {
  const ordered_json* command = member(entry, "command");
  const ordered_json* args = member(entry, "args");
  return command && command->is_string() && command->get_ref<const std::string&>() == interpreter &&
         args && args->is_array() && args->size() == 1 && (*args)[0].is_string() &&
         (*args)[0].get_ref<const std::string&>() == script;
}

// Says yes only if each configuration file holds the entry, so one that is missing, unreadable or
// without it makes the answer no. An empty list would pass, but find_tool_config never returns
// one.
bool mcp_entry_status(const ToolDetection& detection) {
  if (const auto* cli = std::get_if<ClaudeCliLocation>(&detection.location)) {
    auto read = read_json_config(cli->config_file);
    if (!read) return false;
    const auto* document = std::get_if<ordered_json>(&*read);
    return document && holds_own_entry(*document, "mcpServers");
  }
  const auto& files = std::get<ConfigFilesLocation>(detection.location).config_files;
  for (const auto& file : files) {
    if (detection.spec->kind == ConfigKind::Toml) {
      auto text = read_text_config(file);
      if (!text || toml_entry_state(*text) != TomlEntryState::Own) return false;
    } else {
      auto read = read_json_config(file);
      if (!read) return false;
      const auto* document = std::get_if<ordered_json>(&*read);
      if (!document || !holds_own_entry(*document, detection.spec->json_key)) return false;
    }
  }
  return true;
}

}  // namespace zorvane::desktop::ai_tools

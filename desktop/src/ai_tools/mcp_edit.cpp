// The writing half of the AI-tool module: the program's entry added,
// refreshed or removed in one detected tool, and nothing else changed.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "ai_tools.h"
#include "kept_json.h"
#include "toml_lines.h"
#include "zorvane/common/atomic_write.h"
#include "zorvane/platform/spawn.h"

namespace zorvane::desktop::ai_tools {
namespace {

std::atomic<std::uint64_t> g_temp_counter{0};

Error different_entry(const AiToolSpec& spec) {
  return fail("a different {} is configured in {}", kEntryName, spec.label);
}

ordered_json new_entry(const AiToolSpec& spec, std::string_view interpreter, std::string_view script) {
  ordered_json entry = ordered_json::object();
  if (spec.needs_type) entry["type"] = "stdio";
  entry["command"] = std::string(interpreter);
  entry["args"] = ordered_json::array({std::string(script)});
  return entry;
}

std::string_view trim_end(std::string_view text) {
  auto end = text.find_last_not_of(" \t\r\n\f\v");
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

// `text` without its trailing whitespace, ended again with the line end
// that followed its last line ("\r\n" stays "\r\n"), or "\n" when none did.
std::string ended_as_before(std::string_view text) {
  std::string kept(trim_end(text));
  if (kept.empty()) return kept;
  auto line_end = text.find('\n', kept.size());
  kept += (line_end != std::string_view::npos && line_end > 0 && text[line_end - 1] == '\r') ? "\r\n" : "\n";
  return kept;
}

// The document as toml++ formats it, without the program's table (and an
// `mcp_servers` table left empty by its removal): two texts that agree on
// this agree on everything outside the entry. Formatted text rather than
// the tables themselves, so that a `nan` equals itself.
std::string outside_entry(const toml::table& document) {
  toml::table copy = document;
  if (auto* servers = copy["mcp_servers"].as_table()) {
    servers->erase(kEntryName);
    if (servers->empty()) copy.erase("mcp_servers");
  }
  std::ostringstream out;
  out << toml::toml_formatter(copy);
  return out.str();
}

// The line scan can misread a file (a header with a comment after it, a
// quoted table name, a line of a string it did not follow) and cut or
// double the user's lines, which the tool would then refuse to load. The
// edited text must read back as TOML that equals the original outside the
// program's table and holds the entry exactly when one was meant
// (`interpreter` set).
Status check_toml_result(const fs::path& path, std::string_view original, const std::string& edited,
                         std::optional<std::string_view> interpreter) {
  toml::table before, after;
  try {
    after = toml::parse(edited);
  } catch (const toml::parse_error& e) {
    return fail("could not write {}: the edited file would not be valid toml ({})", path.string(),
                e.description());
  }
  try {
    before = toml::parse(original);
  } catch (const toml::parse_error& e) {
    return fail("could not write {}: it is not valid toml ({})", path.string(), e.description());
  }
  auto command = after["mcp_servers"][kEntryName]["command"].value<std::string>();
  if (interpreter && (!command || *command != *interpreter)) {
    return fail("could not write {}: the edited file would not hold the {} entry", path.string(), kEntryName);
  }
  if (!interpreter && after["mcp_servers"][kEntryName]) {
    return fail("could not write {}: the edited file would still hold the {} entry", path.string(), kEntryName);
  }
  if (outside_entry(before) != outside_entry(after)) {
    return fail("could not write {}: the edit would change more than the {} entry", path.string(), kEntryName);
  }
  return {};
}

// What an edit makes of a file's current content: an error, nothing to
// write, or the new bytes.
using Edited = Result<std::optional<std::string>>;
const Edited kUnchanged = std::optional<std::string>{};

// How many times an edit is redone when the file changes under it.
constexpr int kEditTries = 5;

Status write_config(const fs::path& path, std::string_view bytes, const ConfigVersion* version,
                    bool* changed);

// Reads the file, edits it and replaces it only while it is still the file
// that was read; when someone else changed it meanwhile (the user in an
// editor, the tool itself), the edit is redone on the new content.
template <typename Read, typename Edit>
Status edit_file(const fs::path& file, Read read, Edit edit) {
  for (int attempt = 0; attempt < kEditTries; ++attempt) {
    ConfigVersion version;
    auto content = read(file, &version);
    if (!content) return Error{content.error()};
    Edited edited = edit(*content);
    if (!edited) return Error{edited.error()};
    if (!*edited) return {};
    bool changed = false;
    Status written = write_config(file, **edited, &version, &changed);
    if (!changed) return written;
  }
  return fail("could not write {}", file.string());
}

Status edit_json(const fs::path& file, const std::function<Edited(JsonConfig&)>& edit) {
  return edit_file(file, [](const fs::path& f, ConfigVersion* v) { return read_json_config(f, v); }, edit);
}

Status edit_text(const fs::path& file, const std::function<Edited(std::string&)>& edit) {
  return edit_file(file, [](const fs::path& f, ConfigVersion* v) { return read_text_config(f, v); }, edit);
}

// Runs `edit` on every file; the first error is the answer, later files are
// still edited.
template <typename Edit>
Status each_file(const ToolDetection& detection, Edit edit) {
  Status first;
  for (const auto& file : std::get<ConfigFilesLocation>(detection.location).config_files) {
    Status done = edit(file);
    if (!done && first) first = std::move(done);
  }
  return first;
}

Status install_json(const AiToolSpec& spec, const fs::path& file, std::string_view interpreter,
                    std::string_view script) {
  return edit_json(file, [&](JsonConfig& read) -> Edited {
    ordered_json document =
        std::holds_alternative<ordered_json>(read) ? std::get<ordered_json>(std::move(read)) : ordered_json::object();
    if (!document.is_object()) return fail("could not read {}", file.string());
    const std::string key(spec.json_key);
    if (!document.contains(key)) document[key] = ordered_json::object();
    ordered_json& servers = document[key];
    if (!servers.is_object()) return fail("could not read {}", file.string());
    if (auto it = servers.find(kEntryName); it != servers.end()) {
      if (!is_own_entry(*it)) return different_entry(spec);
      if (entry_matches(*it, interpreter, script) && (!spec.needs_type || it->contains("type"))) return kUnchanged;
    }
    // Assigning to an existing key keeps its place among the other servers.
    servers[std::string(kEntryName)] = new_entry(spec, interpreter, script);
    return std::optional<std::string>(json_config_text(document));
  });
}

Status install_toml(const AiToolSpec& spec, const fs::path& file, std::string_view interpreter,
                    std::string_view script) {
  auto unsafe = [](std::string_view p) { return p.find_first_of("'\n\r") != std::string_view::npos; };
  if (unsafe(interpreter) || unsafe(script)) {
    return fail("could not write {}: the path has a quote in it", file.string());
  }
  return edit_text(file, [&](std::string& text) -> Edited {
    if (toml_entry_state(text) == TomlEntryState::Foreign) return different_entry(spec);
    std::string kept = ended_as_before(strip_toml_entry(text));
    if (!kept.empty()) kept += "\n";
    kept += fmt::format("[mcp_servers.{}]\ncommand = '{}'\nargs = ['{}']\n", kEntryName, interpreter, script);
    if (kept == text) return kUnchanged;
    if (auto checked = check_toml_result(file, text, kept, interpreter); !checked) return Error{checked.error()};
    return std::optional<std::string>(std::move(kept));
  });
}

Status remove_json(const AiToolSpec& spec, const fs::path& file) {
  return edit_json(file, [&](JsonConfig& read) -> Edited {
    auto* document = std::get_if<ordered_json>(&read);
    if (!document) return kUnchanged;
    if (!document->is_object()) return fail("could not read {}", file.string());
    auto servers = document->find(spec.json_key);
    if (servers == document->end() || !servers->is_object()) return kUnchanged;
    auto entry = servers->find(kEntryName);
    if (entry == servers->end()) return kUnchanged;
    if (!is_own_entry(*entry)) return different_entry(spec);
    servers->erase(entry);
    return std::optional<std::string>(json_config_text(*document));
  });
}

Status remove_toml(const AiToolSpec& spec, const fs::path& file) {
  return edit_text(file, [&](std::string& text) -> Edited {
    switch (toml_entry_state(text)) {
      case TomlEntryState::Absent:
        return kUnchanged;
      case TomlEntryState::Foreign:
        return different_entry(spec);
      case TomlEntryState::Own:
        break;
    }
    std::string kept = ended_as_before(strip_toml_entry(text));
    if (!check_toml_result(file, text, kept, std::nullopt)) return fail("could not write {}", file.string());
    return std::optional<std::string>(std::move(kept));
  });
}

const std::vector<std::string> kClaudeRemoveArgs{"mcp", "remove", "-s", "user", std::string(kEntryName)};

std::vector<std::string> claude_add_args(std::string_view interpreter, std::string_view script) {
  return {"mcp", "add", "-s", "user", std::string(kEntryName), "--", std::string(interpreter),
          std::string(script)};
}

// The claude program's own view of its entries, read from its file.
Result<const ordered_json*> claude_entry(const ClaudeCliLocation& cli, Result<JsonConfig>& read) {
  read = read_json_config(cli.config_file);
  if (!read) return Error{read.error()};
  const auto* document = std::get_if<ordered_json>(&*read);
  if (!document || !document->is_object()) return static_cast<const ordered_json*>(nullptr);
  auto servers = document->find("mcpServers");
  if (servers == document->end() || !servers->is_object()) return static_cast<const ordered_json*>(nullptr);
  auto entry = servers->find(kEntryName);
  return entry == servers->end() ? nullptr : &*entry;
}

}  // namespace

std::string strip_toml_entry(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool dropping = false;
  toml_lines::PieceScanner pieces(text);
  std::string_view piece;
  bool header = false;
  while (pieces.next(piece, header)) {
    if (header) dropping = toml_lines::names_entry_or_sub_table(toml_lines::header_name(piece));
    if (!dropping) out.append(piece);
  }
  return out;
}

std::string json_config_text(const ordered_json& value) { return dump_keeping_numbers(value) + "\n"; }

Status write_json_config(const fs::path& path, const ordered_json& value) {
  return write_file_atomically(path, json_config_text(value));
}

namespace {

bool writer_gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// The writer's process id when `entry` is one of this program's temporary
// names for `name`: ".{name}.{pid}-{n}.tmp".
std::optional<pid_t> own_temporary_writer(std::string_view entry, std::string_view name) {
  const std::string prefix = fmt::format(".{}.", name);
  constexpr std::string_view kSuffix = ".tmp";
  if (!entry.starts_with(prefix) || !entry.ends_with(kSuffix)) return std::nullopt;
  std::string_view middle = entry.substr(prefix.size(), entry.size() - prefix.size() - kSuffix.size());
  auto dash = middle.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto digits = [](std::string_view t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(middle.substr(0, dash)) || !digits(middle.substr(dash + 1))) return std::nullopt;
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(middle.data(), middle.data() + dash, pid);
  if (ec != std::errc() || pid <= 0) return std::nullopt;
  return pid;
}

// A tool's folder is shared with the tool and whatever else the user runs:
// only files of exactly this program's form, regular, the user's own and
// left by a process that has ended, are taken away.
void sweep_own_temporaries(const fs::path& target) {
  const std::string name = target.filename().string();
  if (name.empty()) return;
  const fs::path folder = target.parent_path();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    auto writer = own_temporary_writer(entry->d_name, name);
    if (!writer || *writer == ::getpid() || !writer_gone(*writer)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid()) {
      continue;
    }
    (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

// The file a write replaces: links followed to the end, so that a link stays
// a link. A link whose target does not exist yet (dotfile managers make
// them) leads to that target, which is created if its folder exists.
std::optional<fs::path> write_target(const fs::path& path) {
  std::error_code ec;
  if (fs::path target = fs::canonical(path, ec); !ec) return target;
  fs::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT || at.filename().empty()) return std::nullopt;
      fs::path folder = fs::canonical(at.parent_path(), ec);
      if (ec || !fs::is_directory(folder, ec)) return std::nullopt;
      return folder / at.filename();
    }
    if (!S_ISLNK(st.st_mode)) return std::nullopt;  // something on the way is not a folder
    fs::path link = fs::read_symlink(at, ec);
    if (ec) return std::nullopt;
    at = link.is_absolute() ? link : at.parent_path() / link;
  }
  return std::nullopt;  // a loop of links
}

Status write_config(const fs::path& path, std::string_view bytes, const ConfigVersion* version,
                    bool* changed) {
  // A file its owner made read-only is one they do not want changed.
  if (version && !version->writable) return fail("could not write {}", path.string());
  auto target = write_target(path);
  if (!target) return fail("could not write {}", path.string());
  struct stat st {};
  if (!version && ::stat(target->c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) {
    return fail("could not write {}", path.string());
  }
  sweep_own_temporaries(*target);
  // Other servers' entries often carry keys: until the file has the
  // target's mode, nobody but its owner may read it.
  AtomicWriteOptions options;
  options.create_mode = 0600;
  options.keep_target_owner = true;
  options.sweep_dead_writers = false;
  options.temporary_name = [name = target->filename().string()] {
    return fmt::format(".{}.{}-{}.tmp", name, ::getpid(), g_temp_counter.fetch_add(1));
  };
  if (version) {
    options.expected_target = ExpectedTarget{version->stamp};
    options.target_changed = changed;
  }
  if (!zorvane::write_file_atomically(*target, bytes, options)) {
    return fail("could not write {}", path.string());
  }
  return {};
}

}  // namespace

Status write_file_atomically(const fs::path& path, std::string_view bytes) {
  return write_config(path, bytes, nullptr, nullptr);
}

void sweep_left_temporaries(const fs::path& path) {
  if (auto target = write_target(path)) sweep_own_temporaries(*target);
}

Status run_claude_cli(const fs::path& program, const std::vector<std::string>& args,
                      const ClaudeRunOptions& options) {
  std::shared_ptr<Clock> owned;
  Clock* clock = options.clock;
  if (!clock) {
    owned = system_clock();
    clock = owned.get();
  }
  // A group of its own, so that the deadline ends whatever it started too.
  platform::ChildSpec spec;
  spec.program = program;
  spec.args = args;
  spec.group = platform::ChildGroup::Own;
  auto started = platform::spawn_child(spec);
  if (auto* failed = std::get_if<platform::SpawnFailed>(&started)) {
    return fail("could not start claude: {}", std::strerror(failed->error_number));
  }
  platform::Child& child = std::get<platform::Child>(started);

  const auto deadline = clock->steady_now() + options.deadline;
  for (;;) {
    auto ended = child.try_reap();
    if (!ended) return fail("could not wait for claude: {}", ended.error());
    if (const auto& end = *ended) {
      if (end->code == 0) return {};
      if (end->code) return fail("claude mcp failed (exit code: {})", *end->code);
      return fail("claude mcp failed (signal: {})", end->signal);
    }
    if (clock->steady_now() >= deadline) {
      (void)child.kill_group();
      (void)child.wait();
      return fail("claude mcp timed out");
    }
    clock->sleep_for(std::chrono::milliseconds(50));
  }
}

Status install_mcp_entry(const ToolDetection& detection, std::string_view interpreter,
                         std::string_view script, const ClaudeRunOptions& run) {
  const AiToolSpec& spec = *detection.spec;
  if (const auto* cli = std::get_if<ClaudeCliLocation>(&detection.location)) {
    Result<JsonConfig> read = JsonConfig{FileMissing{}};
    auto entry = claude_entry(*cli, read);
    if (!entry) return Error{entry.error()};
    if (*entry) {
      if (!is_own_entry(**entry)) return different_entry(spec);
      if (entry_matches(**entry, interpreter, script)) return {};
      if (auto removed = run_claude_cli(cli->program, kClaudeRemoveArgs, run); !removed) return removed;
    }
    return run_claude_cli(cli->program, claude_add_args(interpreter, script), run);
  }
  return each_file(detection, [&](const fs::path& file) {
    return spec.kind == ConfigKind::Toml ? install_toml(spec, file, interpreter, script)
                                         : install_json(spec, file, interpreter, script);
  });
}

Status remove_mcp_entry(const ToolDetection& detection, const ClaudeRunOptions& run) {
  const AiToolSpec& spec = *detection.spec;
  if (const auto* cli = std::get_if<ClaudeCliLocation>(&detection.location)) {
    Result<JsonConfig> read = JsonConfig{FileMissing{}};
    auto entry = claude_entry(*cli, read);
    if (!entry) return Error{entry.error()};
    if (!*entry) return {};
    if (!is_own_entry(**entry)) return different_entry(spec);
    return run_claude_cli(cli->program, kClaudeRemoveArgs, run);
  }
  return each_file(detection, [&](const fs::path& file) {
    return spec.kind == ConfigKind::Toml ? remove_toml(spec, file) : remove_json(spec, file);
  });
}

}  // namespace zorvane::desktop::ai_tools

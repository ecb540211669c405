// The writing half of the AI-tool module: the program's entry added,
// refreshed or removed in one detected tool, and nothing else changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "ai_tools.h"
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

// The line scan can misread a file (a header with a comment after it, a
// quoted table name) and append a second table of the same name, which the
// tool would then refuse to load. The edited text must read back as TOML
// holding exactly the entry that was meant.
Status check_toml_result(const fs::path& path, const std::string& text, std::string_view interpreter) {
  std::optional<std::string> command;
  try {
    toml::table parsed = toml::parse(text);
    command = parsed["mcp_servers"][kEntryName]["command"].value<std::string>();
  } catch (const toml::parse_error& e) {
    return fail("could not write {}: the edited file would not be valid toml ({})", path.string(),
                e.description());
  }
  if (!command || *command != interpreter) {
    return fail("could not write {}: the edited file would not hold the {} entry", path.string(), kEntryName);
  }
  return {};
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
  auto read = read_json_config(file);
  if (!read) return Error{read.error()};
  ordered_json document = std::holds_alternative<ordered_json>(*read) ? std::get<ordered_json>(std::move(*read))
                                                                      : ordered_json::object();
  if (!document.is_object()) return fail("could not read {}", file.string());
  const std::string key(spec.json_key);
  if (!document.contains(key)) document[key] = ordered_json::object();
  ordered_json& servers = document[key];
  if (!servers.is_object()) return fail("could not read {}", file.string());
  if (auto it = servers.find(kEntryName); it != servers.end()) {
    if (!is_own_entry(*it)) return different_entry(spec);
    if (entry_matches(*it, interpreter, script) && (!spec.needs_type || it->contains("type"))) return {};
  }
  // Assigning to an existing key keeps its place among the other servers.
  servers[std::string(kEntryName)] = new_entry(spec, interpreter, script);
  return write_json_config(file, document);
}

Status install_toml(const AiToolSpec& spec, const fs::path& file, std::string_view interpreter,
                    std::string_view script) {
  auto unsafe = [](std::string_view p) { return p.find_first_of("'\n\r") != std::string_view::npos; };
  if (unsafe(interpreter) || unsafe(script)) {
    return fail("could not write {}: the path has a quote in it", file.string());
  }
  auto text = read_text_config(file);
  if (!text) return Error{text.error()};
  if (toml_entry_state(*text) == TomlEntryState::Foreign) return different_entry(spec);
  std::string kept(trim_end(strip_toml_entry(*text)));
  if (!kept.empty()) kept += "\n\n";
  kept += fmt::format("[mcp_servers.{}]\ncommand = '{}'\nargs = ['{}']\n", kEntryName, interpreter, script);
  if (kept == *text) return {};
  if (auto checked = check_toml_result(file, kept, interpreter); !checked) return checked;
  return write_file_atomically(file, kept);
}

Status remove_json(const AiToolSpec& spec, const fs::path& file) {
  auto read = read_json_config(file);
  if (!read) return Error{read.error()};
  auto* document = std::get_if<ordered_json>(&*read);
  if (!document) return {};
  if (!document->is_object()) return fail("could not read {}", file.string());
  auto servers = document->find(spec.json_key);
  if (servers == document->end() || !servers->is_object()) return {};
  auto entry = servers->find(kEntryName);
  if (entry == servers->end()) return {};
  if (!is_own_entry(*entry)) return different_entry(spec);
  servers->erase(entry);
  return write_json_config(file, *document);
}

Status remove_toml(const AiToolSpec& spec, const fs::path& file) {
  auto text = read_text_config(file);
  if (!text) return Error{text.error()};
  switch (toml_entry_state(*text)) {
    case TomlEntryState::Absent:
      return {};
    case TomlEntryState::Foreign:
      return different_entry(spec);
    case TomlEntryState::Own:
      break;
  }
  std::string kept(trim_end(strip_toml_entry(*text)));
  if (!kept.empty()) kept += "\n";
  return write_file_atomically(file, kept);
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
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view piece = text.substr(pos, next - pos);
    if (toml_lines::is_header(piece)) {
      dropping = toml_lines::names_entry_or_sub_table(toml_lines::header_name(piece));
    }
    if (!dropping) out.append(piece);
    pos = next;
  }
  return out;
}

std::string json_config_text(const ordered_json& value) {
  return value.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

Status write_json_config(const fs::path& path, const ordered_json& value) {
  return write_file_atomically(path, json_config_text(value));
}

Status write_file_atomically(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::path target = fs::canonical(path, ec);
  if (ec) target = path;
  // Other servers' entries often carry keys: until the file has the
  // target's mode, nobody but its owner may read it.
  AtomicWriteOptions options;
  options.create_mode = 0600;
  options.keep_target_owner = true;
  options.temporary_name = [name = target.filename().string()] {
    return fmt::format(".{}.{}-{}.tmp", name, ::getpid(), g_temp_counter.fetch_add(1));
  };
  if (!zorvane::write_file_atomically(target, bytes, options)) {
    return fail("could not write {}", path.string());
  }
  return {};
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

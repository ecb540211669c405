/*
 * Reads and writes JSON files below a data root, with up to three attempts each and a
 * cross-process lock around them. A read checks encoding, blankness, byte-order mark and depth
 * before the library parses the text. A write encodes the value, opens the parent folder, takes
 * the lock and then replaces the file through that open folder. A caller that already holds the
 * lock passes it in the options. A lock that could not be had stops neither direction: a write
 * reports it in its result.
 */
#include "zorvane/common/json_file.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "zorvane/common/atomic_write.h"
#include "zorvane/common/beneath.h"
#include "zorvane/common/data_folder.h"
#include "zorvane/common/json_shape.h"
#include "zorvane/common/log.h"
#include "zorvane/common/paths.h"

namespace zorvane {
namespace {

constexpr std::string_view kTarget = "zorvane_desktop_lib::json_io";
constexpr int kAttempts = 3;
constexpr mode_t kProcessStatesMode = 0644;

// Sleeps 100 ms after the first attempt and 200 ms after the second. The third is the last and
// gets no pause, so a call that fails throughout sleeps 300 ms in all.
void back_off(Clock& clock, int attempt) {
  if (attempt == 1) clock.sleep_for(std::chrono::milliseconds(100));
  if (attempt == 2) clock.sleep_for(std::chrono::milliseconds(200));
}

// The line and column (bytes) of the first bracket that opens a container
// deeper than kJsonFileDepthLimit, found in one pass so that the parser and
// everything after it (the answer to the page included) only ever see a
// bounded depth.
std::optional<std::pair<std::size_t, std::size_t>> too_deep(std::string_view text) {
  std::size_t depth = 0, line = 1, column = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    } else if (in_string) {
      // The character after a backslash is skipped, so in "\"[" the escaped quote does not end the
      // string and the bracket is not counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Kinds of bracket are not matched, and a stray closing one never takes the depth below
      // zero; such text is left for the parser to reject.
      if (++depth > kJsonFileDepthLimit) return std::pair{line, column};
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

// Whether `value` nests deeper than kJsonFileDepthLimit, without recursion.
bool nested_too_deep(const nlohmann::ordered_json& value) {
  // Each entry pairs a value with the number of containers around it. The pointers stay valid
  // because `value` is not changed during the walk.
  std::vector<std::pair<const nlohmann::ordered_json*, std::size_t>> todo{{&value, 0}};
  while (!todo.empty()) {
    auto [at, depth] = todo.back();
    todo.pop_back();
    if (!at->is_structured()) continue;
    // Counts as too_deep does: in [[1]] the outer array is level 1, the inner one level 2, and the
    // scalar adds none. An empty container counts as a level.
    if (depth + 1 > kJsonFileDepthLimit) return true;
    for (const auto& child : *at) todo.emplace_back(&child, depth + 1);
  }
  return false;
}

std::filesystem::path root_of(const JsonFileOptions& options) {
  return options.data_root ? *options.data_root : data_root();
}

Clock& clock_of(const JsonFileOptions& options) {
  return options.clock != nullptr ? *options.clock : *system_clock();
}

// A read takes no file longer than this; a write leaves none.
constexpr std::string_view kTooLargeToRead = "its stored form would be larger than 64 MiB";
// The message above spells the size out, so changing the cap alone stops the build here.
static_assert(kDataFileSizeCap == std::size_t{64} * 1024 * 1024);

// The library's indented form with CRLF line ends (a raw line end only
// comes from the indentation: inside strings it is escaped), made in one
// pass and given up once it passes what a read takes, before the memory
// for the rest is taken.
class StoredFormOutput : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  // Thrown through the library's serializer, because the output calls return void and cannot
  // report a failure; encode_json_document catches it.
  struct TooLarge {};
  explicit StoredFormOutput(std::string& out) : out_(out) {}
  void write_character(char c) override {
    if (c == '\n') out_ += '\r';
    out_ += c;
    check();
  }
  void write_characters(const char* s, std::size_t length) override {
    const std::string_view text(s, length);
    // Copies each run between line ends in one piece: "a\nb" is appended as "a", CR LF, "b".
    for (std::size_t from = 0;;) {
      const std::size_t at = text.find('\n', from);
      if (at == std::string_view::npos) {
        out_.append(text.substr(from));
        break;
      }
      out_.append(text.substr(from, at - from));
      out_ += "\r\n";
      from = at + 1;
    }
    check();
  }

 private:
  // Runs after the append, so the string can pass the cap by one piece before the throw. Exactly
  // the cap is still accepted.
  void check() const {
    if (out_.size() > kDataFileSizeCap) throw TooLarge{};
  }
  // The string belongs to the caller and must outlive this object.
  std::string& out_;
};

}  // namespace

nlohmann::ordered_json to_json(const JsonWriteResult& result) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["lock"] = std::string(to_string(result.lock));
  out["waitedMs"] = result.waited_ms;
  out["attempts"] = result.attempts;
  out["bytes"] = result.bytes;
  return out;
}

Result<std::string> encode_json_document(const nlohmann::ordered_json& value) {
  // The writer recurses on depth, and the indented form grows with its
  // square.
  if (nested_too_deep(value)) {
    return fail("could not encode JSON: nesting deeper than {} levels", kJsonFileDepthLimit);
  }
  std::string out;
  try {
    // With the strict handler, a string that is not valid UTF-8 throws a library exception, which
    // becomes an error below, instead of being altered.
    nlohmann::detail::serializer<nlohmann::ordered_json> writer(std::make_shared<StoredFormOutput>(out), ' ',
                                                               nlohmann::detail::error_handler_t::strict);
    // Indented by four spaces a level, with non-ASCII characters kept as UTF-8 rather than
    // escaped.
    writer.dump(value, true, false, 4);
  } catch (const StoredFormOutput::TooLarge&) {
    return fail("could not encode JSON: {}", kTooLargeToRead);
  } catch (const nlohmann::json::exception& e) {
    return fail("could not encode JSON: {}", json_library_message(e.what()));
  }
  return out;
}

Result<nlohmann::ordered_json> read_json_file(const std::filesystem::path& path,
                                              const JsonFileOptions& options) {
  const std::filesystem::path root = root_of(options);
  const auto relative = path_below(root, path);
  if (!relative) return fail("path escapes the zorvane data directory: {}", path.string());

  std::optional<JsonLockGuard> own;
  // Taken only if the caller holds none: the mutex is not recursive, and a second take on the same
  // thread would end as a timeout. `own` lives until the return, so the lock is also kept through
  // the pauses between attempts.
  if (options.held_lock == nullptr) own.emplace(take_json_lock("read", path, options.lock_name));

  Error last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    DataFileText file = read_beneath(root, *relative);
    switch (file.status) {
      case DataFileText::Status::Missing:
        // A file that is not there reads as an empty object, not as an error.
        return nlohmann::ordered_json::object();
      // What the entry is does not change between attempts.
      case DataFileText::Status::NotRegular:
        return fail("{} is not a regular file", path.string());
      case DataFileText::Status::TooLarge:
        return fail("{}: file is larger than {} MiB", path.string(), kDataFileSizeCap >> 20);
      case DataFileText::Status::LeadsOut:
        return fail("{}: {}", path.string(), file.reason);
      case DataFileText::Status::Failed:
        // Failures that may pass, and bad content, are kept in `last` and tried again, since the
        // file can be different next time.
        last = fail("{}: {}", path.string(), file.reason);
        break;
      case DataFileText::Status::Text: {
        const std::string& text = file.text;
        // The length form also rejects a NUL byte inside the text.
        if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
          last = fail("{}: file is not valid UTF-8", path.string());
          break;
        }
        if (paths::is_blank(text)) return nlohmann::ordered_json::object();
        // The library would skip a byte-order mark; the agent's readers do not.
        if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
          last = fail("{} contains invalid JSON: unexpected byte-order mark at line 1, column 1",
                      path.string());
          break;
        }
        if (auto at = too_deep(text)) {
          last = fail("{} contains invalid JSON: nesting deeper than {} levels at line {}, column {}",
                      path.string(), kJsonFileDepthLimit, at->first, at->second);
          break;
        }
        try {
          return nlohmann::ordered_json::parse(text);
        } catch (const nlohmann::json::exception& e) {
          last = fail("{} contains invalid JSON: {}", path.string(),
                      json_library_message(e.what()));
        }
        break;
      }
    }
    // The breaks above leave only the switch, so each retryable failure arrives here.
    back_off(clock_of(options), attempt);
  }
  return last;
}

Result<JsonWriteResult> write_json_file(const std::filesystem::path& path,
                                        const nlohmann::ordered_json& value,
                                        const JsonFileOptions& options) {
  // Encoding comes first, so a value that cannot be stored fails before any folder is opened or
  // lock awaited.
  auto bytes = encode_json_document(value);
  if (!bytes) return Error{bytes.error()};
  return write_json_document(path, *bytes, options);
}

Result<JsonWriteResult> write_json_document(const std::filesystem::path& path, std::string_view document,
                                            const JsonFileOptions& options) {
  std::filesystem::path parent = path.parent_path();
  // A bare file name has an empty parent, and "/" is its own parent.
  if (parent.empty() || parent == path) {
    return fail("{}: path has no parent directory", path.string());
  }
  // Needed for documents passed in directly; those from encode_json_document are already within
  // the cap.
  if (document.size() > kDataFileSizeCap) return fail("{}: {}", path.string(), kTooLargeToRead);
  const std::filesystem::path root = root_of(options);
  const auto relative = path_below(root, path);
  if (!relative) return fail("path escapes the zorvane data directory: {}", path.string());
  // The data folder itself: its parent lies outside it.
  if (relative->empty()) return fail("{}: {}", path.string(), std::strerror(EISDIR));
  // "a/b/c.json" splits into folder "a/b" and name "c.json"; a plain "c.json" gives the empty
  // folder, the root itself.
  const std::size_t slash = relative->rfind('/');
  const std::string name = slash == std::string::npos ? *relative : relative->substr(slash + 1);
  // Held open from here on: every attempt writes into this very folder.
  auto folder =
      open_data_folder(root, slash == std::string::npos ? "" : relative->substr(0, slash));
  if (!folder) return fail("{}: {}", parent.string(), folder.error());

  // Compared with the process's own data_root(), not with options.data_root. Both sides are
  // normalised, so another spelling of the same path can still match.
  const bool process_states =
      normalize_path(path) == normalize_path(data_root() / "tmp/app_states.json");
  AtomicWriteOptions write_options;
  if (process_states) {
    // The Linux form of the file's protected access list: the owner writes,
    // every local user reads.
    write_options.mode = kProcessStatesMode;
    write_options.on_mode_failure = [](const std::filesystem::path& temp,
                                       const std::string& reason) {
      log::warn(kTarget, "{} keeps its inherited permissions: {}", temp.string(), reason);
    };
  }

  std::optional<JsonLockGuard> own;
  const JsonLockGuard* guard = options.held_lock;
  // Taken only after the path and folder checks, so a refused write never waits for it. `guard`
  // points into `own`, which must therefore stay in scope until the return.
  if (guard == nullptr) guard = &own.emplace(take_json_lock("write", path, options.lock_name));

  Error last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    Status written =
        write_file_atomically_at(folder->get(), parent, name, document, write_options);
    if (written) {
      JsonWriteResult result;
      // Can be a timeout or unavailable: the file was then written without the lock, and the
      // caller learns it from here.
      result.lock = guard->outcome();
      result.waited_ms = guard->waited_ms();
      result.attempts = static_cast<std::uint32_t>(attempt);
      result.bytes = document.size();
      return result;
    }
    // Only the last attempt's error reaches the caller.
    last = Error{written.error()};
    back_off(clock_of(options), attempt);
  }
  return last;
}

}  // namespace zorvane

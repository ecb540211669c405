#include "zorvane/common/json_file.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "zorvane/common/atomic_write.h"
#include "zorvane/common/data_folder.h"
#include "zorvane/common/log.h"
#include "zorvane/common/paths.h"

namespace zorvane {
namespace {

constexpr std::string_view kTarget = "zorvane_desktop_lib::json_io";
constexpr int kAttempts = 3;
constexpr mode_t kProcessStatesMode = 0644;

// The library prefixes its messages with "[json.exception.kind.N] ".
std::string library_message(const char* what) {
  std::string_view text(what);
  if (!text.empty() && text.front() == '[') {
    if (auto close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

void back_off(Clock& clock, int attempt) {
  if (attempt == 1) clock.sleep_for(std::chrono::milliseconds(100));
  if (attempt == 2) clock.sleep_for(std::chrono::milliseconds(200));
}

enum class ReadOutcome { Text, Missing, Failed };

ReadOutcome read_text(const std::filesystem::path& path, std::string* text, std::string* error) {
  // Without blocking, and regular files only: a pipe or device planted
  // under the name would otherwise hold the caller for good.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadOutcome::Missing;
    *error = std::strerror(errno);
    return ReadOutcome::Failed;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = "not a regular file";
    ::close(fd);
    return ReadOutcome::Failed;
  }
  text->clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = std::strerror(errno);
      ::close(fd);
      return ReadOutcome::Failed;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!g_utf8_validate_len(text->data(), text->size(), nullptr)) {
    *error = "file is not valid UTF-8";
    return ReadOutcome::Failed;
  }
  return ReadOutcome::Text;
}

Clock& clock_of(const JsonFileOptions& options) {
  return options.clock != nullptr ? *options.clock : *system_clock();
}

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
  std::string text;
  try {
    text = value.dump(4);
  } catch (const nlohmann::json::exception& e) {
    return fail("could not encode JSON: {}", library_message(e.what()));
  }
  // Raw line ends only come from the pretty form: inside strings they are
  // escaped.
  std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  std::string out;
  out.reserve(text.size() + lines);
  std::size_t from = 0;
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
    out.append(text, from, at - from);
    out += "\r\n";
    from = at + 1;
  }
  out.append(text, from, std::string::npos);
  return out;
}

Result<nlohmann::ordered_json> read_json_file(const std::filesystem::path& path,
                                              const JsonFileOptions& options) {
  std::optional<JsonLockGuard> own;
  if (options.held_lock == nullptr) own.emplace(take_json_lock("read", path, options.lock_name));

  Error last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    std::string text, reason;
    switch (read_text(path, &text, &reason)) {
      case ReadOutcome::Missing:
        return nlohmann::ordered_json::object();
      case ReadOutcome::Failed:
        last = fail("{}: {}", path.string(), reason);
        break;
      case ReadOutcome::Text:
        if (paths::is_blank(text)) return nlohmann::ordered_json::object();
        // The library would skip a byte-order mark; the agent's readers do not.
        if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
          last = fail("{} contains invalid JSON: unexpected byte-order mark at line 1, column 1",
                      path.string());
          break;
        }
        try {
          return nlohmann::ordered_json::parse(text);
        } catch (const nlohmann::json::exception& e) {
          last = fail("{} contains invalid JSON: {}", path.string(), library_message(e.what()));
        }
        break;
    }
    back_off(clock_of(options), attempt);
  }
  return last;
}

Result<JsonWriteResult> write_json_file(const std::filesystem::path& path,
                                        const nlohmann::ordered_json& value,
                                        const JsonFileOptions& options) {
  auto bytes = encode_json_document(value);
  if (!bytes) return Error{bytes.error()};

  std::filesystem::path parent = path.parent_path();
  if (parent.empty() || parent == path) {
    return fail("{}: path has no parent directory", path.string());
  }
  struct stat parent_stat {};
  if (::stat(parent.c_str(), &parent_stat) != 0 || !S_ISDIR(parent_stat.st_mode)) {
    return fail("{}: directory does not exist", parent.string());
  }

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
  if (guard == nullptr) guard = &own.emplace(take_json_lock("write", path, options.lock_name));

  Error last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    Status written = write_file_atomically(path, *bytes, write_options);
    if (written) {
      JsonWriteResult result;
      result.lock = guard->outcome();
      result.waited_ms = guard->waited_ms();
      result.attempts = static_cast<std::uint32_t>(attempt);
      result.bytes = bytes->size();
      return result;
    }
    last = Error{written.error()};
    back_off(clock_of(options), attempt);
  }
  return last;
}

}  // namespace zorvane

#include "zorvane/common/pid_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "zorvane/common/atomic_write.h"
#include "zorvane/common/log.h"
#include "zorvane/common/paths.h"

namespace zorvane {
namespace {

constexpr std::string_view kTarget = "zorvane_desktop_lib::pid_file";

// An unsigned 32-bit decimal number with at most one leading "+".
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<std::filesystem::path> write_pid_file(const std::filesystem::path& data_root,
                                             std::string_view name) {
  std::filesystem::path path = data_root / name;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail("{}: {}", path.parent_path().string(), ec.message());
  // The main thread and the tray's threads may write the same file at once:
  // each write has a temporary name of its own.
  Status written = write_file_atomically(path, fmt::format("{}", ::getpid()));
  if (!written) return Error{written.error()};
  return path;
}

void remove_pid_file(const std::filesystem::path& data_root, std::string_view name) {
  std::filesystem::path path = data_root / name;
  std::string content;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;
    log::warn(kTarget, "could not read {}: {}", path.string(), std::strerror(errno));
    return;
  }
  char buffer[256];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      log::warn(kTarget, "could not read {}: {}", path.string(), std::strerror(errno));
      ::close(fd);
      return;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto pid = parse_pid(paths::trim_whitespace(content));
  if (!pid || *pid != static_cast<std::uint32_t>(::getpid())) {
    log::debug(kTarget, "leaving {} alone — it belongs to another instance", path.string());
    return;
  }
  if (::unlink(path.c_str()) != 0) {
    log::warn(kTarget, "could not remove {}: {}", path.string(), std::strerror(errno));
  }
}

}  // namespace zorvane

#include "zorvane/common/data_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zorvane/common/json_shape.h"

namespace zorvane {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

int open_beneath(int dir, std::string_view relative, std::uint64_t flags,
                 std::uint64_t resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS, mode_t mode = 0) {
  open_how how{};
  // O_PATH takes no other open flags.
  how.flags = flags | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = resolve;
  const std::string name(relative);
  for (;;) {
    long fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

Result<struct stat> stat_beneath(const std::filesystem::path& root, std::string_view relative,
                                 std::uint64_t flags, int* kept_fd) {
  Fd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return Error{std::strerror(errno)};
  int fd = open_beneath(dir.get(), relative, flags);
  if (fd < 0) return Error{std::strerror(errno)};
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int saved = errno;
    ::close(fd);
    return Error{std::strerror(saved)};
  }
  if (kept_fd != nullptr) {
    *kept_fd = fd;
  } else {
    ::close(fd);
  }
  return st;
}

Clock::SystemTime modified_of(const struct stat& st) {
  using namespace std::chrono;
  return Clock::SystemTime(duration_cast<Clock::SystemTime::duration>(
      seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

// The library prefixes its messages with "[json.exception.kind.N] ".
std::string library_message(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    if (auto close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

}  // namespace

Result<DataFileInfo> stat_data_file(const std::filesystem::path& root, std::string_view relative) {
  // O_PATH opens nothing for reading, so a pipe cannot hold the call.
  auto st = stat_beneath(root, relative, O_PATH, nullptr);
  if (!st) return Error{st.error()};
  DataFileInfo info;
  info.regular = S_ISREG(st->st_mode);
  info.modified = modified_of(*st);
  info.size = static_cast<std::uint64_t>(st->st_size);
  return info;
}

Result<std::string> read_data_file(const std::filesystem::path& root, std::string_view relative,
                                   std::size_t cap) {
  // Only a regular file is opened for reading: a planted device node could
  // act on its open.
  auto first = stat_data_file(root, relative);
  if (!first) return Error{first.error()};
  if (!first->regular) return Error{"not a regular file"};
  int raw = -1;
  auto st = stat_beneath(root, relative, O_RDONLY | O_NONBLOCK, &raw);
  if (!st) return Error{st.error()};
  Fd fd(raw);
  if (!S_ISREG(st->st_mode)) return Error{"not a regular file"};
  if (static_cast<std::uint64_t>(st->st_size) > cap) return fail("larger than {} bytes", cap);
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{std::strerror(errno)};
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (text.size() + static_cast<std::size_t>(n) > cap) return fail("larger than {} bytes", cap);
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

Status write_data_file_in_place(const std::filesystem::path& root, std::string_view relative,
                                std::string_view bytes) {
  Fd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return Error{std::strerror(errno)};
  Fd fd(open_beneath(dir.get(), relative, O_WRONLY | O_CREAT | O_NONBLOCK,
                     RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS, 0644));
  if (!fd.ok()) {
    if (errno == ELOOP) return fail("{} (a link is in the way)", std::strerror(errno));
    return Error{std::strerror(errno)};
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return Error{std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
  if (::ftruncate(fd.get(), 0) != 0) return Error{std::strerror(errno)};
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{std::strerror(errno)};
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Clock::SystemTime::duration age_since(Clock::SystemTime modified, Clock::SystemTime now) {
  if (modified > now) return Clock::SystemTime::duration::zero();
  return now - modified;
}

Result<nlohmann::ordered_json> parse_json_bounded(std::string_view text, std::size_t max_depth) {
  if (auto shape = check_json_shape(text, max_depth); !shape) return Error{shape.error()};
  try {
    return nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::ordered_json::exception& e) {
    return Error{library_message(e.what())};
  }
}

}  // namespace zorvane

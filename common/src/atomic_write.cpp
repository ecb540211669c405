#include "zorvane/common/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace zorvane {
namespace {

std::atomic<std::uint64_t> temp_counter{0};

// Bounds the search for a free name when leftovers of crashed processes
// with a recycled process id sit beside the target.
constexpr int kNameTries = 64;

Error io_error(const std::filesystem::path& path, int err) {
  return fail("{}: {}", path.string(), std::strerror(err));
}

Status write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{std::strerror(errno)};
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::filesystem::path temporary_name_for(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  if (name.empty()) name = "zorvane";
  std::uint64_t n = temp_counter.fetch_add(1);
  return target.parent_path() / fmt::format("{}.{}.{}.tmp", name, ::getpid(), n);
}

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const AtomicWriteOptions& options) {
  struct stat target_stat {};
  bool keep_target_mode = !options.mode && ::stat(target.c_str(), &target_stat) == 0 &&
                          S_ISREG(target_stat.st_mode);

  std::filesystem::path temp;
  int fd = -1;
  for (int tries = 0; fd < 0; ++tries) {
    temp = temporary_name_for(target);
    // Created exclusively and never through a link planted under its name.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || tries + 1 >= kNameTries)) return io_error(temp, errno);
  }

  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return io_error(temp, err);
  };

  if (options.mode) {
    if (::fchmod(fd, *options.mode) != 0 && options.on_mode_failure) {
      options.on_mode_failure(temp, std::strerror(errno));
    }
  } else if (keep_target_mode) {
    // The group first: changing it clears set-id bits that the mode then
    // puts back. Either may be refused to an ordinary user (a group it is
    // not in); the file then keeps what a new file gets.
    struct stat temp_stat {};
    if (::fstat(fd, &temp_stat) == 0 && temp_stat.st_gid != target_stat.st_gid) {
      (void)::fchown(fd, static_cast<uid_t>(-1), target_stat.st_gid);
    }
    (void)::fchmod(fd, target_stat.st_mode & 07777);
  }

  if (Status written = write_all(fd, bytes); !written) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail("{}: {}", temp.string(), written.error());
  }
  // On disk before it replaces the target, so a crash leaves the old or the
  // new content, never a torn file.
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return io_error(temp, err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return io_error(target, err);
  }
  return {};
}

}  // namespace zorvane

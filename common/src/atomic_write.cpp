#include "zorvane/common/atomic_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "zorvane/common/beneath.h"

namespace zorvane {
namespace {

std::atomic<std::uint64_t> temp_counter{0};

// Bounds the search for a free name when leftovers of crashed processes
// with a recycled process id sit beside the target.
constexpr int kNameTries = 64;

std::string fresh_temporary_name(std::string name) {
  if (name.empty()) name = "zorvane";
  std::uint64_t n = temp_counter.fetch_add(1);
  return fmt::format("{}.{}.{}.tmp", name, ::getpid(), n);
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The writer's process id when `entry` is a temporary name of `name`
// ("{name}.{pid}.{counter}.tmp").
std::optional<pid_t> temporary_writer(std::string_view entry, std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (entry.size() <= name.size() + 1 + kSuffix.size() || entry.substr(0, name.size()) != name ||
      entry[name.size()] != '.' || entry.substr(entry.size() - kSuffix.size()) != kSuffix) {
    return std::nullopt;
  }
  std::string_view middle =
      entry.substr(name.size() + 1, entry.size() - name.size() - 1 - kSuffix.size());
  std::size_t dot = middle.find('.');
  if (dot == std::string_view::npos || !all_digits(middle.substr(0, dot)) ||
      !all_digits(middle.substr(dot + 1))) {
    return std::nullopt;
  }
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(middle.data(), middle.data() + dot, pid);
  if (ec != std::errc() || end != middle.data() + dot || pid <= 0) return std::nullopt;
  return pid;
}

// A writer killed between creating its temporary file and the rename
// leaves the file behind; once its process is gone nobody else will remove
// it. Another process's live write is left alone, and so is this
// process's own.
void remove_dead_writers_temporaries(int folder_fd, std::string_view name) {
  int fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir)) {
    auto writer = temporary_writer(entry->d_name, name);
    if (!writer || *writer == self) continue;
    if (::kill(*writer, 0) == 0 || errno != ESRCH) continue;
    (void)::unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

// Whether this process has not yet looked for the leftovers of `name` in
// the folder. They come from writers that died, mostly before this process
// began, so one look per folder and name is enough; a folder is told by its
// device, inode and birth time, so one made again in its place is new.
bool first_look(int folder_fd, std::string_view name) {
  struct statx st {};
  if (::statx(folder_fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) return true;
  const std::int64_t born = (st.stx_mask & STATX_BTIME) != 0
                                ? static_cast<std::int64_t>(st.stx_btime.tv_sec) * 1'000'000'000 + st.stx_btime.tv_nsec
                                : -1;
  using Folder = std::tuple<std::uint32_t, std::uint32_t, std::uint64_t, std::int64_t, std::string>;
  // Never destroyed: a write may still run on another thread while the
  // process exits.
  static auto* lock = new std::mutex;
  static auto* looked = new std::set<Folder>;
  std::lock_guard hold(*lock);
  return looked->emplace(st.stx_dev_major, st.stx_dev_minor, st.stx_ino, born, std::string(name)).second;
}

Error io_error(const std::filesystem::path& path, int err) {
  return fail("{}: {}", path.string(), std::strerror(err));
}

// Whether the entry `name` is the expected version, or absent when no
// version is expected.
bool is_version(int folder_fd, const std::string& name, const ExpectedTarget& expected) {
  struct stat st {};
  if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT && !expected.stamp;
  }
  return expected.stamp && S_ISREG(st.st_mode) && stamp_of(st) == *expected.stamp;
}

bool unsupported(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP; }

// The temporary file `temp_name` moved over the target only while the
// target is still the version the new content was computed from. A check
// followed by a plain rename would leave a gap in which another writer's
// file could be replaced unseen; the target is therefore swapped with the
// temporary file in one step and what came out is checked: when it is not
// the expected version, it goes back. Where the file system cannot swap,
// the check right before the rename is the best there is.
Status replace_if_unchanged(int folder_fd, const std::string& temp_name, const std::string& target_name,
                            const std::filesystem::path& target, const AtomicWriteOptions& options) {
  const ExpectedTarget& expected = *options.expected_target;
  auto discard = [&] { ::unlinkat(folder_fd, temp_name.c_str(), 0); };
  auto changed = [&] {
    if (options.target_changed) *options.target_changed = true;
    return fail("{}: changed since it was read", target.string());
  };
  auto failed = [&](int err) {
    discard();
    return io_error(target, err);
  };
  if (!is_version(folder_fd, target_name, expected)) {
    discard();
    return changed();
  }
  const char* from = temp_name.c_str();
  const char* to = target_name.c_str();
  if (!expected.stamp) {
    if (::renameat2(folder_fd, from, folder_fd, to, RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) {
      discard();
      return changed();
    }
    if (!unsupported(errno)) return failed(errno);
    // A hard link cannot take a name that is taken either.
    if (::linkat(folder_fd, from, folder_fd, to, 0) == 0) {
      discard();
      return {};
    }
    if (errno == EEXIST) {
      discard();
      return changed();
    }
    return failed(errno);
  }
  if (::renameat2(folder_fd, from, folder_fd, to, RENAME_EXCHANGE) == 0) {
    if (is_version(folder_fd, temp_name, expected)) {
      discard();  // the version that was read, now replaced
      return {};
    }
    // Another writer's file came out: it goes back in its place.
    if (::renameat2(folder_fd, from, folder_fd, to, RENAME_EXCHANGE) == 0) {
      discard();
    } else {
      (void)::renameat(folder_fd, from, folder_fd, to);
    }
    return changed();
  }
  if (!unsupported(errno)) return failed(errno);
  if (::renameat(folder_fd, from, folder_fd, to) != 0) return failed(errno);
  return {};
}

}  // namespace

FileStamp stamp_of(const struct stat& st) {
  return FileStamp{st.st_dev, st.st_ino, st.st_size,
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::filesystem::path temporary_name_for(const std::filesystem::path& target) {
  return target.parent_path() / fresh_temporary_name(target.filename().string());
}

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const AtomicWriteOptions& options) {
  std::filesystem::path folder = target.parent_path();
  UniqueFd folder_fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.valid()) return io_error(target, errno);
  return write_file_atomically_at(folder_fd.get(), folder, target.filename().string(), bytes,
                                  options);
}

Status write_file_atomically_at(int folder_fd, const std::filesystem::path& folder,
                                std::string_view name, std::string_view bytes,
                                const AtomicWriteOptions& options) {
  const std::filesystem::path target = folder / name;
  const std::string target_name(name);
  const std::string_view stem = name.empty() ? "zorvane" : name;
  if (options.sweep_dead_writers && first_look(folder_fd, stem)) {
    remove_dead_writers_temporaries(folder_fd, stem);
  }

  struct stat target_stat {};
  bool keep_target_mode =
      !options.mode && options.keep_target_mode &&
      ::fstatat(folder_fd, target_name.c_str(), &target_stat, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(target_stat.st_mode);

  using TakenName = AtomicWriteOptions::TakenName;
  const bool truncate = options.taken_name == TakenName::Truncate;
  // Created exclusively (or, asked to, emptied) and never through a link
  // planted under its name; a pipe planted there fails at once.
  const int open_flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC |
                         (truncate ? O_TRUNC | O_NONBLOCK : O_EXCL);
  std::string temp_name;
  int fd = -1;
  for (int tries = 0; fd < 0; ++tries) {
    temp_name = options.temporary_name ? options.temporary_name() : fresh_temporary_name(target_name);
    fd = ::openat(folder_fd, temp_name.c_str(), open_flags, options.create_mode);
    if (fd >= 0) break;
    const int err = errno;
    if (err == EEXIST && options.taken_name == TakenName::TryAnother && tries + 1 < kNameTries) {
      continue;
    }
    if (options.taken_name == TakenName::FailAndRemove) ::unlinkat(folder_fd, temp_name.c_str(), 0);
    return io_error(folder / temp_name, err);
  }
  if (struct stat st {}; truncate && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return fail("{}: not a regular file", (folder / temp_name).string());
  }
  const std::filesystem::path temp = folder / temp_name;
  auto discard = [&] { ::unlinkat(folder_fd, temp_name.c_str(), 0); };
  auto abandon = [&](int err) {
    ::close(fd);
    discard();
    return io_error(temp, err);
  };

  if (options.mode) {
    if (::fchmod(fd, *options.mode) != 0 && options.on_mode_failure) {
      options.on_mode_failure(temp, std::strerror(errno));
    }
  } else if (keep_target_mode && options.keep_target_owner) {
    struct stat temp_stat {};
    if (::fstat(fd, &temp_stat) != 0) return abandon(errno);
    if ((temp_stat.st_uid != target_stat.st_uid || temp_stat.st_gid != target_stat.st_gid) &&
        ::fchown(fd, target_stat.st_uid, target_stat.st_gid) != 0) {
      return abandon(errno);
    }
    if (::fchmod(fd, target_stat.st_mode & 07777) != 0) return abandon(errno);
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
    discard();
    return fail("{}: {}", temp.string(), written.error());
  }
  // On disk before it replaces the target, so a crash leaves the old or the
  // new content, never a torn file.
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int err = errno;
    discard();
    return io_error(temp, err);
  }
  // Both names in the one folder held open: a link planted in its place
  // since cannot carry the rename elsewhere, and a link in the target's
  // name is replaced, not written through.
  if (options.expected_target) {
    return replace_if_unchanged(folder_fd, temp_name, target_name, target, options);
  }
  if (::renameat(folder_fd, temp_name.c_str(), folder_fd, target_name.c_str()) != 0) {
    int err = errno;
    discard();
    return io_error(target, err);
  }
  return {};
}

}  // namespace zorvane

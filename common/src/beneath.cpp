/*
 * Opens, creates and reads paths relative to a folder descriptor, refusing a `..` or a link that
 * would lead out of that folder. Requests pass through resolve_open, which asks openat2 first and
 * turns to a component walk in user space once the kernel has answered ENOSYS, or at once when the
 * walk is forced; either way the answer is a descriptor or -errno. The functions that take a root
 * open it first and resolve below that descriptor, then turn errno values into statuses and texts.
 * The two flags that choose the resolver are shared by the whole process.
 */
#include "zorvane/common/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace zorvane {
namespace {

// Off once the kernel has said it has no openat2.
std::atomic<bool> kernel_resolves{true};
std::atomic<bool> forced_walk{false};

// As the kernel counts them.
constexpr int kMaxLinks = 40;
// openat2 gives up with EAGAIN when a rename raced its walk.
constexpr int kRaceRetries = 32;

// Last component first, so that back() and pop_back() hand them out in path order: "a//b/" gives
// {"b", "a"}. Empty pieces are dropped, and an empty text gives an empty list.
std::vector<std::string> components_reversed(std::string_view text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t at = text.find('/', from);
    if (at == std::string_view::npos) at = text.size();
    if (at > from) out.emplace_back(text.substr(from, at - from));
    from = at + 1;
  }
  return {out.rbegin(), out.rend()};
}

// Which links a resolution follows: those that stay inside, the last
// component's too, or none at all.
enum class Follow { InsideButLast, Inside, Nothing };

int kernel_open(int dir_fd, const std::string& relative, int flags, mode_t mode, Follow follow) {
  open_how how{};
  // With no link at all the kernel refuses a last one too, O_PATH or not,
  // as long as O_NOFOLLOW does not ask for the link itself.
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC |
                                         (follow == Follow::InsideButLast ? O_NOFOLLOW : 0));
  // openat2 answers EINVAL to a mode without O_CREAT, where openat would ignore it.
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  // RESOLVE_BENEATH answers EXDEV to an absolute link or to a `..` above dir_fd, which walk_open
  // imitates.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS |
                (follow == Follow::Nothing ? RESOLVE_NO_SYMLINKS : 0);
  // An empty name would fail with ENOENT; "." opens dir_fd's own folder.
  const char* name = relative.empty() ? "." : relative.c_str();
  for (int tries = 0;; ++tries) {
    long fd = ::syscall(SYS_openat2, dir_fd, name, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    int err = errno;
    // EINTR is retried without limit. EAGAIN is retried while tries is 0 to 31, so a 33rd call in
    // a row that answers it returns -EAGAIN.
    if (err == EINTR || (err == EAGAIN && tries < kRaceRetries)) continue;
    return -err;
  }
}

// The same resolution in user space: one component at a time, each opened
// without following a link, links read and resolved against the folders
// held open so far, so a folder swapped for a link mid-walk is seen as the
// link it has become.
int walk_open(int dir_fd, std::string_view relative, int flags, mode_t mode, Follow follow) {
  const bool follow_last = follow == Follow::Inside;
  std::vector<UniqueFd> held;  // the folders below dir_fd walked into
  // dir_fd stays the caller's: it is used while nothing is held, but never put in `held`, which
  // closes what it drops.
  auto current = [&] { return held.empty() ? dir_fd : held.back().get(); };
  // A stack whose back is the next component; when it is empty after a pop, the popped name was
  // the last one.
  std::vector<std::string> todo = components_reversed(relative);
  int links = 0;
  // Reads `name` in the current folder as a link and queues its target;
  // answers 0, or -errno (`not_a_link` when it is none).
  auto expand = [&](const std::string& name, int not_a_link) -> int {
    char target[PATH_MAX];
    ssize_t n = ::readlinkat(current(), name.c_str(), target, sizeof target);
    // EINVAL means the name exists but is no link. The caller picks the answer for that, as it
    // differs between a middle component and the last.
    if (n < 0) return errno == EINVAL ? -not_a_link : -errno;
    if (follow == Follow::Nothing) return -ELOOP;
    // readlinkat cuts a long target silently, so a full buffer cannot be told from a cut one.
    if (static_cast<std::size_t>(n) >= sizeof target) return -ENAMETOOLONG;
    // This also ends a link that points to itself: the 41st expansion answers ELOOP.
    if (++links > kMaxLinks) return -ELOOP;
    if (target[0] == '/') return -EXDEV;
    // Pushed last part first, so the target's first part is taken next. With "x.json" still to do,
    // the target "../profiles/a" leaves x.json, a, profiles, `..`, and `..` is popped first.
    for (auto& part : components_reversed(std::string_view(target, static_cast<std::size_t>(n)))) {
      todo.push_back(std::move(part));
    }
    return 0;
  };
  while (!todo.empty()) {
    std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      // Nothing held means the walk stands in dir_fd, so one more step up would leave it:
      // "config/../../x" ends at the second `..`.
      if (held.empty()) return -EXDEV;
      held.pop_back();
      continue;
    }
    // More components follow, so this one has to be a folder or a link to one.
    if (!todo.empty()) {
      int fd = ::openat(current(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        held.emplace_back(fd);
        continue;
      }
      int err = errno;
      // For a link this open can answer ENOTDIR just as for a plain file, so expand decides which
      // it is. Passing `err` on keeps ENOTDIR for the plain file.
      if (err != ENOTDIR && err != ELOOP) return -err;
      if (int rc = expand(name, err); rc != 0) return rc;
      continue;
    }
    if (follow == Follow::Nothing) {
      // One byte is enough: what counts is whether the name can be read as a link, not where it
      // leads.
      char first;
      if (::readlinkat(current(), name.c_str(), &first, 1) >= 0) return -ELOOP;
    } else if (follow_last) {
      // 0 means the target's parts are queued and the walk goes on with them; -EINVAL means no
      // link, so the name itself is opened below.
      int rc = expand(name, EINVAL);
      if (rc == 0) continue;
      if (rc != -EINVAL) return rc;
    }
    // O_NOFOLLOW covers the moment between the look and the open. A link put there since gives
    // ELOOP or, with O_PATH, a descriptor of the link itself, which the fstat checks catch.
    int fd = ::openat(current(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      struct stat st {};
      // Swapped for a link since it was looked at.
      if (follow == Follow::Nothing && (flags & O_PATH) != 0 && ::fstat(fd, &st) == 0 &&
          S_ISLNK(st.st_mode)) {
        ::close(fd);
        return -ELOOP;
      }
      // Swapped for a link since it was looked at: look again.
      if (follow_last && (flags & O_PATH) != 0 && ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
        ::close(fd);
        todo.push_back(std::move(name));
        // Each new look counts as a link, so a name that keeps being swapped cannot hold the walk
        // for ever.
        if (++links > kMaxLinks) return -ELOOP;
        continue;
      }
      return fd;
    }
    int err = errno;
    if (follow_last && err == ELOOP && ++links <= kMaxLinks) {
      todo.push_back(std::move(name));
      continue;
    }
    return -err;
  }
  // Reached when no name is left to open, as with "", "config/." or "config/..": the folder the
  // walk stands in is the answer.
  int fd = ::openat(current(), ".", flags | O_CLOEXEC, mode);
  return fd >= 0 ? fd : -errno;
}

// Sets *err only on failure. The root path itself is resolved in the ordinary way, links included;
// the limits start below it.
UniqueFd open_root(const std::filesystem::path& root, int* err) {
  UniqueFd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) *err = errno;
  return fd;
}

std::string folder_error_text(int err) {
  return err == ENOENT || err == ENOTDIR ? "directory does not exist" : beneath_error_text(err);
}

int resolve_open(int dir_fd, std::string_view relative, int flags, mode_t mode, Follow follow) {
  // Relaxed order is enough, as the flags guard no other data. Threads that meet ENOSYS together
  // store the same false.
  if (!forced_walk.load(std::memory_order_relaxed) &&
      kernel_resolves.load(std::memory_order_relaxed)) {
    int fd = kernel_open(dir_fd, std::string(relative), flags, mode, follow);
    if (fd != -ENOSYS) return fd;
    kernel_resolves.store(false, std::memory_order_relaxed);
  }
  return walk_open(dir_fd, relative, flags, mode, follow);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// `fd` must not be the descriptor already held, since that one is closed first.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// The caller must close what it gets. A negative value comes back too, which lets a failed open's
// -errno be read out of a UniqueFd.
int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// write may take fewer bytes than offered, so the rest is offered again. After an error the bytes
// already written stay in the file.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{std::strerror(errno)};
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Works on the text alone, without looking at the disk. Whole components are compared, so
// "/data-old/x" is not below "/data"; the root itself gives an empty string.
std::optional<std::string> path_below(const std::filesystem::path& root,
                                      const std::filesystem::path& path) {
  auto parts = [](const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
      std::string text = part.string();
      if (text.empty() || text == ".") continue;
      out.push_back(std::move(text));
    }
    return out;
  };
  std::vector<std::string> base = parts(root), full = parts(path);
  if (root.is_absolute() != path.is_absolute() || full.size() < base.size()) return std::nullopt;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (base[i] != full[i]) return std::nullopt;
  }
  std::string out;
  for (std::size_t i = base.size(); i < full.size(); ++i) {
    // Not folded away: after a link, `..` may lead somewhere other than the text suggests.
    if (full[i] == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out += full[i];
  }
  return out;
}

int open_beneath(int dir_fd, std::string_view relative, int flags, mode_t mode,
                 bool follow_last) {
  return resolve_open(dir_fd, relative, flags, mode,
                      follow_last ? Follow::Inside : Follow::InsideButLast);
}

int open_beneath_without_links(int dir_fd, std::string_view relative, int flags, mode_t mode) {
  return resolve_open(dir_fd, relative, flags, mode, Follow::Nothing);
}

Result<UniqueFd> open_data_folder(const std::filesystem::path& root, std::string_view relative) {
  int err = 0;
  UniqueFd root_fd = open_root(root, &err);
  if (!root_fd.valid()) return Error{folder_error_text(err)};
  int fd = open_beneath(root_fd.get(), relative, O_PATH | O_DIRECTORY, 0, true);
  if (fd < 0) return Error{folder_error_text(-fd)};
  return UniqueFd(fd);
}

Result<UniqueFd> make_data_folders(const std::filesystem::path& root, std::string_view relative) {
  std::error_code ec;
  // `ec` is not looked at, because a root that could not be made shows as an error in open_root.
  std::filesystem::create_directories(root, ec);
  int err = 0;
  UniqueFd root_fd = open_root(root, &err);
  if (!root_fd.valid()) return Error{beneath_error_text(err)};
  // Each folder is looked up from the data folder, so a relative link that
  // stays inside works at any depth.
  std::string prefix;
  // A duplicate, so that replacing `folder` leaves root_fd open. It is also the answer when
  // `relative` is empty.
  UniqueFd folder(::dup(root_fd.get()));
  std::vector<std::string> names = components_reversed(relative);
  while (!names.empty()) {
    std::string name = std::move(names.back());
    names.pop_back();
    std::string path = prefix.empty() ? name : prefix + "/" + name;
    int fd = open_beneath(root_fd.get(), path, O_PATH | O_DIRECTORY, 0, true);
    if (fd == -ENOENT) {
      // EEXIST is accepted since another process may have made the folder first. The second open
      // decides: a dangling link also gives EEXIST here, then ENOENT there.
      if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        return Error{beneath_error_text(errno)};
      }
      fd = open_beneath(root_fd.get(), path, O_PATH | O_DIRECTORY, 0, true);
    }
    if (fd < 0) return Error{beneath_error_text(-fd)};
    folder = UniqueFd(fd);
    prefix = std::move(path);
  }
  return folder;
}

DataFileText read_beneath(const std::filesystem::path& root, std::string_view relative,
                          std::size_t cap, bool follow_last) {
  using Status = DataFileText::Status;
  DataFileText out;
  auto failed = [&](int err) {
    out.status = err == ENOENT || err == ENOTDIR ? Status::Missing
                 : err == EXDEV                  ? Status::LeadsOut
                                                 : Status::Failed;
    out.error = err;
    out.reason = beneath_error_text(err);
    return out;
  };
  int err = 0;
  UniqueFd root_fd = open_root(root, &err);
  if (!root_fd.valid()) return failed(err);
  // Without O_NONBLOCK, opening a pipe that has no writer would wait. O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  UniqueFd fd(
      open_beneath(root_fd.get(), relative, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, follow_last));
  if (!fd.valid()) {
    err = -fd.release();
    // ELOOP can also come from a link loop further up the path. Opening the last component itself
    // with O_PATH tells the two apart.
    if (err == ELOOP && !follow_last) {
      // A link in the last component, which is never followed.
      UniqueFd link(open_beneath(root_fd.get(), relative, O_PATH));
      struct stat st {};
      if (link.valid() && ::fstat(link.get(), &st) == 0 && S_ISLNK(st.st_mode)) {
        out.status = Status::NotRegular;
        return out;
      }
    }
    return failed(err);
  }
  return read_open_file(fd.get(), cap);
}

// Reads from the descriptor's current position and leaves closing it to the caller. A failed or
// oversized read gives back no partial text.
DataFileText read_open_file(int fd, std::size_t cap) {
  using Status = DataFileText::Status;
  DataFileText out;
  auto failed = [&](int err) {
    out.text.clear();
    out.status = Status::Failed;
    out.error = err;
    out.reason = beneath_error_text(err);
    return out;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) {
    out.status = Status::NotRegular;
    return out;
  }
  if (static_cast<std::uint64_t>(st.st_size) > cap) {
    out.status = Status::TooLarge;
    return out;
  }
  out.text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (n == 0) break;
    // It may grow while it is read.
    if (out.text.size() + static_cast<std::size_t>(n) > cap) {
      out.text.clear();
      out.status = Status::TooLarge;
      return out;
    }
    out.text.append(buffer, static_cast<std::size_t>(n));
  }
  out.status = Status::Text;
  return out;
}

// strerror would speak of a cross-device link for EXDEV, which here means that the path leads out.
std::string beneath_error_text(int err) {
  return err == EXDEV ? std::string(kLinkLeadsOut) : std::string(std::strerror(err));
}

namespace testing {
void use_component_walk(bool on) { forced_walk.store(on); }
}  // namespace testing

}  // namespace zorvane

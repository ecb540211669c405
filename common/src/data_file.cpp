/*
 * Examines, reads and overwrites files named relative to a root folder, and parses JSON text under
 * a depth limit. A read first looks at the entry through an O_PATH descriptor, and only a regular
 * file goes on to read_beneath, whose status becomes text or an error. A write checks and empties
 * the file through the one descriptor it then writes to. Failures come back as Error values with a
 * message, not as exceptions.
 */
#include "zorvane/common/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zorvane/common/beneath.h"
#include "zorvane/common/json_shape.h"

namespace zorvane {
namespace {

// The metadata of `relative` beneath `root`, links inside followed, the
// last one too. O_PATH opens nothing for reading, so a pipe cannot hold it.
Result<struct stat> stat_beneath(const std::filesystem::path& root, std::string_view relative) {
  UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Error{std::strerror(errno)};
  UniqueFd fd(open_beneath(dir.get(), relative, O_PATH, 0, true));
  // A failed open leaves the negated errno in the descriptor: -2 is turned back into 2 (ENOENT)
  // for strerror.
  if (!fd) return Error{std::strerror(-fd.release())};
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return Error{std::strerror(errno)};
  return st;
}

Clock::SystemTime modified_of(const struct stat& st) {
  using namespace std::chrono;
  return Clock::SystemTime(duration_cast<Clock::SystemTime::duration>(
      seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

Result<DataFileInfo> stat_data_file(const std::filesystem::path& root, std::string_view relative) {
  auto st = stat_beneath(root, relative);
  if (!st) return Error{st.error()};
  DataFileInfo info;
  // Links were followed, so a link to a regular file counts as regular too.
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
  DataFileText file = read_beneath(root, relative, cap, true);
  switch (file.status) {
    case DataFileText::Status::Text:
      return std::move(file.text);
    // Still possible after the check above: the entry can be replaced between the two opens.
    case DataFileText::Status::NotRegular:
      return Error{"not a regular file"};
    case DataFileText::Status::TooLarge:
      return fail("larger than {} bytes", cap);
    case DataFileText::Status::Missing:
    case DataFileText::Status::LeadsOut:
    case DataFileText::Status::Failed:
      break;
  }
  return Error{std::strerror(file.error)};
}

Status write_data_file_in_place(const std::filesystem::path& root, std::string_view relative,
                                std::string_view bytes) {
  UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Error{std::strerror(errno)};
  // O_NONBLOCK keeps a pipe without a reader from blocking the open. O_TRUNC is left out because
  // the type is not known yet; 0644, less the umask, applies only to a file created here.
  UniqueFd fd(open_beneath_without_links(dir.get(), relative,
                                         O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, 0644));
  if (!fd) {
    const int err = -fd.release();
    if (err == ELOOP) return fail("{} (a link is in the way)", std::strerror(err));
    return Error{std::strerror(err)};
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return Error{std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
  // Emptied only once it is known to be regular. The inode stays the same, so an existing file
  // keeps its owner and mode.
  if (::ftruncate(fd.get(), 0) != 0) return Error{std::strerror(errno)};
  return write_all(fd.get(), bytes);
}

// A file stamped in the future has age zero: modified 5 s after `now` gives 0, not -5 s.
Clock::SystemTime::duration age_since(Clock::SystemTime modified, Clock::SystemTime now) {
  if (modified > now) return Clock::SystemTime::duration::zero();
  return now - modified;
}

Result<nlohmann::ordered_json> parse_json_bounded(std::string_view text, std::size_t max_depth) {
  // Depth is checked on the raw text, before the parser builds anything from it.
  if (auto shape = check_json_shape(text, max_depth); !shape) return Error{shape.error()};
  try {
    return nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::ordered_json::exception& e) {
    return Error{json_library_message(e.what())};
  }
}

}  // namespace zorvane

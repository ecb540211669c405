#pragma once
// Files of the data folder, opened beneath it. The folder is shared with a
// group and with the outside service, so any entry in it may be hostile: a
// link out of the folder, a named pipe, a device, a huge or endless file.
// Every path here is resolved with the kernel's help so that no link
// carries it out of the folder (a relative link that stays inside still
// works), a link in the last component is never followed, nothing blocks on
// a pipe, and only regular files are read, up to a cap.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zorvane/common/result.h"

namespace zorvane {

// An open file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release();
  // Closes the one held, holding `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes all of `bytes` to `fd`, going on after a signal or a short write.
// The error is the system's reason.
Status write_all(int fd, std::string_view bytes);

// The reason given when a link leads out of the data folder.
inline constexpr std::string_view kLinkLeadsOut = "a link leads out of the zorvane data directory";

// No data file is larger: a configuration never comes near it, and a file
// that is (or a device that never ends) is not read into memory.
inline constexpr std::size_t kDataFileSizeCap = std::size_t{64} * 1024 * 1024;

// `path` as a path below `root` ("" for the folder itself, components joined
// by "/"); nullopt when it does not lie below it. Textual, after "." and
// repeated separators are dropped.
std::optional<std::string> path_below(const std::filesystem::path& root,
                                      const std::filesystem::path& path);

// Opens `relative` beneath the folder `dir_fd` as openat would with `flags`
// and `mode`, refusing with EXDEV every link (and "..") that leads out of
// it. The last component is followed only with `follow_last`. Answers the
// descriptor (close-on-exec) or -errno.
int open_beneath(int dir_fd, std::string_view relative, int flags, mode_t mode = 0,
                 bool follow_last = false);

// As open_beneath, but no link is followed anywhere on the path, not even
// one that stays inside: one in any component, the last included, fails
// with ELOOP. For writes whose target a planted link must never change.
int open_beneath_without_links(int dir_fd, std::string_view relative, int flags, mode_t mode = 0);

// The folder `relative` names below `root` (O_PATH, for the *at calls),
// links inside followed. The error is the reason alone: a missing folder,
// or a file where a folder should be, reads "directory does not exist".
Result<UniqueFd> open_data_folder(const std::filesystem::path& root, std::string_view relative);

// As open_data_folder, creating every missing folder on the way, the data
// folder included.
Result<UniqueFd> make_data_folders(const std::filesystem::path& root, std::string_view relative);

// The text of a whole data file.
struct DataFileText {
  enum class Status { Text, Missing, NotRegular, TooLarge, LeadsOut, Failed };
  Status status = Status::Failed;
  std::string text;
  // LeadsOut and Failed: the reason, as the system words it (or kLinkLeadsOut).
  std::string reason;
  // Missing, LeadsOut and Failed: the errno behind them.
  int error = 0;
};

// Reads `relative` below `root` whole: without blocking, regular files only,
// at most `cap` bytes. A missing file or folder on the way (or a file where
// a folder should be) is Missing. A link in the last component is
// NotRegular unless `follow_last`.
DataFileText read_beneath(const std::filesystem::path& root, std::string_view relative,
                          std::size_t cap = kDataFileSizeCap, bool follow_last = false);

// Reads the open file `fd` whole: a regular file only, at most `cap` bytes
// (it may grow while it is read). Text, NotRegular, TooLarge or Failed.
DataFileText read_open_file(int fd, std::size_t cap);

// The system's wording of errno `err`, with EXDEV from a resolution beneath
// told as kLinkLeadsOut.
std::string beneath_error_text(int err);

namespace testing {
// Resolves with the component-by-component walk kept for kernels without
// openat2, so that tests cover it on this one too.
void use_component_walk(bool on);
}  // namespace testing

}  // namespace zorvane

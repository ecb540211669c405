/*
 * Writes the current process id to a file under the data root and removes that file again if it
 * still holds this process's id. Writing creates the folder, then replaces the file through a
 * folder handle. Removal reads the file first, compares the number with getpid, and unlinks by
 * name relative to a reopened folder. Failed writes are returned to the caller, while failed
 * removals are just logged.
 */
#include "zorvane/common/pid_file.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "zorvane/common/atomic_write.h"
#include "zorvane/common/beneath.h"
#include "zorvane/common/log.h"
#include "zorvane/common/paths.h"

namespace zorvane {
namespace {

constexpr std::string_view kTarget = "zorvane_desktop_lib::pid_file";

// An unsigned 32-bit decimal number with at most one leading "+".
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  // std::from_chars does not accept a leading "+", so it is taken off here; a second one fails the
  // digit check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits may still exceed 32 bits: "4294967296" gives an out-of-range error and so no id.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "tmp/gui.pid" as its folder and its name.
std::pair<std::string_view, std::string_view> split_name(std::string_view name) {
  // A name without a slash gives an empty folder part, meaning the data root itself. Both results
  // are views into `name`.
  std::size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), name};
  return {name.substr(0, slash), name.substr(slash + 1)};
}

// Longer than any process id with the blanks another tool may add: such a
// file is not ours.
constexpr std::size_t kPidFileCap = 256;

}  // namespace

Result<std::filesystem::path> write_pid_file(const std::filesystem::path& data_root,
                                             std::string_view name) {
  std::filesystem::path path = data_root / name;
  auto [folder_name, file_name] = split_name(name);
  auto folder = make_data_folders(data_root, folder_name);
  if (!folder) return fail("{}: {}", path.parent_path().string(), folder.error());
  // The main thread and the tray's threads may write the same file at once:
  // each write has a temporary name of its own.
  Status written = write_file_atomically_at(folder->get(), path.parent_path(), file_name,
                                            fmt::format("{}", ::getpid()));
  if (!written) return Error{written.error()};
  return path;
}

// Meant for shutdown: it returns nothing, and a missing file is not worth a message.
void remove_pid_file(const std::filesystem::path& data_root, std::string_view name) {
  std::filesystem::path path = data_root / name;
  DataFileText file = read_beneath(data_root, name, kPidFileCap);
  switch (file.status) {
    case DataFileText::Status::Missing:
      return;
    case DataFileText::Status::NotRegular:
      log::warn(kTarget, "could not read {}: not a regular file", path.string());
      return;
    case DataFileText::Status::LeadsOut:
    case DataFileText::Status::Failed:
      log::warn(kTarget, "could not read {}: {}", path.string(), file.reason);
      return;
    // An oversized file is not an error here; it goes on without an id and is left in place as
    // somebody else's.
    case DataFileText::Status::TooLarge:
    case DataFileText::Status::Text:
      break;
  }
  auto pid = file.status == DataFileText::Status::Text
                 ? parse_pid(paths::trim_whitespace(file.text))
                 : std::nullopt;
  // Another instance may have overwritten the file since this one wrote it; deleting it then would
  // drop that instance's record.
  if (!pid || *pid != static_cast<std::uint32_t>(::getpid())) {
    log::debug(kTarget, "leaving {} alone — it belongs to another instance", path.string());
    return;
  }
  auto [folder_name, file_name] = split_name(name);
  auto folder = open_data_folder(data_root, folder_name);
  if (!folder) {
    log::warn(kTarget, "could not remove {}: {}", path.string(), folder.error());
    return;
  }
  // unlinkat needs a terminated string, which a string_view does not promise, hence the copy. Flag
  // 0 removes a file, not a directory.
  if (::unlinkat(folder->get(), std::string(file_name).c_str(), 0) != 0) {
    log::warn(kTarget, "could not remove {}: {}", path.string(), std::strerror(errno));
  }
}

}  // namespace zorvane

#pragma once
// Replacing a file so that every reader sees either the old or the new
// content, never a torn one: the bytes go to a temporary file beside the
// target, are flushed to disk, and the temporary file is renamed over the
// target.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include "zorvane/common/result.h"

namespace zorvane {

// One version of a file: a rewrite by rename changes its inode, one in
// place its size or modification time.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_of(const struct stat& st);

// The version of the target a write was computed from: `stamp` none when
// the target did not exist.
struct ExpectedTarget {
  std::optional<FileStamp> stamp;
};

struct AtomicWriteOptions {
  // The new file's mode. Unset: the target's mode and group when the target
  // exists and `keep_target_mode` (so a rewrite keeps its permissions), else
  // `create_mode` under the umask.
  std::optional<mode_t> mode;
  // The permissions the temporary file is created with, under the umask.
  // 0600 lets nobody else read what it holds before it takes its final mode.
  mode_t create_mode = 0666;
  // With `mode` unset, whether an existing target's mode and group carry over.
  bool keep_target_mode = true;
  // With the target's mode, its owner and group too; a write that cannot give
  // the file the target's owner, group and mode fails.
  bool keep_target_owner = false;
  // The temporary file's name for each try, instead of a fresh
  // "{name}.{pid}.{n}.tmp" (see temporary_name_for).
  std::function<std::string()> temporary_name;
  // What a file already under the temporary name (left by a write that
  // died, or planted) does. It is never written through a link.
  enum class TakenName {
    TryAnother,     // the next name is tried
    FailAndRemove,  // this write fails and removes it, so the next one goes through
    Truncate,       // a regular file is emptied and written, keeping its mode
  };
  TakenName taken_name = TakenName::TryAnother;
  // Told the temporary file's path and the reason when `mode` could not be
  // set; the write goes on.
  std::function<void(const std::filesystem::path& temp, const std::string& reason)>
      on_mode_failure;
  // Whether temporary files of the target left by writers whose process has
  // ended are removed first, by the process's first write of that name in
  // that folder. Only for folders of our own: elsewhere a file of that form
  // may be another program's.
  bool sweep_dead_writers = true;
  // When set, the target is replaced only while it is still that version
  // (or, with no stamp, still absent): someone else may be editing it. A
  // write that finds it changed leaves it alone, fails with
  // "{target}: changed since it was read" and sets `*target_changed`.
  std::optional<ExpectedTarget> expected_target;
  bool* target_changed = nullptr;
};

// A fresh temporary name beside `target`: "{name}.{pid}.{n}.tmp", `n` from a
// counter shared by the whole process, "zorvane" standing in for a missing
// file name. Names are unique within this process; the write also creates
// them exclusively, so a leftover of another process is never reused.
std::filesystem::path temporary_name_for(const std::filesystem::path& target);

// Writes `bytes` to `target` through a temporary file. Errors are "{}: {}":
// the temporary file's path when creating, writing or flushing it failed,
// the target's path when the rename failed. The temporary file is gone after
// a failure (its removal is tried; a failed removal is ignored). Parent
// folders are never created. Temporary files of the target left by writers
// whose process has ended are removed first.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const AtomicWriteOptions& options = {});

// The same inside the folder open as `folder_fd` (named `folder` in
// messages): the temporary file and the rename stay in that very folder,
// whatever is planted on the path to it meanwhile.
Status write_file_atomically_at(int folder_fd, const std::filesystem::path& folder,
                                std::string_view name, std::string_view bytes,
                                const AtomicWriteOptions& options = {});

}  // namespace zorvane

#pragma once
// Small files in the data folder that hold this process's id while it runs
// (or while its window is shown), for the outside service and agent.
#include <filesystem>
#include <string_view>

#include "zorvane/common/result.h"

namespace zorvane {

// Writes this process's id in decimal (no line end) to `data_root`/`name`
// atomically, creating the missing folders; answers the file's full path or
// the system error. Logs nothing: the caller words the outcome.
Result<std::filesystem::path> write_pid_file(const std::filesystem::path& data_root,
                                             std::string_view name);

// Removes `data_root`/`name` only while it still holds this process's id;
// every outcome is logged here, none reaches the caller.
void remove_pid_file(const std::filesystem::path& data_root, std::string_view name);

}  // namespace zorvane

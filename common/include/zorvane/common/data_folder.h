#pragma once
// The data folder shared with the outside service and agent, and the paths
// inside it, for this machine's flavour of paths (see paths.h).
#include <filesystem>
#include <string>
#include <string_view>

#include "zorvane/common/result.h"

namespace zorvane {

// Computed afresh on every call from ZORVANE_DATA_ROOT and PROGRAMDATA;
// never fails, creates and checks nothing.
std::filesystem::path data_root();

// The page's `path` resolved inside `data_root` (pass data_root() taken at
// the same moment); the error is one of the three sentences of
// paths::resolve_in_data_root.
Result<std::filesystem::path> resolve_in_data_root(const std::filesystem::path& data_root,
                                                   std::string_view path);

// The comparison form of a path; two paths name the same place when their
// forms are equal.
std::string normalize_path(const std::filesystem::path& path);

}  // namespace zorvane

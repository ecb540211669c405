#pragma once
// The shell's check of the operations a page may call, before anything runs.
#include <string_view>

#include "zorvane/common/result.h"
#include "zorvane/shell/config.h"

namespace zorvane::shell {

// Page calls of shell operations are named "shell:<group>:<operation>".
inline constexpr std::string_view kShellOperationPrefix = "shell:";

// Whether `window_label` may call `operation` ("window:close"). The refusal
// names the operation.
Status check_operation(const Permissions& permissions, std::string_view window_label,
                       std::string_view operation);

// Whether a file-system query may look at `path` (absolute).
Status check_fs_scope(const Permissions& permissions, std::string_view path);

}  // namespace zorvane::shell

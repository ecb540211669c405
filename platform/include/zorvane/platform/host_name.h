#pragma once
#include <optional>
#include <string>

namespace zorvane::platform {

// The machine's host name as the system reports it, unchanged; nullopt when
// the system call fails.
std::optional<std::string> system_host_name();

}  // namespace zorvane::platform

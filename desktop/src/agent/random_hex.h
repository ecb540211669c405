#pragma once
// Names nobody can guess ahead of time, from the kernel's random source.
#include <cstddef>
#include <string>

#include "zorvane/common/result.h"

namespace zorvane::desktop {

// `bytes` random bytes as 2 × `bytes` lowercase hexadecimal digits.
Result<std::string> random_hex(std::size_t bytes);

}  // namespace zorvane::desktop

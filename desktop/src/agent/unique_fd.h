#pragma once
// A file descriptor closed by its owner: the one of common/.
#include <unistd.h>

#include "zorvane/common/beneath.h"

namespace zorvane::desktop {

using zorvane::UniqueFd;

}  // namespace zorvane::desktop

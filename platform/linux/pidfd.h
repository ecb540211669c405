#pragma once
// Waiting for and ending a process held by a pidfd: what the process
// handles and the children this program starts share.
#include <chrono>

#include "zorvane/common/result.h"
#include "zorvane/platform/process.h"

namespace zorvane::platform {

// True once the process has ended within `limit` (a zombie counts as ended).
Result<bool> pidfd_ended_within(int pidfd, std::chrono::milliseconds limit);

// SIGKILL through the pidfd; AlreadyGone once the process was reaped.
Result<KillOutcome> pidfd_kill(int pidfd);

}  // namespace zorvane::platform

/*
 * Polls a pidfd against a steady deadline, and sends SIGKILL through it.
 */
#include "pidfd.h"

#include <poll.h>
#include <signal.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <climits>

namespace zorvane::platform {

Result<bool> pidfd_ended_within(int pidfd, std::chrono::milliseconds limit) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + limit;
  for (;;) {
    // Rounded up, so 0.4 ms left polls for 1 ms instead of ending early; recomputed after EINTR.
    auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
    if (left < 0) left = 0;
    const int timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    pollfd entry{pidfd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeout);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return fail("{}", os_error_text(errno));
    // When the wait was capped at INT_MAX, `left` exceeds `timeout` and the loop goes on.
    if (ready == 0 && left <= timeout) return false;
  }
}

Result<KillOutcome> pidfd_kill(int pidfd) {
  if (::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0) == 0) return KillOutcome::Sent;
  if (errno == ESRCH) return KillOutcome::AlreadyGone;
  return fail("{}", os_error_text(errno));
}

}  // namespace zorvane::platform

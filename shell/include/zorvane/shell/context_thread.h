#pragma once
// Building a program's application context: one large step of constants, run
// on a thread with an 8 MiB stack of its own rather than on the main thread.
#include <functional>
#include <optional>

#include "zorvane/shell/config.h"

namespace zorvane::shell {

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

struct ContextOutcome {
  std::optional<AppContext> context;
  // Set when there is no context: the process's exit code. The reason is
  // already on the standard error stream.
  int exit_code = 0;
};

// Without a thread: "unable to create thread with 8MiB stack", `no_thread_code`.
// A failed `make`: "the generated context failed during creation", 101.
ContextOutcome build_context_on_thread(const std::function<AppContext()>& make, int no_thread_code);

}  // namespace zorvane::shell

/*
 * Runs make on a thread of its own with a stack of kContextStackSize and waits for it, so the
 * caller gets either a context or an exit code, with the reason printed to stderr.
 */
#include "zorvane/shell/context_thread.h"

#include <cstdio>
#include <exception>
#include <string>

#include "zorvane/common/thread.h"

namespace zorvane::shell {

ContextOutcome build_context_on_thread(const std::function<AppContext()>& make, int no_thread_code) {
  ContextOutcome outcome;
  std::string failure = "no context was produced";
  auto builder_thread = spawn_thread(
      "zorvane-context",
      [&] {
        try {
          outcome.context = make();
        } catch (const std::exception& e) {
          failure = e.what();
        } catch (...) {
          failure = "an unknown error";
        }
      },
      kContextStackSize);
  if (!builder_thread) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", builder_thread.error().c_str());
    outcome.exit_code = no_thread_code;
    return outcome;
  }
  // The thread writes outcome and failure by reference, so they are read only after the join.
  if (auto joined = builder_thread->join(); !joined || !outcome.context) {
    std::fprintf(stderr, "the generated context failed during creation: %s\n",
                 joined ? failure.c_str() : joined.error().c_str());
    // Drops a context that was stored although the join reported an error.
    outcome.context.reset();
    outcome.exit_code = 101;
  }
  return outcome;
}

}  // namespace zorvane::shell

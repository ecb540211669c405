/*
 * Checks that the builder runs on a thread with at least the promised stack and that its context
 * is handed back, and that an exception thrown by it ends as exit code 101 with one line on
 * stderr.
 */
#include "zorvane/shell/context_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace zorvane::shell {
namespace {

TEST(BuildContextOnThread, RunsOnAThreadWithTheLargeStack) {
  std::size_t stack = 0;
  auto made = build_context_on_thread(
      [&] {
        pthread_attr_t attr;
        // Asks for the attributes of the thread running the builder, so the size is what it really
        // got, not what was requested.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        AppContext context;
        context.info.name = "built";
        return context;
      },
      1);
  ASSERT_TRUE(made.context.has_value());
  EXPECT_EQ(made.context->info.name, "built");
  EXPECT_GE(stack, kContextStackSize);
}

TEST(BuildContextOnThread, AFailedBuildIsExitCode101) {
  testing::internal::CaptureStderr();
  auto made = build_context_on_thread([]() -> AppContext { throw std::runtime_error("bad version"); }, 1);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(made.context.has_value());
  EXPECT_EQ(made.exit_code, 101);
  EXPECT_EQ(said, "the generated context failed during creation: bad version\n");
}

}  // namespace
}  // namespace zorvane::shell

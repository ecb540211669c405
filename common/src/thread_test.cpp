/*
 * Exercises thread naming and the life of a thread handle with real threads. Bodies write to
 * locals of the test through references, and the test reads them after join, which both ends the
 * thread and makes its writes visible. The name shortening is checked separately, as a plain
 * function over a table of cases.
 */
#include "zorvane/common/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>

namespace zorvane {
namespace {

struct NameCase {
  const char* full;
  const char* os;
};

// Shows the full name in a failure message in place of the two pointer values.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.full; }

class OsThreadName : public ::testing::TestWithParam<NameCase> {};

TEST_P(OsThreadName, KeepsAtMostFifteenBytesOnACharacterBoundary) {
  EXPECT_EQ(os_thread_name(GetParam().full), GetParam().os);
}

INSTANTIATE_TEST_SUITE_P(
    Names, OsThreadName,
    ::testing::Values(NameCase{"quib-sync", "quib-sync"},
                      NameCase{"zorvane-watcher", "zorvane-watcher"},     // exactly 15
                      NameCase{"zorvane-watchers", "zorvane-watcher"},    // 16
                      NameCase{"zorvane-kivra-viewer-wait", "zorvane-kivra-v"},
                      // "é" is two bytes at offsets 14-15: it must not be split.
                      NameCase{"zorvane-abcdef\xC3\xA9xyz", "zorvane-abcdef"}));

TEST(SpawnThread, RunsTheBodyUnderItsNames) {
  std::string seen_full;
  // pthread_getname_np needs room for at least 16 bytes, terminator included.
  char seen_os[32] = {};
  auto thread = spawn_thread("zorvane-tray-seed", [&] {
    seen_full = current_thread_name();
    pthread_getname_np(pthread_self(), seen_os, sizeof seen_os);
  });
  ASSERT_TRUE(thread);
  ASSERT_TRUE(thread->join());
  EXPECT_EQ(seen_full, "zorvane-tray-seed");
  // The full name has 17 bytes, so the system sees the first 15 while current_thread_name keeps
  // them all.
  EXPECT_STREQ(seen_os, "zorvane-tray-se");
}

TEST(SpawnThread, HonoursTheRequestedStackSize) {
  std::size_t stack = 0;
  auto thread = spawn_thread("ctx", [&] {
    pthread_attr_t attr;
    // Reads the attributes of the running thread, not the ones asked for. The call may allocate,
    // so the object is destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }, 8 * 1024 * 1024);
  ASSERT_TRUE(thread);
  ASSERT_TRUE(thread->join());
  // At least, not equal, since the system may round the size up.
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(SpawnThread, AnExceptionInTheBodyDoesNotEndTheProcess) {
  // An exception that left the thread function would call std::terminate and end the whole test
  // program.
  auto thread = spawn_thread("t", [] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(thread);
  EXPECT_TRUE(thread->join());
}

TEST(SpawnThread, JoinTwiceIsAnError) {
  auto thread = spawn_thread("t", [] {});
  ASSERT_TRUE(thread);
  EXPECT_TRUE(thread->join());
  // The first join marks the handle as used, so the second one fails without passing the old id to
  // pthread_join.
  EXPECT_FALSE(thread->join());
}

TEST(SpawnThread, DroppingAJoinableHandleDetaches) {
  // Declared outside the inner block because the detached thread outlives its handle; the loop
  // below waits for the store, so the thread is done with this variable before it goes away.
  std::atomic<bool> done{false};
  { auto thread = spawn_thread("t", [&] { done = true; }); ASSERT_TRUE(thread); }
  while (!done) std::this_thread::yield();
  SUCCEED();
}

}  // namespace
}  // namespace zorvane

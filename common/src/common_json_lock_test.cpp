#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "data_files_testing.h"
#include "zorvane/common/json_lock.h"

namespace zorvane {
namespace {

using testing::LockHolder;
using testing::TestLockName;
using namespace std::chrono_literals;

std::unique_ptr<JsonMutex> open_mutex(const std::string& name) {
  auto mutex = JsonMutex::open(name);
  if (!mutex) ADD_FAILURE() << mutex.error();
  return mutex ? std::move(mutex).value() : nullptr;
}

TEST(JsonLock, OutcomeWords) {
  EXPECT_EQ(to_string(JsonLockOutcome::Acquired), "acquired");
  EXPECT_EQ(to_string(JsonLockOutcome::Abandoned), "abandoned");
  EXPECT_EQ(to_string(JsonLockOutcome::Timeout), "timeout");
  EXPECT_EQ(to_string(JsonLockOutcome::Unavailable), "unavailable");
}

TEST(JsonLock, AcquiredWhenFree) {
  TestLockName name;
  auto mutex = open_mutex(name.name());
  ASSERT_TRUE(mutex);
  EXPECT_EQ(mutex->lock_for(0ms), JsonMutex::Wait::Acquired);
  mutex->unlock();
}

TEST(JsonLock, AbandonedByAChildKilledWhileHoldingIt) {
  TestLockName name;
  {
    LockHolder holder(name.name());
    ASSERT_TRUE(holder.held());
    holder.kill();
  }
  auto mutex = open_mutex(name.name());
  ASSERT_TRUE(mutex);
  EXPECT_EQ(mutex->lock_for(1s), JsonMutex::Wait::Abandoned);
  mutex->unlock();
  // Made consistent: the next owner takes it normally.
  LockHolder next(name.name());
  EXPECT_TRUE(next.held());
  EXPECT_EQ(next.release(), 0);
  EXPECT_EQ(mutex->lock_for(0ms), JsonMutex::Wait::Acquired);
  mutex->unlock();
}

TEST(JsonLock, TimeoutAgainstAHolderInAnotherProcess) {
  TestLockName name;
  LockHolder holder(name.name());
  ASSERT_TRUE(holder.held());
  auto mutex = open_mutex(name.name());
  ASSERT_TRUE(mutex);
  EXPECT_EQ(mutex->lock_for(150ms), JsonMutex::Wait::Timeout);
  EXPECT_EQ(holder.release(), 0);
  EXPECT_EQ(mutex->lock_for(1s), JsonMutex::Wait::Acquired);
  mutex->unlock();
}

TEST(JsonLock, SameThreadTakingItTwiceFailsInsteadOfWaiting) {
  TestLockName name;
  auto mutex = open_mutex(name.name());
  ASSERT_TRUE(mutex);
  ASSERT_EQ(mutex->lock_for(0ms), JsonMutex::Wait::Acquired);
  EXPECT_EQ(mutex->lock_for(10s), JsonMutex::Wait::Timeout);
  mutex->unlock();
}

TEST(JsonLock, UnavailableWhenTheSegmentCannotBeMade) {
  auto mutex = JsonMutex::open("/zorvane/nested");
  ASSERT_FALSE(mutex.ok());
  EXPECT_EQ(mutex.error(), "create: Invalid argument; open: Invalid argument");
  EXPECT_EQ(json_mutex("/zorvane/nested"), nullptr);

  JsonLockGuard guard = take_json_lock("read", "/x", "/zorvane/nested");
  EXPECT_EQ(guard.outcome(), JsonLockOutcome::Unavailable);
  EXPECT_FALSE(guard.owned());
}

TEST(JsonLock, GuardReleasesOnlyWhatItOwns) {
  TestLockName name;
  {
    JsonLockGuard guard = take_json_lock("write", "/x", name.name());
    EXPECT_EQ(guard.outcome(), JsonLockOutcome::Acquired);
    EXPECT_TRUE(guard.owned());
  }
  LockHolder after_scope(name.name());  // would wait 10 s and fail if still held
  EXPECT_TRUE(after_scope.held());
  EXPECT_EQ(after_scope.release(), 0);
  {
    JsonLockGuard guard = take_json_lock("write", "/x", name.name());
    guard.release();
    EXPECT_FALSE(guard.owned());
    LockHolder after_release(name.name());
    EXPECT_TRUE(after_release.held());
    EXPECT_EQ(after_release.release(), 0);
  }
  // A guard that never owned the mutex leaves another owner's hold alone.
  JsonMutex* shared = json_mutex(name.name());
  ASSERT_NE(shared, nullptr);
  ASSERT_EQ(shared->lock_for(0ms), JsonMutex::Wait::Acquired);
  { JsonLockGuard not_owned(shared, JsonLockOutcome::Timeout, 2000); }
  std::atomic<bool> other_thread_got_it{true};
  std::thread([&] {
    other_thread_got_it = shared->lock_for(50ms) != JsonMutex::Wait::Timeout;
  }).join();
  EXPECT_FALSE(other_thread_got_it);
  shared->unlock();
}

TEST(JsonLock, SegmentLeftUninitialisedByADeadCreatorIsInitialisedByTheNextOpener) {
  TestLockName name;
  int fd = ::shm_open(name.name().c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 4096), 0);  // sized, but never marked ready
  ::close(fd);
  auto mutex = open_mutex(name.name());
  ASSERT_TRUE(mutex);
  EXPECT_EQ(mutex->lock_for(0ms), JsonMutex::Wait::Acquired);
  mutex->unlock();
}

TEST(JsonLock, SetUpHeldByAnotherOpenerFailsInsteadOfHanging) {
  TestLockName name;
  int fd = ::shm_open(name.name().c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // a set-up that never finishes
  auto mutex = JsonMutex::open(name.name());
  ::close(fd);
  ASSERT_FALSE(mutex.ok());
  EXPECT_EQ(mutex.error(), "create: File exists; open: its set-up is held by another process");
}

TEST(JsonLock, OpenableByEveryLocalUserWhateverTheUmask) {
  TestLockName name;
  mode_t old = ::umask(077);
  auto mutex = open_mutex(name.name());
  ::umask(old);
  ASSERT_TRUE(mutex);
  struct stat st {};
  ASSERT_EQ(::stat(("/dev/shm" + name.name()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

// Processes that meet a fresh segment at the same moment all end up on one
// mutex: no increment made under it is lost.
TEST(JsonLock, ProcessesOpeningAFreshSegmentAtOnceShareOneMutex) {
  TestLockName name;
  constexpr int kChildren = 6;
  constexpr int kRounds = 300;
  auto* counter = static_cast<volatile long*>(
      ::mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(counter, MAP_FAILED);
  *counter = 0;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      while (::read(gate[0], &c, 1) < 0) {
      }
      auto mutex = JsonMutex::open(name.name());
      if (!mutex) ::_exit(2);
      for (int round = 0; round < kRounds; ++round) {
        if ((*mutex)->lock_for(10s) != JsonMutex::Wait::Acquired) ::_exit(3);
        long seen = *counter;
        sched_yield();
        *counter = seen + 1;
        (*mutex)->unlock();
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // opens the gate for all at once
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(*counter, kChildren * kRounds);
  ::munmap(const_cast<long*>(counter), sizeof(long));
}

}  // namespace
}  // namespace zorvane

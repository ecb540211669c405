/*
 * Exercises a named mutex that several processes share, the guard built on it, and the line in
 * which waiters stand. Tests that need a segment take a name from TestLockName, open the mutex
 * under it, and set it against a second party: a LockHolder, a forked Waiter, a thread or a bare
 * file descriptor. Since the lock's state outlives a process that dies, much of the code arranges
 * deaths, time-outs and half-made segments and then checks that a later owner still gets in.
 * Helpers that fork must have their child in a known state before the test goes on, so they talk
 * over pipes.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "data_files_testing.h"
#include "zorvane/common/json_lock.h"

namespace zorvane {
namespace {

using testing::LockHolder;
using testing::TestLockName;
using namespace std::chrono_literals;

// ADD_FAILURE records the error without leaving the function, so a failed open comes back as null
// and the caller has to check it with ASSERT_TRUE before use.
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
  // Abandoned still means that the caller owns the mutex, which is why an unlock follows just as
  // after Acquired.
  EXPECT_EQ(mutex->lock_for(1s), JsonMutex::Wait::Abandoned);
  mutex->unlock();
  // Made consistent: the next owner takes it normally.
  LockHolder next(name.name());
  EXPECT_TRUE(next.held());
  EXPECT_EQ(next.release(), 0);
  // Abandoned is reported once: after a normal owner in between, the same mutex object gets a
  // plain Acquired again.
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
  // The earlier time-out leaves the mutex object usable, so it can wait again once the holder has
  // let go.
  EXPECT_EQ(mutex->lock_for(1s), JsonMutex::Wait::Acquired);
  mutex->unlock();
}

TEST(JsonLock, SameThreadTakingItTwiceFailsInsteadOfWaiting) {
  TestLockName name;
  auto mutex = open_mutex(name.name());
  ASSERT_TRUE(mutex);
  ASSERT_EQ(mutex->lock_for(0ms), JsonMutex::Wait::Acquired);
  // A second take by the owning thread comes back as Timeout and adds no hold, so the single
  // unlock below matches the single successful take.
  EXPECT_EQ(mutex->lock_for(10s), JsonMutex::Wait::Timeout);
  mutex->unlock();
}

TEST(JsonLock, UnavailableWhenTheSegmentCannotBeMade) {
  auto mutex = JsonMutex::open("/zorvane/nested");
  ASSERT_FALSE(mutex.ok());
  // A slash after the leading one is not a valid shared memory name, so both the attempt to create
  // and the attempt to open fail with EINVAL, and the error carries both.
  EXPECT_EQ(mutex.error(), "create: Invalid argument; open: Invalid argument");
  EXPECT_EQ(json_mutex("/zorvane/nested"), nullptr);

  // Failure to get a mutex still yields a guard; the caller learns of it from the outcome, not
  // from a null.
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
    // The guard stays in scope while another process takes the lock below, so release() must clear
    // its ownership as well as unlock.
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
  // Starts as true so that the expectation below fails unless the thread really stored a time-out.
  std::atomic<bool> other_thread_got_it{true};
  std::thread([&] {
    // Anything but Timeout, Abandoned included, would mean that the main thread's hold had been
    // let go by the guard's destructor.
    other_thread_got_it = shared->lock_for(50ms) != JsonMutex::Wait::Timeout;
  }).join();
  EXPECT_FALSE(other_thread_got_it);
  shared->unlock();
}

TEST(JsonLock, SegmentLeftUninitialisedByADeadCreatorIsInitialisedByTheNextOpener) {
  TestLockName name;
  // O_EXCL makes the call fail if the name already exists, so the segment is known to be fresh.
  int fd = ::shm_open(name.name().c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  // ftruncate fills the new length with zero bytes, so the next opener finds a segment with a size
  // but nothing set up in it.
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
  // An flock belongs to the open file description, so a separate open of the segment conflicts
  // with it even within this process. It lasts until fd is closed, which must come after the
  // attempt to open.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // a set-up that never finishes
  auto mutex = JsonMutex::open(name.name());
  ::close(fd);
  ASSERT_FALSE(mutex.ok());
  // Creating fails because the segment exists, and opening it then fails on the lock held above;
  // the message shows both steps.
  EXPECT_EQ(mutex.error(), "create: File exists; open: its set-up is held by another process");
}

TEST(JsonLock, OpenableByEveryLocalUserWhateverTheUmask) {
  TestLockName name;
  // Under this umask a file created with mode 0666 comes out as 0600. The umask applies to the
  // whole process, so it is put back before the first assertion that could leave the test.
  mode_t old = ::umask(077);
  auto mutex = open_mutex(name.name());
  ::umask(old);
  ASSERT_TRUE(mutex);
  struct stat st {};
  // Linux shows shared memory objects as files in /dev/shm; the name brings its own slash.
  ASSERT_EQ(::stat(("/dev/shm" + name.name()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

// A process waiting in line for the lock: it says when it starts waiting and
// how the wait ended, lets go at once, and stays until it is killed.
class Waiter {
 public:
  // The child sends 'w' once the mutex is open and one more letter when its wait ends. The
  // constructor returns after reading 'w' and polling up to 500 times, 2 ms apart, for the child
  // to sleep, so waiters built one after another line up in that order.
  Waiter(const std::string& name, std::chrono::milliseconds wait) {
    int out[2];
    if (::pipe(out) != 0) std::abort();
    pid_ = ::fork();
    // The child never leaves this branch: it ends through _exit or stays in pause, so it cannot
    // run on into the rest of the test.
    if (pid_ == 0) {
      // Nothing of the test's other children: a holder waits for the end
      // of its pipe.
      ::close_range(3, static_cast<unsigned>(out[1]) - 1, 0);
      ::close_range(static_cast<unsigned>(out[1]) + 1, ~0u, 0);
      auto mutex = JsonMutex::open(name);
      if (!mutex) ::_exit(2);
      char c = 'w';
      if (::write(out[1], &c, 1) != 1) ::_exit(3);
      auto got = (*mutex)->lock_for(wait);
      // Abandoned counts as got, since the mutex is owned then too and has to be unlocked.
      if (got != JsonMutex::Wait::Timeout) (*mutex)->unlock();
      c = got == JsonMutex::Wait::Timeout ? 't' : 'a';
      if (::write(out[1], &c, 1) != 1) ::_exit(3);
      for (;;) ::pause();
    }
    ::close(out[1]);
    // With the parent's copy of the write end closed, a child that exits early makes the read
    // below return 0 instead of blocking.
    out_ = out[0];
    char c = 0;
    if (::read(out_, &c, 1) != 1 || c != 'w') ADD_FAILURE() << "the waiter never started";
    // In line once it sleeps in the wait.
    for (int i = 0; i < 500 && state() != 'S'; ++i) std::this_thread::sleep_for(2ms);
  }
  ~Waiter() { kill(); }
  // 'a' when it got the lock, 't' when it gave up.
  char outcome() {
    // Blocks until the child's wait is over; '?' means the pipe ended without a letter.
    char c = 0;
    return ::read(out_, &c, 1) == 1 ? c : '?';
  }
  // SIGKILL gives the child no chance to leave the line by itself. Setting pid_ to -1 makes the
  // destructor's later call do nothing, and the check at the top also covers a failed fork, where
  // kill(-1) would signal every process it may reach.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
    pid_ = -1;
  }

 private:
  // The process name in /proc/<pid>/stat stands in parentheses and may itself hold spaces or a
  // ')', so the state is looked up after the last one: in "1234 (my test) S 1" it is the 'S' two
  // places on.
  char state() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
  }
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(JsonLockLine, AWaiterKilledInLineDoesNotHoldUpTheOnesBehindIt) {
  TestLockName name;
  LockHolder holder(name.name());
  ASSERT_TRUE(holder.held());
  Waiter doomed(name.name(), 10s);
  // Killed while the holder still has the lock, so the child dies waiting and not owning.
  doomed.kill();
  EXPECT_EQ(holder.release(), 0);
  auto mutex = open_mutex(name.name());
  ASSERT_TRUE(mutex);
  // Far less than the time after which a first in line that never moves is
  // passed over anyway.
  EXPECT_EQ(mutex->lock_for(1s), JsonMutex::Wait::Acquired);
  mutex->unlock();
}

TEST(JsonLockLine, AWaiterThatGaveUpIsPassedOver) {
  TestLockName name;
  LockHolder holder(name.name());
  ASSERT_TRUE(holder.held());
  Waiter first(name.name(), 10s);
  Waiter impatient(name.name(), 100ms);
  // Gives up while the holder still has the lock and the first waiter is still ahead of it.
  EXPECT_EQ(impatient.outcome(), 't');
  EXPECT_EQ(holder.release(), 0);
  EXPECT_EQ(first.outcome(), 'a');
  // The impatient one still runs: only its mark says it left the line.
  auto mutex = open_mutex(name.name());
  ASSERT_TRUE(mutex);
  EXPECT_EQ(mutex->lock_for(1s), JsonMutex::Wait::Acquired);
  mutex->unlock();
}

// A stuck holder makes every waiter give up within its own limit, not one
// limit after another down the line.
TEST(JsonLockLine, EveryWaiterBehindAStuckHolderGivesUpWithinTheLimit) {
  TestLockName name;
  LockHolder holder(name.name());
  ASSERT_TRUE(holder.held());
  auto mutex = open_mutex(name.name());
  ASSERT_TRUE(mutex);
  constexpr auto kWait = 300ms;
  std::vector<std::thread> waiters;
  std::vector<long> waited(4, 0);
  // Starts as Acquired so that a slot no thread wrote fails the check for Timeout. Each thread
  // writes its own element, so the vectors need no lock.
  std::vector<JsonMutex::Wait> outcomes(4, JsonMutex::Wait::Acquired);
  for (std::size_t i = 0; i < waited.size(); ++i) {
    waiters.emplace_back([&, i] {
      auto start = std::chrono::steady_clock::now();
      outcomes[i] = mutex->lock_for(kWait);
      waited[i] = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
    });
  }
  for (auto& waiter : waiters) waiter.join();
  for (std::size_t i = 0; i < waited.size(); ++i) {
    EXPECT_EQ(outcomes[i], JsonMutex::Wait::Timeout);
    EXPECT_GE(waited[i], 290);
    // If the limits ran one after another, the second waiter would need about 600 ms and the
    // fourth about 1200 ms; the bound of 600 ms rules that out.
    EXPECT_LT(waited[i], 2 * kWait.count()) << "waiter " << i;
  }
  EXPECT_EQ(holder.release(), 0);
  EXPECT_EQ(mutex->lock_for(1s), JsonMutex::Wait::Acquired);
  mutex->unlock();
}

// Processes that meet a fresh segment at the same moment all end up on one
// mutex: no increment made under it is lost.
TEST(JsonLock, ProcessesOpeningAFreshSegmentAtOnceShareOneMutex) {
  TestLockName name;
  constexpr int kChildren = 6;
  constexpr int kRounds = 300;
  // A shared anonymous mapping stays common to parent and children across fork, unlike ordinary
  // memory. volatile keeps the compiler from holding the count in a register over the rounds.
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
      // Blocks until no process has the write end open, which is why each child closes its own
      // copy first. End of file returns 0 and ends the loop; an interrupted read returns -1 and is
      // tried again.
      while (::read(gate[0], &c, 1) < 0) {
      }
      auto mutex = JsonMutex::open(name.name());
      if (!mutex) ::_exit(2);
      for (int round = 0; round < kRounds; ++round) {
        if ((*mutex)->lock_for(10s) != JsonMutex::Wait::Acquired) ::_exit(3);
        long seen = *counter;
        // Yielding between the read and the write widens the gap in which a second process let in
        // at the same time would lose an increment.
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
  // 6 children with 300 rounds each must give exactly 1800.
  EXPECT_EQ(*counter, kChildren * kRounds);
  ::munmap(const_cast<long*>(counter), sizeof(long));
}

}  // namespace
}  // namespace zorvane

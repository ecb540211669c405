#include "zorvane/common/json_lock.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "zorvane/common/log.h"

namespace zorvane {
namespace {

constexpr std::string_view kTarget = "zorvane_desktop_lib::json_io";
// Written last by the process that initialises the segment; a segment
// without it has never been initialised (or its creator died first).
constexpr std::uint32_t kReady = 0x5A4A4D31;  // "ZJM1"

std::string errno_text(int err) { return std::strerror(err); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A ticket of the queue and the process that drew it, in one word so that
// both are read together; pid 0: the taker gave up waiting.
constexpr std::uint64_t pack(std::uint32_t ticket, pid_t pid) {
  return (std::uint64_t{ticket} << 32) | static_cast<std::uint32_t>(pid);
}
constexpr std::uint32_t ticket_of(std::uint64_t taker) { return static_cast<std::uint32_t>(taker >> 32); }
constexpr pid_t pid_of(std::uint64_t taker) { return static_cast<pid_t>(taker & 0xFFFF'FFFFu); }

// More takers than this waiting at once only cost their order, never the lock.
constexpr std::size_t kTakerSlots = 64;
// How often a waiter looks whether the taker ahead of it is still there.
constexpr auto kQueuePoll = std::chrono::milliseconds(25);
// A ticket drawn but not yet marked with its taker for this long: the taker
// died in between.
constexpr auto kUnmarkedGrace = std::chrono::milliseconds(100);
// A taker that has been first in line for this long is no longer waiting
// (its process id has been reused): a live one gives up after the lock
// wait.
constexpr auto kStuckFirst = 2 * kJsonLockWait;

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  // A killed taker whose parent has not reaped it yet.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  return text[close + 2] == 'Z' || text[close + 2] == 'X';
}

void futex_wait(std::atomic<std::uint32_t>* word, std::uint32_t expected,
                std::chrono::nanoseconds timeout) {
  timespec relative{};
  relative.tv_sec = static_cast<time_t>(timeout.count() / 1'000'000'000);
  relative.tv_nsec = static_cast<long>(timeout.count() % 1'000'000'000);
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, expected, &relative,
            nullptr, 0);
}

void futex_wake_all(std::atomic<std::uint32_t>* word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr,
            nullptr, 0);
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

}  // namespace

// The mutex alone is not fair: a holder that lets go and takes it again at
// once can win it over and over from a waiter until that waiter's time runs
// out and it writes without the lock. So takers draw tickets, and only the
// one whose ticket is served contends for the mutex; it serves the next
// ticket as soon as it owns the mutex (or gives up), so the next in line
// waits on the mutex itself and sees its owner die. A ticket whose taker
// gave up, died, or never got as far as marking it is passed over. The
// mutex alone keeps the holders apart: the tickets only order them.
// The fields after `mutex` were added later; an older segment is grown with
// zeroes, which is a valid empty queue.
struct JsonMutex::Shared {
  std::atomic<std::uint32_t> ready;
  pthread_mutex_t mutex;
  std::atomic<std::uint32_t> next_ticket;
  std::atomic<std::uint32_t> serving;  // also the futex word waiters sleep on
  std::atomic<std::int64_t> serving_since_ns;
  std::atomic<std::int64_t> last_taken_ns;
  std::atomic<std::uint64_t> takers[kTakerSlots];
};

namespace {

void serve_next(JsonMutex::Shared* shared, std::uint32_t ticket) {
  if (shared->serving.compare_exchange_strong(ticket, ticket + 1, std::memory_order_acq_rel)) {
    shared->serving_since_ns.store(monotonic_ns(), std::memory_order_release);
    futex_wake_all(&shared->serving);
  }
}

// Whether the taker of `first` (the ticket being served) will never take
// its turn.
bool first_gone(const JsonMutex::Shared* shared, std::uint32_t first) {
  std::uint64_t taker = shared->takers[first % kTakerSlots].load(std::memory_order_acquire);
  auto waited = std::chrono::nanoseconds(
      monotonic_ns() - shared->serving_since_ns.load(std::memory_order_acquire));
  if (ticket_of(taker) != first) return waited >= kUnmarkedGrace;
  if (pid_of(taker) == 0 || process_gone(pid_of(taker))) return true;
  return waited >= kStuckFirst;
}

}  // namespace

std::string_view to_string(JsonLockOutcome outcome) {
  switch (outcome) {
    case JsonLockOutcome::Acquired:
      return "acquired";
    case JsonLockOutcome::Abandoned:
      return "abandoned";
    case JsonLockOutcome::Timeout:
      return "timeout";
    case JsonLockOutcome::Unavailable:
      return "unavailable";
  }
  return "unavailable";
}

JsonMutex::JsonMutex(std::string name, Shared* shared) : name_(std::move(name)), shared_(shared) {}

JsonMutex::~JsonMutex() { ::munmap(shared_, sizeof(Shared)); }

Result<std::unique_ptr<JsonMutex>> JsonMutex::open(std::string name) {
  std::string create_error = "not tried";
  std::string open_error = "not tried";
  Fd fd;
  fd.fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  const bool created = fd.fd >= 0;
  if (created) {
    // Every local user must be able to wait for and release the lock, as with
    // a global named mutex, whatever this process's umask.
    ::fchmod(fd.fd, 0666);
  } else {
    create_error = errno_text(errno);
    fd.fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd.fd < 0) {
      open_error = errno_text(errno);
      return fail("create: {}; open: {}", create_error, open_error);
    }
  }
  // A later step's failure is told under the way the segment was reached.
  std::string& step_error = created ? create_error : open_error;

  // Nearly always the segment is there and ready: no file lock needed.
  void* map = MAP_FAILED;
  struct stat st {};
  if (::fstat(fd.fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= sizeof(Shared)) {
    map = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd.fd, 0);
    if (map != MAP_FAILED &&
        static_cast<Shared*>(map)->ready.load(std::memory_order_acquire) == kReady) {
      return std::unique_ptr<JsonMutex>(new JsonMutex(std::move(name), static_cast<Shared*>(map)));
    }
  }
  auto give_up = [&](std::string reason) -> Error {
    step_error = std::move(reason);
    if (map != MAP_FAILED) ::munmap(map, sizeof(Shared));
    return fail("create: {}; open: {}", create_error, open_error);
  };

  // Two processes may meet a fresh segment at once: the one holding the file
  // lock initialises it, the other finds it ready. A creator that died
  // half-way left no ready mark, so the next opener initialises it. The wait
  // for the file lock is bounded like the mutex's own.
  auto setup_deadline = std::chrono::steady_clock::now() + kJsonLockWait;
  while (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return give_up(errno_text(errno));
    if (std::chrono::steady_clock::now() > setup_deadline) {
      return give_up("its set-up is held by another process");
    }
    ::usleep(1000);
  }
  if (::fstat(fd.fd, &st) != 0 ||
      (static_cast<std::size_t>(st.st_size) < sizeof(Shared) &&
       ::ftruncate(fd.fd, static_cast<off_t>(sizeof(Shared))) != 0)) {
    int err = errno;
    ::flock(fd.fd, LOCK_UN);
    return give_up(errno_text(err));
  }
  if (map == MAP_FAILED) {
    map = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd.fd, 0);
    if (map == MAP_FAILED) {
      int err = errno;
      ::flock(fd.fd, LOCK_UN);
      return give_up(errno_text(err));
    }
  }
  auto* shared = static_cast<Shared*>(map);
  if (shared->ready.load(std::memory_order_acquire) != kReady) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    // A thread that already holds it gets an error instead of waiting on
    // itself for the whole time-out.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    int rc = pthread_mutex_init(&shared->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
      ::flock(fd.fd, LOCK_UN);
      return give_up(errno_text(rc));
    }
    shared->ready.store(kReady, std::memory_order_release);
  }
  ::flock(fd.fd, LOCK_UN);
  return std::unique_ptr<JsonMutex>(new JsonMutex(std::move(name), shared));
}

JsonMutex::Wait JsonMutex::lock_for(std::chrono::milliseconds wait) {
  const std::int64_t wait_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
  const std::int64_t arrived_ns = monotonic_ns();
  // The limit is on a holder that keeps the lock: it runs from this
  // taker's arrival or from the last time a taker got the lock, whichever
  // is later, so a line of holders that each let go in time never makes a
  // waiter give up, and a stuck holder makes every waiter give up within
  // `wait`.
  auto deadline = [&] {
    return std::max(arrived_ns, shared_->last_taken_ns.load(std::memory_order_acquire)) + wait_ns;
  };
  const std::uint32_t ticket = shared_->next_ticket.fetch_add(1, std::memory_order_acq_rel);
  if (shared_->serving.load(std::memory_order_acquire) == ticket) {
    // First in line at once: the line was empty for who knows how long.
    shared_->serving_since_ns.store(arrived_ns, std::memory_order_release);
  }
  std::atomic<std::uint64_t>& mark = shared_->takers[ticket % kTakerSlots];
  const std::uint64_t mine = pack(ticket, ::getpid());
  mark.store(mine, std::memory_order_release);

  for (;;) {
    std::uint32_t first = shared_->serving.load(std::memory_order_acquire);
    // This ticket's turn, or it was passed over: contend for the mutex.
    if (static_cast<std::int32_t>(ticket - first) <= 0) break;
    std::int64_t left = deadline() - monotonic_ns();
    if (left <= 0) {
      std::uint64_t expected = mine;
      mark.compare_exchange_strong(expected, pack(ticket, 0), std::memory_order_acq_rel);
      // The turn may have come meanwhile: hand it on.
      serve_next(shared_, ticket);
      return Wait::Timeout;
    }
    if (first_gone(shared_, first)) {
      serve_next(shared_, first);
      continue;
    }
    futex_wait(&shared_->serving, first,
               std::min(std::chrono::nanoseconds(left), std::chrono::nanoseconds(kQueuePoll)));
  }

  // steady_clock is CLOCK_MONOTONIC, which the mutex's deadline is told in.
  const std::int64_t until = deadline();
  timespec at{};
  at.tv_sec = static_cast<time_t>(until / 1'000'000'000);
  at.tv_nsec = static_cast<long>(until % 1'000'000'000);
  int rc = pthread_mutex_clocklock(&shared_->mutex, CLOCK_MONOTONIC, &at);
  if (rc == 0 || rc == EOWNERDEAD) {
    shared_->last_taken_ns.store(monotonic_ns(), std::memory_order_release);
  }
  serve_next(shared_, ticket);
  if (rc == 0) return Wait::Acquired;
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&shared_->mutex);
    return Wait::Abandoned;
  }
  return Wait::Timeout;
}

void JsonMutex::unlock() { pthread_mutex_unlock(&shared_->mutex); }

JsonMutex* json_mutex(std::string_view name) {
  // Never freed: a mutex handed out stays valid until the process ends, even
  // for threads still running while static objects are destroyed.
  static auto* guard = new std::mutex;
  static auto* opened = new std::map<std::string, std::unique_ptr<JsonMutex>, std::less<>>;
  static auto* failed = new std::set<std::string, std::less<>>;
  std::lock_guard lock(*guard);
  if (auto it = opened->find(name); it != opened->end()) return it->second.get();
  if (failed->count(name) != 0) return nullptr;
  auto made = JsonMutex::open(std::string(name));
  if (!made) {
    failed->emplace(name);
    // made.error() already reads "create: {}; open: {}".
    log::error(kTarget,
               "could not obtain the zorvane json mutex ({}) — json access will proceed unlocked",
               made.error());
    return nullptr;
  }
  JsonMutex* raw = made->get();
  opened->emplace(std::string(name), std::move(made).value());
  return raw;
}

JsonLockGuard::JsonLockGuard(JsonMutex* mutex, JsonLockOutcome outcome, std::uint64_t waited_ms)
    : mutex_(mutex),
      outcome_(outcome),
      waited_ms_(waited_ms),
      owned_(mutex != nullptr &&
             (outcome == JsonLockOutcome::Acquired || outcome == JsonLockOutcome::Abandoned)) {}

JsonLockGuard::JsonLockGuard(JsonLockGuard&& other) noexcept
    : mutex_(other.mutex_),
      outcome_(other.outcome_),
      waited_ms_(other.waited_ms_),
      owned_(other.owned_) {
  other.owned_ = false;
}

JsonLockGuard::~JsonLockGuard() { release(); }

void JsonLockGuard::release() {
  if (!owned_) return;
  owned_ = false;
  mutex_->unlock();
}

JsonLockGuard take_json_lock(std::string_view operation, const std::filesystem::path& path,
                             std::string_view lock_name) {
  auto start = std::chrono::steady_clock::now();
  JsonMutex* mutex = json_mutex(lock_name);
  JsonLockOutcome outcome = JsonLockOutcome::Unavailable;
  if (mutex != nullptr) {
    switch (mutex->lock_for(kJsonLockWait)) {
      case JsonMutex::Wait::Acquired:
        outcome = JsonLockOutcome::Acquired;
        break;
      case JsonMutex::Wait::Abandoned:
        outcome = JsonLockOutcome::Abandoned;
        break;
      case JsonMutex::Wait::Timeout:
        outcome = JsonLockOutcome::Timeout;
        break;
    }
  }
  auto waited = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                            start)
          .count());
  if (outcome == JsonLockOutcome::Timeout || outcome == JsonLockOutcome::Unavailable) {
    log::warn(kTarget, "zorvane json {} on {} proceeding without the cross-process lock ({} after {} ms)",
              operation, path.string(), to_string(outcome), waited);
  }
  return JsonLockGuard(mutex, outcome, waited);
}

}  // namespace zorvane

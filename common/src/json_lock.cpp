#include "zorvane/common/json_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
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

}  // namespace

struct JsonMutex::Shared {
  std::atomic<std::uint32_t> ready;
  pthread_mutex_t mutex;
};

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
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  auto total_ns = static_cast<long long>(deadline.tv_nsec) +
                  std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
  deadline.tv_sec += static_cast<time_t>(total_ns / 1'000'000'000);
  deadline.tv_nsec = static_cast<long>(total_ns % 1'000'000'000);
  int rc = pthread_mutex_clocklock(&shared_->mutex, CLOCK_MONOTONIC, &deadline);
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

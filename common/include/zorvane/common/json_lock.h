#pragma once
// The cross-process lock around the JSON files of the data folder. Every
// local process (the service, the agent, each instance of both programs)
// takes the same lock, a robust process-shared mutex in POSIX shared memory
// that any local user may open. A holder that dies leaves it "abandoned":
// the next taker owns it and makes it consistent. Takers are served in the
// order they arrive, so that only a holder that is really stuck makes a
// waiter's time run out.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "zorvane/common/result.h"

namespace zorvane {

// The shared-memory name the product's processes agree on.
inline constexpr std::string_view kJsonMutexName = "/ZorvaneJsonFileMutex";
// How long a locked read or write waits for the lock.
inline constexpr std::chrono::milliseconds kJsonLockWait{2000};

enum class JsonLockOutcome { Acquired, Abandoned, Timeout, Unavailable };

// "acquired", "abandoned", "timeout", "unavailable".
std::string_view to_string(JsonLockOutcome outcome);

// One mapping of the shared mutex. Never unmapped once made through
// json_mutex(); tests may open their own under a name of their own.
class JsonMutex {
 public:
  enum class Wait { Acquired, Abandoned, Timeout };

  // Opens the mutex of that name, creating and initialising it when it does
  // not exist yet. The error carries both system reasons:
  // "create: {}; open: {}".
  static Result<std::unique_ptr<JsonMutex>> open(std::string name);
  ~JsonMutex();
  JsonMutex(const JsonMutex&) = delete;
  JsonMutex& operator=(const JsonMutex&) = delete;

  // Waits for ownership behind the takers that came first, giving up when
  // `wait` has passed since its arrival or since a taker last got the lock,
  // whichever is later: a holder that keeps the lock that long makes every
  // waiter give up, a line of holders that each let go in time does not.
  // The calling thread owns it after Acquired and Abandoned. A failed wait
  // counts as Timeout.
  Wait lock_for(std::chrono::milliseconds wait);
  void unlock();

  const std::string& name() const { return name_; }

  // The shared segment; its layout belongs to json_lock.cpp.
  struct Shared;

 private:
  JsonMutex(std::string name, Shared* shared);
  std::string name_;
  Shared* shared_;
};

// The process-wide mutex of `name`, made on first use (concurrent first
// callers wait for it) and kept until the process ends; nullptr when it could
// be neither created nor opened, which is logged once at Error and not tried
// again.
JsonMutex* json_mutex(std::string_view name = kJsonMutexName);

// The lock as taken for one read or write. Releases the mutex on destruction
// if, and only if, it owns it.
class JsonLockGuard {
 public:
  JsonLockGuard(JsonMutex* mutex, JsonLockOutcome outcome, std::uint64_t waited_ms);
  JsonLockGuard(JsonLockGuard&& other) noexcept;
  JsonLockGuard& operator=(JsonLockGuard&&) = delete;
  JsonLockGuard(const JsonLockGuard&) = delete;
  ~JsonLockGuard();

  bool owned() const { return owned_; }
  JsonLockOutcome outcome() const { return outcome_; }
  // From just before the mutex was looked up until the wait ended.
  std::uint64_t waited_ms() const { return waited_ms_; }
  // Releases now (when owned); later calls and the destructor do nothing.
  void release();

 private:
  JsonMutex* mutex_;
  JsonLockOutcome outcome_;
  std::uint64_t waited_ms_;
  bool owned_;
};

// Takes the lock named `lock_name` for `operation` ("read" or "write") on
// `path`, waiting at most kJsonLockWait; on "timeout" and "unavailable" logs
// the warning and hands back a guard that owns nothing.
JsonLockGuard take_json_lock(std::string_view operation, const std::filesystem::path& path,
                             std::string_view lock_name = kJsonMutexName);

}  // namespace zorvane

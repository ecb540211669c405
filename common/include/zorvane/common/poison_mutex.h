#pragma once
// A mutex that remembers when a holder left its guarded code by an
// exception. Later holders can see that the data it guards may be half
// updated and decide what to do about it.
#include <atomic>
#include <exception>
#include <mutex>

namespace zorvane {

class PoisonMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonMutex& owner)
        : owner_(owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_.store(true);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // Whether an earlier holder left by an exception.
    bool poisoned() const { return owner_.poisoned_.load(); }

   private:
    PoisonMutex& owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this); }
  bool poisoned() const { return poisoned_.load(); }

  static constexpr const char* kPoisonedText = "poisoned lock: another task failed inside";

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace zorvane

#pragma once
// Time and sleep through one seam, so timing rules can be tested exactly
// without waiting.
#include <chrono>
#include <memory>
#include <mutex>

namespace zorvane {

class Clock {
 public:
  using SystemTime = std::chrono::system_clock::time_point;
  using SteadyTime = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Wall time: stamps, file ages, local-time names.
  virtual SystemTime now() const = 0;
  // Monotonic time: waits, quiet periods, time-outs.
  virtual SteadyTime steady_now() const = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The real clock.
class SystemClock final : public Clock {
 public:
  SystemTime now() const override;
  SteadyTime steady_now() const override;
  void sleep_for(std::chrono::milliseconds duration) override;
};

// A clock that moves only when told to; sleeping advances it at once.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(SystemTime start = SystemTime{});

  SystemTime now() const override;
  SteadyTime steady_now() const override;
  void sleep_for(std::chrono::milliseconds duration) override;

  void advance(std::chrono::milliseconds duration);
  void set(SystemTime when);

 private:
  mutable std::mutex mutex_;
  SystemTime wall_;
  SteadyTime steady_;
};

// The process-wide real clock, for callers that are not handed one.
std::shared_ptr<Clock> system_clock();

}  // namespace zorvane

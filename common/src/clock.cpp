/*
 * Supplies wall and steady time through one Clock interface, either from the real clocks or from
 * two mutex-guarded values that move when told to. Sleeping on the manual clock advances both
 * values and returns without waiting.
 */
#include "zorvane/common/clock.h"

#include <thread>

namespace zorvane {

Clock::SystemTime SystemClock::now() const { return std::chrono::system_clock::now(); }

Clock::SteadyTime SystemClock::steady_now() const { return std::chrono::steady_clock::now(); }

void SystemClock::sleep_for(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

ManualClock::ManualClock(SystemTime start) : wall_(start), steady_() {}

Clock::SystemTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

Clock::SteadyTime ManualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

void ManualClock::sleep_for(std::chrono::milliseconds duration) { advance(duration); }

void ManualClock::advance(std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  wall_ += duration;
  steady_ += duration;
}

// Wall time may jump either way here; steady time stays, so measured durations are unaffected.
void ManualClock::set(SystemTime when) {
  std::lock_guard lock(mutex_);
  wall_ = when;
}

std::shared_ptr<Clock> system_clock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace zorvane

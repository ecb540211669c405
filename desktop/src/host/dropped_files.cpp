/*
 * Remembers dropped paths with their times in a mutex-guarded queue, pruned by age and count on
 * every call, so was_dropped matches recent entries only.
 */
#include "dropped_files.h"

#include <algorithm>

namespace zorvane::desktop {

// The caller must hold lock_. An entry aged exactly kDroppedFileMemory stays; past the count, the
// front goes first.
void DroppedFiles::forget_old(Clock::SteadyTime now) const {
  while (!drops_.empty() && now - drops_.front().when > kDroppedFileMemory) drops_.pop_front();
  while (drops_.size() > kDroppedFilesKept) drops_.pop_front();
}

void DroppedFiles::remember(const std::vector<std::string>& paths) {
  const auto now = clock_->steady_now();
  std::lock_guard guard(lock_);
  for (const auto& path : paths) drops_.push_back({path, now});
  forget_old(now);
}

bool DroppedFiles::was_dropped(const std::string& path) const {
  const auto now = clock_->steady_now();
  std::lock_guard guard(lock_);
  forget_old(now);
  return std::any_of(drops_.begin(), drops_.end(), [&](const Drop& d) { return d.path == path; });
}

}  // namespace zorvane::desktop

#pragma once
// The files the user dropped onto the main window lately. The page may ask
// the host to read the first bytes of a file only when it is one of these:
// its arguments are hostile, and without a drop it may learn no more of a
// file than the file system queries the shell grants it tell (whether it is
// there, its kind, size and time).
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zorvane/common/clock.h"

namespace zorvane::desktop {

// Long enough for the page to classify a drop on a loaded machine, short
// enough that a drop of long ago opens nothing.
inline constexpr std::chrono::seconds kDroppedFileMemory{120};
// A drop of very many files keeps only its latest paths.
inline constexpr std::size_t kDroppedFilesKept = 4096;

// Managed state, filled on the main loop from the window's drop events and
// asked by the probe's command on any thread.
class DroppedFiles {
 public:
  explicit DroppedFiles(std::shared_ptr<Clock> clock = system_clock()) : clock_(std::move(clock)) {}

  void remember(const std::vector<std::string>& paths);
  // Whether `path`, exactly as the drop gave it, was dropped within the memory.
  bool was_dropped(const std::string& path) const;

 private:
  struct Drop {
    std::string path;
    Clock::SteadyTime when;
  };
  void forget_old(Clock::SteadyTime now) const;

  std::shared_ptr<Clock> clock_;
  mutable std::mutex lock_;
  mutable std::deque<Drop> drops_;  // guarded by lock_, oldest first
};

}  // namespace zorvane::desktop

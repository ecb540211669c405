#pragma once
// Tells the pages when the agent's configuration, the live process states or
// the service's status file change: a thread "zorvane-watchers" reads the
// kernel's change notes for the `config` and `tmp` folders, waits until they
// have been quiet for 120 ms, and then emits one "zorvane://file-changed"
// {file, path, at} per changed file.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorvane/common/clock.h"
#include "zorvane/common/events.h"
#include "zorvane/common/result.h"
#include "zorvane/common/thread.h"

namespace zorvane::desktop {

inline constexpr std::string_view kFileChangedEvent = "zorvane://file-changed";
inline constexpr std::chrono::milliseconds kWatchQuietPeriod{120};

enum class WatchedFile { Config, AppStates, ServiceStatus };

// "config", "app_states", "service_status".
std::string_view to_string(WatchedFile file);

struct WatchEntry {
  WatchedFile file;
  std::filesystem::path path;  // the data folder joined with the relative path
  std::string key;             // normalize_path(path)
};

// One entry per watched file, in the order Config, AppStates, ServiceStatus.
std::vector<WatchEntry> build_watch_list(const std::filesystem::path& data_root);

// The parent folders of the watch list, without repeats, in path order.
std::vector<std::filesystem::path> watched_folders(const std::vector<WatchEntry>& list);

// What the watcher thread keeps between change notes: the pending files and
// the end of the quiet period. Single-threaded; time is passed in.
class FileChangeBatch {
 public:
  explicit FileChangeBatch(std::vector<WatchEntry> list);

  // A changed path. Marks the matching file pending; while anything is
  // pending, every note (matching or not) restarts the quiet period.
  void note(const std::filesystem::path& path, Clock::SteadyTime now);
  std::optional<Clock::SteadyTime> deadline() const { return deadline_; }
  bool pending() const;

  // Emits one event per pending file in table order, all with the same `at`
  // (`now` in milliseconds since 1970, 0 before it), empties the set and
  // clears the deadline. A failed emit is logged and the rest still go out.
  void flush(const EventEmitter& emitter, Clock::SystemTime now);

  const std::vector<WatchEntry>& list() const { return list_; }

 private:
  std::vector<WatchEntry> list_;
  std::vector<bool> pending_;
  std::optional<Clock::SteadyTime> deadline_;
};

// Told from the watcher thread when a watched file's folder stops being
// watched (it was deleted or moved away) and when it is watched again (a
// folder of that name is back; looked for every second).
using WatchNotice = std::function<void(WatchedFile file, bool watched)>;

// The running watcher. stop() asks the thread to end (it first emits what is
// pending, including notes already queued by the kernel) and waits for it.
// Safe to call from the main loop's thread: while waiting it keeps
// dispatching that loop, so an emitter that hands work to it cannot
// deadlock the stop. The destructor stops too.
class Watchers {
 public:
  ~Watchers();
  Watchers(const Watchers&) = delete;
  Watchers& operator=(const Watchers&) = delete;

  void stop();
  const std::vector<WatchEntry>& list() const { return list_; }

 private:
  friend Result<std::unique_ptr<Watchers>> start_watchers(const std::filesystem::path&,
                                                          EventEmitter,
                                                          std::shared_ptr<Clock>, WatchNotice);
  Watchers() = default;
  std::vector<WatchEntry> list_;
  int inotify_fd_ = -1;
  int wake_fd_ = -1;
  std::shared_ptr<std::atomic<bool>> done_;
  std::unique_ptr<Thread> thread_;
  bool stopped_ = false;
};

// Creates the watched folders when missing (a failure is logged, the watch
// is tried anyway), watches them and starts "zorvane-watchers". An error
// means nothing is watched and no thread runs. A folder that goes away later
// is watched again once it is back (never made anew here), and its files
// then count as changed; `notice` hears of both.
Result<std::unique_ptr<Watchers>> start_watchers(const std::filesystem::path& data_root,
                                                 EventEmitter emitter,
                                                 std::shared_ptr<Clock> clock = system_clock(),
                                                 WatchNotice notice = nullptr);

}  // namespace zorvane::desktop

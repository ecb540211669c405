#pragma once
// What a path typed into the process editor points at. A lookup on an
// unreachable network mount can block for minutes, so each probe runs on a
// thread of its own and the answer is "unknown" after two seconds.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zorvane/common/result.h"
#include "zorvane/platform/file_query.h"

namespace zorvane::desktop {

enum class PathKind { File, Folder, Missing, Unknown, FileLink, FolderLink, BrokenLink };

// "file", "folder", "missing", "unknown", "file-link", "folder-link", "broken-link".
std::string_view path_kind_text(PathKind kind);
nlohmann::ordered_json to_json(PathKind kind);

inline constexpr std::chrono::milliseconds kProbeLimit{2'000};
// Probes of a hung mount never return; this many of them at once is enough
// for every path the editor shows, and stops them piling up threads.
inline constexpr std::size_t kMaxProbeThreads = 16;

// Trailing "\" and "/" removed, except after ":" (C:\ stays) and in a path
// made of separators only.
std::string strip_trailing_separators(std::string_view path);

PathKind classify_path(const std::string& path,
                       const platform::EntryQuery& query = platform::query_entry);

// Waits on `ready` until `done` holds or `limit` has passed; true when done.
using ProbeWait = std::function<bool(std::condition_variable& ready, std::unique_lock<std::mutex>& lock,
                                     std::chrono::milliseconds limit,
                                     const std::function<bool()>& done)>;

struct ProbeSettings {
  platform::EntryQuery query = platform::query_entry;
  ProbeWait wait = [](std::condition_variable& ready, std::unique_lock<std::mutex>& lock,
                      std::chrono::milliseconds limit, const std::function<bool()>& done) {
    return ready.wait_for(lock, limit, done);
  };
  std::size_t max_threads = kMaxProbeThreads;
};

// Runs probes on detached threads. A probe of a path whose earlier probe is
// still running waits for that one instead of starting another thread.
class PathProber {
 public:
  explicit PathProber(ProbeSettings settings = {});

  PathKind probe(const std::string& path, std::chrono::milliseconds limit);
  // Probe threads that have not returned yet.
  std::size_t running() const;
  // The lookup later probes make (a test's stand-in for a mount that hangs).
  void set_query(platform::EntryQuery query);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The program's one prober.
PathProber& default_path_prober();

PathKind probe_path_with_timeout(const std::string& path, std::chrono::milliseconds limit);

// The page's command; never fails. It waits up to two seconds on the
// calling thread, so the dispatch runs it on the shell's pool for blocking
// work, not on the command workers.
Result<PathKind> path_status(const std::string& path);
Result<PathKind> path_status(const std::string& path, PathProber& prober);

}  // namespace zorvane::desktop

/*
 * Answers what a path points at while keeping the caller's wait bounded. A probe strips trailing
 * separators, joins a running lookup of the same path or starts a detached thread, then waits for
 * the result or the limit. The thread classifies the path without holding the mutex and takes it
 * only to publish the answer. Callers and threads meet in one shared block, whose mutex guards the
 * query, the table of running probes and the thread count.
 */
#include "path_status.h"

#include <cerrno>
#include <map>
#include <optional>
#include <variant>

#include "zorvane/common/thread.h"

namespace zorvane::desktop {

std::string_view path_kind_text(PathKind kind) {
  switch (kind) {
    case PathKind::File: return "file";
    case PathKind::Folder: return "folder";
    case PathKind::Missing: return "missing";
    case PathKind::Unknown: return "unknown";
    case PathKind::FileLink: return "file-link";
    case PathKind::FolderLink: return "folder-link";
    case PathKind::BrokenLink: return "broken-link";
  }
  // The switch has no default, so this covers a value outside the enumerators.
  return "unknown";
}

nlohmann::ordered_json to_json(PathKind kind) { return path_kind_text(kind); }

std::string strip_trailing_separators(std::string_view path) {
  auto is_separator = [](char c) { return c == '\\' || c == '/'; };
  std::size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1])) --end;
  // "C:\" stops the loop at end 2 with ":" before it, so the original comes back with its
  // separator; "//" runs down to 0 and also stays whole.
  if (end == path.size() || end == 0 || path[end - 1] == ':') return std::string(path);
  return std::string(path.substr(0, end));
}

// Two lookups decide the kind: the first follows links to the target, the second looks at the
// entry itself. For a link to a file they give File, then symlink, hence FileLink.
PathKind classify_path(const std::string& raw_path, const platform::EntryQuery& query) {
  const std::string path = strip_trailing_separators(raw_path);

  PathKind kind = PathKind::Unknown;
  auto target = query(path, true);
  if (auto* found = std::get_if<platform::EntryAttributes>(&target)) {
    kind = found->folder ? PathKind::Folder : PathKind::File;
  } else {
    switch (std::get<int>(target)) {
      case ENOENT:        // nothing there, or a parent is missing
      case ENOTDIR:       // a parent is a file
      case ENAMETOOLONG:  // no such name can exist
        kind = PathKind::Missing;
        break;
      default:  // access denied, I/O and network failures, a link loop
        kind = PathKind::Unknown;
        break;
    }
  }

  auto entry = query(path, false);
  auto* own = std::get_if<platform::EntryAttributes>(&entry);
  // If the second lookup fails, the answer of the first stands.
  if (!own || !own->symlink) return kind;
  switch (kind) {
    case PathKind::File: return PathKind::FileLink;
    case PathKind::Folder: return PathKind::FolderLink;
    // Missing and Unknown both land here: the link exists, but its target could not be reached.
    default: return PathKind::BrokenLink;
  }
}

struct PathProber::Shared {
  struct Probe {
    bool finished = false;
    // Empty on a finished probe means that the lookup gave no answer.
    std::optional<PathKind> kind;
  };

  explicit Shared(ProbeSettings s) : settings(std::move(s)) {}

  ProbeSettings settings;
  mutable std::mutex mutex;
  std::condition_variable finished;
  // Keyed by the stripped path, so "/a/" and "/a" share one probe. Entries go when their probe
  // ends; results are not cached.
  std::map<std::string, std::shared_ptr<Probe>> running;
  std::size_t threads = 0;
};

PathProber::PathProber(ProbeSettings settings)
    : shared_(std::make_shared<Shared>(std::move(settings))) {}

// Probes already running keep the query they copied at their start.
void PathProber::set_query(platform::EntryQuery query) {
  std::lock_guard lock(shared_->mutex);
  shared_->settings.query = std::move(query);
}

std::size_t PathProber::running() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

PathKind PathProber::probe(const std::string& raw_path, std::chrono::milliseconds limit) {
  const std::string path = strip_trailing_separators(raw_path);
  std::unique_lock lock(shared_->mutex);
  std::shared_ptr<Shared::Probe> probe;
  if (auto it = shared_->running.find(path); it != shared_->running.end()) {
    probe = it->second;
  } else {
    // The cap applies only to new threads; joining a running probe is still possible when it is
    // reached.
    if (shared_->threads >= shared_->settings.max_threads) return PathKind::Unknown;
    probe = std::make_shared<Shared::Probe>();
    shared_->running.emplace(path, probe);
    ++shared_->threads;
    platform::EntryQuery query = shared_->settings.query;
    // Starting the thread unlocked lets other callers in, and they may already join the probe
    // registered above.
    lock.unlock();
    // The thread holds the shared part, so it may outlive this prober.
    auto started = spawn_thread("zorvane-path-probe", [shared = shared_, path, probe, query] {
      std::optional<PathKind> kind;
      try {
        kind = classify_path(path, query);
      } catch (...) {
        // No answer: the waiters say "unknown".
      }
      std::lock_guard done(shared->mutex);
      probe->finished = true;
      probe->kind = kind;
      if (auto it = shared->running.find(path); it != shared->running.end() && it->second == probe) {
        shared->running.erase(it);
      }
      --shared->threads;
      shared->finished.notify_all();
    });
    lock.lock();
    // No thread will finish this probe, so its registration is undone here and callers that joined
    // meanwhile are woken.
    if (!started) {
      if (auto it = shared_->running.find(path); it != shared_->running.end() && it->second == probe) {
        shared_->running.erase(it);
      }
      --shared_->threads;
      probe->finished = true;
      shared_->finished.notify_all();
      return PathKind::Unknown;
    }
    started->detach();
  }
  // The predicate is tested under the lock, so a probe that finished before this point is not
  // missed.
  bool done = shared_->settings.wait(shared_->finished, lock, limit,
                                     [&] { return probe->finished; });
  if (!done || !probe->kind) return PathKind::Unknown;
  return *probe->kind;
}

PathProber& default_path_prober() {
  // Never destroyed: probe threads of a hung mount may outlive everything.
  static auto* prober = new PathProber();
  return *prober;
}

PathKind probe_path_with_timeout(const std::string& path, std::chrono::milliseconds limit) {
  return default_path_prober().probe(path, limit);
}

Result<PathKind> path_status(const std::string& path) {
  return path_status(path, default_path_prober());
}

Result<PathKind> path_status(const std::string& path, PathProber& prober) {
  return prober.probe(path, kProbeLimit);
}

}  // namespace zorvane::desktop

#include "watchers.h"

#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

#include "zorvane/common/data_folder.h"
#include "zorvane/common/log.h"

namespace zorvane::desktop {
namespace {

constexpr std::string_view kTarget = "zorvane_desktop_lib::watchers";
constexpr std::string_view kEmitTarget = "zorvane_desktop_lib";

// Every change the kernel reports about a folder's entries: names, content,
// size, attributes and permissions; and the folder itself going away or
// moving, which ends its watch.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                     IN_ONLYDIR | IN_DONT_FOLLOW;
// How often a folder whose watch was lost is looked for again.
constexpr std::chrono::seconds kRewatchEvery{1};

struct WatchedFileRow {
  WatchedFile file;
  const char* name;
  const char* relative;
};

constexpr WatchedFileRow kRows[] = {
    {WatchedFile::Config, "config", "config/config.json"},
    {WatchedFile::AppStates, "app_states", "tmp/app_states.json"},
    {WatchedFile::ServiceStatus, "service_status", "tmp/service_status.json"},
};

std::uint64_t millis_since_epoch(Clock::SystemTime when) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The thread's side: the kernel's queue, the stop signal and the batch.
struct Loop {
  int inotify_fd;
  int wake_fd;
  std::map<int, std::filesystem::path> folders;  // watch descriptor -> folder
  FileChangeBatch batch;
  EventEmitter emitter;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<std::atomic<bool>> done;
  WatchNotice notice;
  // Folders whose watch was lost (deleted, moved away, unmounted), and when
  // they are looked for again.
  std::vector<std::filesystem::path> lost;
  Clock::SteadyTime rewatch_at{};

  void tell(const std::filesystem::path& folder, bool watched) {
    if (!notice) return;
    for (const auto& entry : batch.list()) {
      if (entry.path.parent_path() == folder) notice(entry.file, watched);
    }
  }

  // The watch of `wd` is gone, or stands on a folder that moved away.
  void lose(int wd) {
    auto folder = folders.find(wd);
    if (folder == folders.end()) return;
    log::warn(kTarget, "zorvane file watcher error: {} is no longer watched", folder->second.string());
    (void)::inotify_rm_watch(inotify_fd, wd);
    lost.push_back(folder->second);
    folders.erase(folder);
    rewatch_at = clock->steady_now() + kRewatchEvery;
    tell(lost.back(), false);
  }

  // Watches the lost folders that are back. Their files count as changed:
  // they may have been written while nothing watched.
  void rewatch() {
    const auto now = clock->steady_now();
    if (lost.empty() || now < rewatch_at) return;
    rewatch_at = now + kRewatchEvery;
    for (auto it = lost.begin(); it != lost.end();) {
      const int wd = ::inotify_add_watch(inotify_fd, it->c_str(), kWatchMask);
      if (wd < 0) {
        ++it;
        continue;
      }
      log::info(kTarget, "{} is watched again", it->string());
      folders[wd] = *it;
      for (const auto& entry : batch.list()) {
        if (entry.path.parent_path() == *it) batch.note(entry.path, now);
      }
      tell(*it, true);
      it = lost.erase(it);
    }
  }

  // Reads every note the kernel has queued; false once the queue is empty.
  bool drain() {
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool any = false;
    for (;;) {
      ssize_t n = ::read(inotify_fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) log::warn(kTarget, "zorvane file watcher error: {}", std::strerror(errno));
        return any;
      }
      if (n == 0) return any;
      any = true;
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + event->len;
        if (event->mask & IN_Q_OVERFLOW) {
          log::warn(kTarget, "zorvane file watcher error: the change queue overflowed");
          continue;
        }
        auto folder = folders.find(event->wd);
        if (folder == folders.end()) continue;
        if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
          lose(event->wd);
          continue;
        }
        if (event->len == 0) continue;  // about the folder itself
        batch.note(folder->second / event->name, clock->steady_now());
      }
    }
  }

  int poll_timeout_ms() const {
    auto deadline = batch.deadline();
    if (!lost.empty() && (!deadline || rewatch_at < *deadline)) deadline = rewatch_at;
    if (!deadline) return -1;
    auto left = *deadline - clock->steady_now();
    if (left <= Clock::SteadyTime::duration::zero()) return 0;
    // Rounded up, so the wait never ends just short of the deadline.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 60'000));
  }

  void run() {
    for (;;) {
      pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      int rc = ::poll(fds, 2, poll_timeout_ms());
      if (rc < 0 && errno != EINTR) {
        log::warn(kTarget, "zorvane file watcher error: {}", std::strerror(errno));
      }
      if (rc > 0 && (fds[0].revents & POLLIN)) drain();
      if (rc > 0 && (fds[1].revents & POLLIN)) {
        // Stopping: what the kernel already queued still counts.
        while (drain()) {
        }
        if (batch.pending()) batch.flush(emitter, clock->now());
        return;
      }
      rewatch();
      auto deadline = batch.deadline();
      if (deadline && clock->steady_now() >= *deadline) batch.flush(emitter, clock->now());
    }
  }
};

}  // namespace

std::string_view to_string(WatchedFile file) {
  for (const auto& row : kRows) {
    if (row.file == file) return row.name;
  }
  return "config";
}

std::vector<WatchEntry> build_watch_list(const std::filesystem::path& data_root) {
  std::vector<WatchEntry> list;
  for (const auto& row : kRows) {
    std::filesystem::path path = data_root / row.relative;
    list.push_back({row.file, path, normalize_path(path)});
  }
  return list;
}

std::vector<std::filesystem::path> watched_folders(const std::vector<WatchEntry>& list) {
  std::vector<std::filesystem::path> folders;
  for (const auto& entry : list) folders.push_back(entry.path.parent_path());
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

FileChangeBatch::FileChangeBatch(std::vector<WatchEntry> list)
    : list_(std::move(list)), pending_(list_.size(), false) {}

bool FileChangeBatch::pending() const {
  return std::find(pending_.begin(), pending_.end(), true) != pending_.end();
}

void FileChangeBatch::note(const std::filesystem::path& path, Clock::SteadyTime now) {
  std::string key = normalize_path(path);
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (list_[i].key == key) {
      pending_[i] = true;
      break;
    }
  }
  // The temporary file of a write lands in the same folder: any note while
  // something is pending means the folder has not settled yet.
  if (pending()) deadline_ = now + kWatchQuietPeriod;
}

void FileChangeBatch::flush(const EventEmitter& emitter, Clock::SystemTime now) {
  std::vector<bool> taken(list_.size(), false);
  taken.swap(pending_);
  deadline_.reset();
  std::uint64_t at = millis_since_epoch(now);
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (!taken[i]) continue;
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["file"] = std::string(to_string(list_[i].file));
    payload["path"] = list_[i].path.string();
    payload["at"] = at;
    Status emitted = fail("no emitter");
    try {
      if (emitter) emitted = emitter(kFileChangedEvent, payload);
    } catch (const std::exception& e) {
      emitted = fail("{}", e.what());
    } catch (...) {
      emitted = fail("unknown failure");
    }
    if (!emitted) log::warn(kEmitTarget, "could not emit a file-changed event: {}", emitted.error());
  }
}

Watchers::~Watchers() {
  stop();
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Watchers::stop() {
  if (stopped_) return;
  stopped_ = true;
  std::uint64_t one = 1;
  if (::write(wake_fd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
    log::warn(kTarget, "zorvane file watcher error: could not signal the stop: {}",
              std::strerror(errno));
  }
  // On the main loop's thread, keep its sources running until the watcher
  // thread is done: an emitter that hands the event to the main loop and
  // waits for it must not wait on this very thread.
  GMainContext* main_context = g_main_context_default();
  if (g_main_context_is_owner(main_context)) {
    while (!done_->load()) g_main_context_iteration(main_context, TRUE);
  }
  if (thread_) (void)thread_->join();  // a thread that ended by a fault is joined all the same
}

Result<std::unique_ptr<Watchers>> start_watchers(const std::filesystem::path& data_root,
                                                 EventEmitter emitter,
                                                 std::shared_ptr<Clock> clock, WatchNotice notice) {
  std::unique_ptr<Watchers> watchers(new Watchers());
  watchers->list_ = build_watch_list(data_root);
  watchers->stopped_ = true;  // nothing to stop until the thread runs

  watchers->inotify_fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watchers->inotify_fd_ < 0) return fail("could not create the file watcher: {}", std::strerror(errno));

  std::map<int, std::filesystem::path> folders;
  for (const auto& folder : watched_folders(watchers->list_)) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) log::warn(kTarget, "could not create {} for watching: {}", folder.string(), ec.message());
    int wd = ::inotify_add_watch(watchers->inotify_fd_, folder.c_str(), kWatchMask);
    if (wd < 0) return fail("{}: {}", folder.string(), std::strerror(errno));
    folders.emplace(wd, folder);
  }

  watchers->wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (watchers->wake_fd_ < 0) return fail("could not create the file watcher: {}", std::strerror(errno));

  auto done = std::make_shared<std::atomic<bool>>(false);
  watchers->done_ = done;
  auto loop = std::make_shared<Loop>(Loop{watchers->inotify_fd_, watchers->wake_fd_,
                                          std::move(folders), FileChangeBatch(watchers->list_),
                                          std::move(emitter), std::move(clock), done,
                                          std::move(notice), {}, {}});
  auto thread = spawn_thread("zorvane-watchers", [loop] {
    // Marked done even when the loop ends by a fault, so a stop waiting on
    // the main loop's thread is always let go.
    struct MarkDone {
      std::atomic<bool>& done;
      ~MarkDone() {
        done.store(true);
        g_main_context_wakeup(g_main_context_default());
      }
    } mark{*loop->done};
    loop->run();
  });
  if (!thread) return fail("could not start the zorvane-watchers thread: {}", thread.error());
  watchers->thread_ = std::make_unique<Thread>(std::move(thread).value());
  watchers->stopped_ = false;
  return watchers;
}

}  // namespace zorvane::desktop

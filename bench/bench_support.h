#pragma once
// What the start-up and idle benchmarks share: starting a program with its
// own folders, stopping it, finding its process tree, reading its CPU time,
// context switches and memory, and looking at its window's pixels.
#include <gio/gio.h>
#include <glib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fake_bus_client.h"

// Last: Xlib defines macros (Status, None) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace zorvane::bench {

namespace fs = std::filesystem;

inline constexpr gint64 kLimitUs = 60'000'000;

// Asks `condition` every `step_ms` with the main loop turning in between,
// until it holds or the limit passes.
inline bool poll_until(const std::function<bool()>& condition, int step_ms = 2) {
  const gint64 end = g_get_monotonic_time() + kLimitUs;
  while (!condition()) {
    if (g_get_monotonic_time() >= end) return false;
    zorvane::testing::iterate_for(step_ms);
  }
  return true;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

struct Started {
  GSubprocess* process = nullptr;
  std::uint32_t pid = 0;
  gint64 start_us = 0;
};

// Starts `program` with the given environment on top of ours.
inline Started spawn(const std::string& program, const std::map<std::string, std::string>& env) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_SILENCE);
  for (const auto& [name, value] : env) g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
  const char* argv[] = {program.c_str(), nullptr};
  GError* error = nullptr;
  Started s;
  s.start_us = g_get_monotonic_time();
  s.process = g_subprocess_launcher_spawnv(launcher, argv, &error);
  g_object_unref(launcher);
  if (!s.process) {
    std::fprintf(stderr, "could not start %s: %s\n", program.c_str(), error->message);
    g_error_free(error);
    return s;
  }
  s.pid = static_cast<std::uint32_t>(std::stoul(g_subprocess_get_identifier(s.process)));
  return s;
}

inline void stop(Started& s) {
  if (!s.process) return;
  g_subprocess_send_signal(s.process, SIGTERM);
  bool done = false;
  g_subprocess_wait_async(
      s.process, nullptr, [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; },
      &done);
  if (!poll_until([&] { return done; }, 10)) {
    g_subprocess_force_exit(s.process);
    poll_until([&] { return done; }, 10);
  }
  g_object_unref(s.process);
  s.process = nullptr;
}

// A scratch folder that goes with its owner.
struct Scratch {
  explicit Scratch(const char* stem) {
    std::string pattern = fmt::format("/tmp/{}-XXXXXX", stem);
    if (!::mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  fs::path path;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// `pid` and every process below it.
inline std::vector<std::uint32_t> process_tree(std::uint32_t pid) {
  std::map<std::uint32_t, std::vector<std::uint32_t>> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string stat = read_file(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    std::uint32_t ppid = 0;
    rest >> state >> ppid;
    children[ppid].push_back(static_cast<std::uint32_t>(std::stoul(name)));
  }
  std::vector<std::uint32_t> tree{pid};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (auto child : children[tree[i]]) tree.push_back(child);
  }
  return tree;
}

// One thread's counters.
struct ThreadUse {
  std::string name;  // process name / thread name
  std::uint64_t cpu_ns = 0;
  std::uint64_t switches = 0;
};

inline std::map<std::string, ThreadUse> threads_of(const std::vector<std::uint32_t>& tree) {
  std::map<std::string, ThreadUse> use;
  for (auto pid : tree) {
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    std::string comm = read_file(proc / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
      ThreadUse t;
      std::string tname = read_file(task.path() / "comm");
      if (!tname.empty() && tname.back() == '\n') tname.pop_back();
      t.name = comm + "/" + tname;
      std::istringstream sched(read_file(task.path() / "schedstat"));
      sched >> t.cpu_ns;
      std::istringstream status(read_file(task.path() / "status"));
      for (std::string line; std::getline(status, line);) {
        if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
          t.switches += std::stoull(line.substr(line.find(':') + 1));
        }
      }
      use[std::to_string(pid) + "/" + task.path().filename().string()] = t;
    }
  }
  return use;
}

// Proportional set size of the tree, in KiB.
inline double pss_kib(const std::vector<std::uint32_t>& tree) {
  double total = 0;
  for (auto pid : tree) {
    std::istringstream in(read_file(fs::path("/proc") / std::to_string(pid) / "smaps_rollup"));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("Pss:")) total += std::stod(line.substr(4));
    }
  }
  return total;
}

// The tree's resident pages counted once each, in KiB: its memory as PSS
// would give it if no process outside the tree shared any of it.
inline double distinct_resident_kib(const std::vector<std::uint32_t>& tree) {
  std::set<std::uint64_t> frames;
  const long page = ::sysconf(_SC_PAGESIZE);
  for (auto pid : tree) {
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    std::ifstream maps(proc / "maps");
    std::FILE* pagemap = std::fopen((proc / "pagemap").c_str(), "rb");
    if (!pagemap) continue;
    std::vector<std::uint64_t> entries;
    for (std::string line; std::getline(maps, line);) {
      unsigned long from = 0, to = 0;
      char perms[5] = {};
      if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3) continue;
      if (std::string_view(perms).starts_with("---")) continue;  // reserved, never resident
      const std::size_t count = (to - from) / static_cast<unsigned long>(page);
      entries.resize(count);
      if (std::fseek(pagemap, static_cast<long>(from / page * 8), SEEK_SET) != 0) continue;
      const std::size_t got = std::fread(entries.data(), 8, count, pagemap);
      for (std::size_t i = 0; i < got; ++i) {
        const std::uint64_t e = entries[i];
        if ((e >> 63) & 1) frames.insert(e & ((1ULL << 55) - 1));
      }
    }
    std::fclose(pagemap);
  }
  return static_cast<double>(frames.size()) * static_cast<double>(page) / 1024.0;
}

// The session bus with a fake tray watcher on it, for a program that needs
// its tray item registered; nothing (and the reason on stderr) without.
struct WatchedBus {
  GDBusConnection* conn = nullptr;
  std::unique_ptr<zorvane::testing::FakeProcess> watcher;
};
inline std::optional<WatchedBus> bus_with_tray_watcher() {
  auto conn = zorvane::testing::session_bus();
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().c_str());
    return std::nullopt;
  }
  auto fake = zorvane::testing::FakeWatcher::start();
  if (!fake) {
    std::fprintf(stderr, "%s\n", fake.error().c_str());
    return std::nullopt;
  }
  return WatchedBus{*conn, std::move(fake).value()};
}

// A data folder's config/config.json with `processes` managed processes.
inline std::string config_with(int processes) {
  std::string list;
  for (int i = 0; i < processes; ++i) {
    list += fmt::format(
        R"({}{{"id":"7d3c9a10-0000-4000-8000-{:012d}","name":"installation {}","exe_path":"/usr/bin/xclock",)"
        R"("file_path":"","cwd":"/tmp","priority":"Normal","visibility":"Normal","time_delay":"0",)"
        R"("time_to_init":"10","relaunch_attempts":"5","launch_mode":"always","autolaunch":true,"schedules":null}})",
        i ? "," : "", i, i);
  }
  return fmt::format(
      R"({{"environment":"production","firebase":{{"api_base":"","site_id":"","site_name":""}},"processes":[{}]}})",
      list);
}

// Grabs whole windows through shared memory, fast enough to see every frame.
class Grabber {
 public:
  explicit Grabber(Display* display) : display_(display) {}
  ~Grabber() { release(); }
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  // The window's pixels now, or null when it is not viewable.
  XImage* grab(Window window) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, window, &a) || a.map_state != IsViewable) return nullptr;
    if (!image_ || image_->width != a.width || image_->height != a.height) {
      release();
      image_ = XShmCreateImage(display_, a.visual, static_cast<unsigned>(a.depth), ZPixmap, nullptr, &shm_,
                               static_cast<unsigned>(a.width), static_cast<unsigned>(a.height));
      if (!image_) return nullptr;
      shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line * image_->height),
                          IPC_CREAT | 0600);
      shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
      shm_.readOnly = False;
      XShmAttach(display_, &shm_);
      XSync(display_, False);
      shmctl(shm_.shmid, IPC_RMID, nullptr);
    }
    // A window that went away between the two calls fails the grab.
    XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const bool ok = XShmGetImage(display_, window, image_, 0, 0, AllPlanes) != 0;
    XSync(display_, False);
    XSetErrorHandler(old);
    return ok ? image_ : nullptr;
  }

 private:
  void release() {
    if (!image_) return;
    XShmDetach(display_, &shm_);
    XDestroyImage(image_);
    shmdt(shm_.shmaddr);
    image_ = nullptr;
  }
  Display* display_;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
};

inline std::uint32_t pixel_at(const XImage* image, int x, int y) {
  return static_cast<std::uint32_t>(XGetPixel(const_cast<XImage*>(image), x, y)) & 0xffffff;
}

// The colour most of the window shows: its background, whatever is drawn on it.
inline std::uint32_t background_of(const XImage* image) {
  std::map<std::uint32_t, int> counts;
  for (int y = 4; y < image->height; y += 12) {
    for (int x = 4; x < image->width; x += 12) ++counts[pixel_at(image, x, y)];
  }
  return std::max_element(counts.begin(), counts.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

}  // namespace zorvane::bench

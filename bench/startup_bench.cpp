// Cold start of zorvane-desktop, from spawning the process until its window
// is painted and its tray item is registered, against a bare GTK+WebKit
// window of the same size until it is painted. Both are started in turn,
// each from scratch, several times in one run; the medians and their ratio
// are printed. Run on a private display and bus: scripts/with-display.
//
//   zorvane_bench_startup DESKTOP BARE [RUNS]
#include <gio/gio.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_bus_client.h"
#include "zorvane/platform/x11_windows.h"

// Last: Xlib defines macros (Status, None) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using zorvane::testing::FakeWatcher;
using zorvane::testing::iterate_for;

constexpr gint64 kLimitUs = 30'000'000;

bool poll_until(const std::function<bool()>& condition) {
  const gint64 end = g_get_monotonic_time() + kLimitUs;
  while (!condition()) {
    if (g_get_monotonic_time() >= end) return false;
    iterate_for(2);
  }
  return true;
}

struct Started {
  GSubprocess* process = nullptr;
  std::uint32_t pid = 0;
};

Started spawn(const std::string& program, const fs::path& scratch) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_SILENCE);
  for (const char* var : {"ZORVANE_DATA_ROOT", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
    const fs::path folder = scratch / var;
    fs::create_directories(folder);
    g_subprocess_launcher_setenv(launcher, var, folder.c_str(), TRUE);
  }
  const char* argv[] = {program.c_str(), nullptr};
  GError* error = nullptr;
  Started s;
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

void stop(Started& s) {
  if (!s.process) return;
  g_subprocess_send_signal(s.process, SIGTERM);
  bool done = false;
  g_subprocess_wait_async(
      s.process, nullptr, [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; },
      &done);
  if (!poll_until([&] { return done; })) {
    g_subprocess_force_exit(s.process);
    poll_until([&] { return done; });
  }
  g_object_unref(s.process);
  s.process = nullptr;
}

// Whether the middle of `window` holds anything but the X server's black:
// the toolkit has painted the window (both programs paint #020b16 first).
bool painted(Display* display, zorvane::platform::WindowId window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
    return false;
  }
  XImage* image = XGetImage(display, window, attributes.width / 2, attributes.height / 2, 1, 1,
                            AllPlanes, ZPixmap);
  if (!image) return false;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return (pixel & 0xffffff) != 0;
}

// Milliseconds until `ready`, or a negative number when it never came.
double time_start(const std::string& program, const std::function<bool(std::uint32_t)>& ready) {
  char pattern[] = "/tmp/zorvane-bench-startup-XXXXXX";
  const fs::path scratch = mkdtemp(pattern);
  const gint64 start = g_get_monotonic_time();
  Started s = spawn(program, scratch);
  double ms = -1;
  if (s.process && poll_until([&] { return ready(s.pid); })) {
    ms = static_cast<double>(g_get_monotonic_time() - start) / 1000.0;
  }
  stop(s);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return ms;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DESKTOP BARE [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string desktop = argv[1];
  const std::string bare = argv[2];
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;

  auto conn = zorvane::testing::session_bus();
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().c_str());
    return 1;
  }
  auto fake = FakeWatcher::start();
  if (!fake) {
    std::fprintf(stderr, "%s\n", fake.error().c_str());
    return 1;
  }
  FakeWatcher watcher(*conn);
  auto x11 = zorvane::platform::x11_window_system();
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  auto shown = [&](std::uint32_t pid) {
    auto windows = x11->visible_windows_of(pid);
    return !windows.empty() && painted(display, windows.front());
  };
  auto tray_registered = [&] {
    auto items = watcher.items();
    return items.ok() && !items->empty();
  };

  std::vector<double> ours, plain;
  for (int i = 0; i < runs; ++i) {
    // The previous item must be gone, or its registration would count.
    poll_until([&] { auto items = watcher.items(); return items.ok() && items->empty(); });
    const double a = time_start(desktop, [&](std::uint32_t pid) { return shown(pid) && tray_registered(); });
    const double b = time_start(bare, shown);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "run %d: a program did not come up within the limit\n", i);
      return 1;
    }
    ours.push_back(a);
    plain.push_back(b);
  }
  const double m_ours = median(ours), m_plain = median(plain);
  std::printf("cold start, median of %d runs:\n", runs);
  std::printf("  zorvane-desktop (window painted, tray item registered): %.1f ms\n", m_ours);
  std::printf("  bare GTK+WebKit window (window painted):                %.1f ms\n", m_plain);
  std::printf("  ratio: %.2f\n", m_ours / m_plain);
  XCloseDisplay(display);
  return 0;
}

// Start of zorvane-desktop, from spawning the process until its process list
// is shown (the sidebar as it stands once the page has settled) and its tray
// item is registered, against a bare GTK+WebKit window of the same size until
// its page is painted. Every frame on the way is looked at, and the changes
// of the window's background colour are counted: the native colour first,
// then the page, once.
//
// Four cases: 20 and 200 managed processes, each with a cold shader cache
// (a fresh cache folder every start) and a warm one (a folder both programs
// filled once before). In each case the two programs start in turn, each
// from scratch, in several rounds; each round's own ratio is taken, and the
// median of those is printed, so a change of the machine's load between
// rounds cancels out. Run on a private display and bus: scripts/with-display.
//
//   zorvane_bench_startup DESKTOP BARE [ROUNDS]
#include <cstring>

#include "bench_support.h"
#include "zorvane/platform/x11_windows.h"

namespace {

using namespace zorvane::bench;
using zorvane::testing::FakeWatcher;

// The part of the window that shows the process list: the sidebar below the
// title bar and its header, above the window's footer.
struct Region {
  int x = 0, y = 0, width = 0, height = 0;
};
Region list_region(const XImage* image) {
  return Region{0, 80, std::min(260, image->width), std::max(0, image->height - 160)};
}

std::vector<std::uint32_t> pixels_of(const XImage* image, Region r) {
  std::vector<std::uint32_t> out;
  out.reserve(static_cast<std::size_t>(r.width * r.height));
  for (int y = r.y; y < r.y + r.height; ++y) {
    for (int x = r.x; x < r.x + r.width; ++x) out.push_back(pixel_at(image, x, y));
  }
  return out;
}

// Share of pixels that differ by more than the small shifts of antialiasing
// from one start to the next; 1 when the sizes differ.
double difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1;
  std::size_t differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int most = 0;
    for (int shift : {0, 8, 16}) {
      most = std::max(most, std::abs(static_cast<int>((a[i] >> shift) & 0xff) - static_cast<int>((b[i] >> shift) & 0xff)));
    }
    differ += most > 48;
  }
  return static_cast<double>(differ) / static_cast<double>(a.size());
}

// With ZORVANE_BENCH_DUMP set, a frame is kept as a PPM file there to look at.
void dump(const XImage* image, const std::string& name) {
  const char* folder = std::getenv("ZORVANE_BENCH_DUMP");
  if (!folder || !*folder || !image) return;
  std::ofstream out(fs::path(folder) / (name + ".ppm"), std::ios::binary);
  out << "P6\n" << image->width << " " << image->height << "\n255\n";
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const std::uint32_t p = pixel_at(image, x, y);
      out.put(static_cast<char>(p >> 16)).put(static_cast<char>(p >> 8)).put(static_cast<char>(p));
    }
  }
}

// The bare page's body is one step bluer than its view's background, so its
// own first paint can be told from the view's.
bool bare_page_shown(const XImage* image) { return background_of(image) == 0x020b17; }

struct Run {
  double ms = -1;
  std::vector<std::uint32_t> colours;  // the background of each frame, repeats dropped
  std::vector<double> colour_ms;       // when each of those colours came
};

// With ZORVANE_BENCH_TIMELINE set, each start prints when its window came,
// when each background colour came and when it was done.
void print_timeline(const std::string& program, const Run& run) {
  if (!std::getenv("ZORVANE_BENCH_TIMELINE")) return;
  std::string line = fmt::format("    {}:", fs::path(program).filename().string());
  for (std::size_t i = 0; i < run.colours.size(); ++i) {
    line += fmt::format(" #{:06x}@{:.0f}", run.colours[i], run.colour_ms[i]);
  }
  std::fprintf(stderr, "%s done@%.0f\n", line.c_str(), run.ms);
}

class Bench {
 public:
  Bench(Display* display, FakeWatcher& watcher)
      : display_(display), watcher_(watcher), x11_(zorvane::platform::x11_window_system()), grabber_(display) {}

  // The folders one start gets: data with `processes` managed processes,
  // fresh per-user folders, and the cache folder given.
  std::map<std::string, std::string> env_for(const fs::path& scratch, int processes, const fs::path& cache) {
    std::map<std::string, std::string> env;
    for (const char* var : {"ZORVANE_DATA_ROOT", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
      fs::create_directories(scratch / var);
      env[var] = (scratch / var).string();
    }
    fs::create_directories(scratch / "ZORVANE_DATA_ROOT/config");
    std::ofstream(scratch / "ZORVANE_DATA_ROOT/config/config.json") << config_with(processes);
    fs::create_directories(cache / "mesa");
    env["XDG_CACHE_HOME"] = cache.string();
    env["MESA_SHADER_CACHE_DIR"] = (cache / "mesa").string();
    return env;
  }

  // One start of `program`; `done` looks at each frame and says when it is
  // ready. The colours of the frames are collected on the way.
  Run start(const std::string& program, const std::map<std::string, std::string>& env,
            const std::function<bool(const XImage*)>& done) {
    Run run;
    ++starts_;
    Started s = spawn(program, env);
    started_us_ = s.start_us;
    bool ok = s.process && poll_until([&] {
      auto windows = x11_->visible_windows_of(s.pid);
      if (windows.empty()) return false;
      const XImage* image = grabber_.grab(windows.front());
      if (!image) return false;
      const std::uint32_t colour = background_of(image);
      if (colour != 0 && (run.colours.empty() || run.colours.back() != colour)) {
        run.colours.push_back(colour);
        run.colour_ms.push_back(static_cast<double>(g_get_monotonic_time() - s.start_us) / 1000.0);
        dump(image, fmt::format("start{}-colour{}", starts_, run.colours.size()));
      }
      return done(image);
    });
    if (ok) run.ms = static_cast<double>(g_get_monotonic_time() - s.start_us) / 1000.0;
    stop(s);
    print_timeline(program, run);
    return run;
  }

  // Since the start under way began.
  double elapsed_ms() const { return static_cast<double>(g_get_monotonic_time() - started_us_) / 1000.0; }

  bool tray_registered() {
    auto items = watcher_.items();
    return items.ok() && !items->empty();
  }
  void wait_tray_gone() {
    poll_until([&] { auto items = watcher_.items(); return items.ok() && items->empty(); }, 20);
  }

  // The process list as it stands once the page has settled: the sidebar
  // unchanged for two seconds, at least five seconds after the window came.
  std::optional<std::vector<std::uint32_t>> settled_list(const std::string& desktop, int processes,
                                                          const fs::path& cache) {
    Scratch scratch("zorvane-bench-startup");
    std::vector<std::uint32_t> last;
    gint64 first = 0, since = 0;
    Run run = start(desktop, env_for(scratch.path, processes, cache), [&](const XImage* image) {
      const gint64 now = g_get_monotonic_time();
      if (!first) first = now;
      auto pixels = pixels_of(image, list_region(image));
      if (pixels != last) {
        last = std::move(pixels);
        since = now;
        return false;
      }
      const bool settled = now - first > 5'000'000 && now - since > 2'000'000;
      if (settled) dump(image, fmt::format("settled-{}", processes));
      return settled;
    });
    wait_tray_gone();
    if (run.ms < 0) return std::nullopt;
    return last;
  }

 private:
  Display* display_;
  FakeWatcher& watcher_;
  std::shared_ptr<zorvane::platform::WindowSystem> x11_;
  Grabber grabber_;
  int starts_ = 0;
  gint64 started_us_ = 0;
};

std::string colours_text(const std::vector<std::uint32_t>& colours) {
  std::string text;
  for (auto c : colours) text += fmt::format("{}#{:06x}", text.empty() ? "" : " > ", c);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DESKTOP BARE [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string desktop = argv[1];
  const std::string bare = argv[2];
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

  auto bus = bus_with_tray_watcher();
  if (!bus) return 1;
  FakeWatcher watcher(bus->conn);
  Display* display = XOpenDisplay(nullptr);
  if (!display || !XShmQueryExtension(display)) {
    std::fprintf(stderr, "no X display with shared-memory images\n");
    return 1;
  }
  Bench bench(display, watcher);
  Scratch caches("zorvane-bench-caches");
  const fs::path warm_desktop = caches.path / "warm-desktop", warm_bare = caches.path / "warm-bare";

  std::printf("exec -> shown, median of %d interleaved rounds (ratio: median of the rounds' own ratios)\n",
              rounds);
  bool failed = false;
  for (int processes : {20, 200}) {
    // The reference image of the list; its start also warms the desktop's cache.
    auto reference = bench.settled_list(desktop, processes, warm_desktop);
    if (!reference) {
      std::fprintf(stderr, "the process list of %d processes never settled\n", processes);
      return 1;
    }
    {
      Scratch scratch("zorvane-bench-startup");
      bench.start(bare, bench.env_for(scratch.path, 0, warm_bare), bare_page_shown);
    }
    for (bool warm : {false, true}) {
      std::vector<double> ours, plain, ratios;
      std::size_t most_changes = 0;
      std::vector<std::uint32_t> worst;
      for (int round = 0; round < rounds; ++round) {
        bench.wait_tray_gone();
        Scratch scratch("zorvane-bench-startup");
        Scratch cold_desktop("zorvane-bench-cold"), cold_bare("zorvane-bench-cold");
        double closest = 1, list_ms = -1, tray_ms = -1;
        Run a = bench.start(desktop, bench.env_for(scratch.path, processes, warm ? warm_desktop : cold_desktop.path),
                            [&](const XImage* image) {
                              const double d = difference(pixels_of(image, list_region(image)), *reference);
                              if (d < closest) {
                                closest = d;
                                dump(image, "closest");
                              }
                              // Which of the two came last, for the timeline.
                              if (d < 0.005 && list_ms < 0) list_ms = bench.elapsed_ms();
                              const bool tray = bench.tray_registered();
                              if (tray && tray_ms < 0) tray_ms = bench.elapsed_ms();
                              return d < 0.005 && tray;
                            });
        if (std::getenv("ZORVANE_BENCH_TIMELINE")) std::fprintf(stderr, "      list@%.0f tray@%.0f\n", list_ms, tray_ms);
        if (a.ms < 0) std::fprintf(stderr, "the list came no closer than %.4f to its settled image\n", closest);
        Run b = bench.start(bare, bench.env_for(scratch.path, 0, warm ? warm_bare : cold_bare.path), bare_page_shown);
        if (a.ms < 0 || b.ms < 0) {
          std::fprintf(stderr, "%d processes, round %d: a program did not come up within the limit\n", processes,
                       round);
          failed = true;
          break;
        }
        ours.push_back(a.ms);
        plain.push_back(b.ms);
        ratios.push_back(a.ms / b.ms);
        const std::size_t changes = a.colours.empty() ? 0 : a.colours.size() - 1;
        if (changes >= most_changes) {
          most_changes = changes;
          worst = a.colours;
        }
      }
      if (failed) break;
      std::printf("%3d processes, %s shader cache: zorvane-desktop %.0f ms, bare %.0f ms, ratio %.2f\n", processes,
                  warm ? "warm" : "cold", median(ours), median(plain), median(ratios));
      std::printf("    background colour changes before the list shows: at most %zu (%s)\n", most_changes,
                  colours_text(worst).c_str());
      std::fflush(stdout);
    }
    if (failed) break;
  }
  XCloseDisplay(display);
  return failed ? 1 : 0;
}

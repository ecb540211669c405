// What zorvane-desktop costs while it sits there: its dashboard showing 20
// processes and its tray item registered, the service running and its status
// file fresh (as on a managed machine, so the tray has nothing to blink),
// against a bare GTK+WebKit window
// (a page with a reply-handler echo, nothing else). Both run at the same
// time, so each measuring window sees the same machine; in each round the
// CPU time (nanoseconds on a core, from schedstat) and the context switches
// of every thread of each process tree are counted. Both programs do some
// of their idle work on a clock (the bare's engine measures its memory every
// 30 s, the page asks for the service's state every 15 s), so a round lasts
// a whole number of those periods: a shorter one would count such work in
// some rounds and not in others, and the median of the rounds would drop
// the bare's share and keep ours. The ratio of the whole run's totals and
// the median of the rounds' own ratios are printed, then the threads that
// wake most and those
// that use most CPU, then the memory of both trees (PSS, and the tree's
// resident pages counted once). The threads are read every 100 ms through a
// round, so one that starts and ends within it (the JavaScript engine's
// collector helpers, say) is counted with what it used, not lost.
// Run on a private display and bus: scripts/with-display.
//
//   zorvane_bench_idle DESKTOP BARE [ROUNDS] [SECONDS]
#include <numeric>

#include "bench_support.h"
#include "zorvane/platform/x11_windows.h"

namespace {

using namespace zorvane::bench;
using zorvane::testing::FakeSystemd;
using zorvane::testing::FakeWatcher;

constexpr const char* kRunningService = R"({"units": {"zorvane.service": {"LoadState": "loaded",
  "ActiveState": "active", "SubState": "running", "UnitFileState": "enabled", "FreezerState": "running"}}})";
constexpr const char* kConnectedStatus = R"({"service": {"running": true, "version": "4.2.16"},
  "firebase": {"enabled": true, "connected": true, "site_id": "site-1", "site_name": "gallery"},
  "health": {"status": "ok"}})";

std::map<std::string, std::string> env_for(const fs::path& scratch) {
  std::map<std::string, std::string> env;
  for (const char* var : {"ZORVANE_DATA_ROOT", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
    fs::create_directories(scratch / var);
    env[var] = (scratch / var).string();
  }
  return env;
}

struct Use {
  double cpu_ms = 0;
  double switches = 0;
};

Use used(const std::map<std::string, ThreadUse>& before, const std::map<std::string, ThreadUse>& after) {
  Use u;
  for (const auto& [key, t] : after) {
    auto was = before.find(key);
    const std::uint64_t cpu0 = was == before.end() ? 0 : was->second.cpu_ns;
    const std::uint64_t sw0 = was == before.end() ? 0 : was->second.switches;
    u.cpu_ms += static_cast<double>(t.cpu_ns - cpu0) / 1e6;
    u.switches += static_cast<double>(t.switches - sw0);
  }
  return u;
}

// Every thread seen so far with its latest counters, a thread that has
// ended keeping its last ones. Keyed by pid, tid and name, so a reused tid
// counts as a thread of its own.
void take_sample(const std::vector<std::uint32_t>& tree, std::map<std::string, ThreadUse>& seen) {
  for (auto& [key, t] : threads_of(tree)) {
    auto& kept = seen[key + "/" + t.name];
    kept.name = t.name;
    kept.cpu_ns = std::max(kept.cpu_ns, t.cpu_ns);
    kept.switches = std::max(kept.switches, t.switches);
  }
}

// Runs the loop for `ms`, sampling both trees every 100 ms.
void sample_for(int ms, const std::vector<std::uint32_t>& tree_a, std::map<std::string, ThreadUse>& seen_a,
                const std::vector<std::uint32_t>& tree_b, std::map<std::string, ThreadUse>& seen_b) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    take_sample(tree_a, seen_a);
    take_sample(tree_b, seen_b);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    zorvane::testing::iterate_for(static_cast<int>(std::min<std::int64_t>(left.count(), 100)));
  }
}

// Wake-ups and CPU per second of each kind of thread, most first: once by
// wake-ups, once by CPU (a short-lived thread may use much and wake little).
void print_threads(const char* who, const std::map<std::string, ThreadUse>& before,
                   const std::map<std::string, ThreadUse>& after, double seconds) {
  std::map<std::string, std::pair<double, double>> by_name;
  std::map<std::string, int> count;
  for (const auto& [key, t] : after) {
    auto was = before.find(key);
    const std::uint64_t cpu0 = was == before.end() ? 0 : was->second.cpu_ns;
    const std::uint64_t sw0 = was == before.end() ? 0 : was->second.switches;
    by_name[t.name].first += static_cast<double>(t.switches - sw0) / seconds;
    by_name[t.name].second += static_cast<double>(t.cpu_ns - cpu0) / 1e6 / seconds;
    if (was == before.end()) ++count[t.name];
  }
  std::vector<std::pair<std::string, std::pair<double, double>>> sorted(by_name.begin(), by_name.end());
  auto show = [&](const char* order) {
    std::printf("  %s, threads by %s:\n", who, order);
    for (const auto& [name, rates] : sorted) {
      if (rates.first < 0.05 && rates.second < 0.005) break;
      std::printf("    %-40s %6.2f/s  %7.3f ms/s", name.c_str(), rates.first, rates.second);
      if (count[name] > 0) std::printf("  (%d started meanwhile)", count[name]);
      std::printf("\n");
    }
  };
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return a.second.first != b.second.first ? a.second.first > b.second.first : a.second.second > b.second.second;
  });
  show("context switches/s (CPU ms/s)");
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return a.second.second != b.second.second ? a.second.second > b.second.second : a.second.first > b.second.first;
  });
  show("CPU ms/s (context switches/s)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DESKTOP BARE [ROUNDS] [SECONDS]\n", argv[0]);
    return 2;
  }
  const std::string desktop = argv[1];
  const std::string bare = argv[2];
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const int seconds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 30;
  // The status file is written once, before the start; past 120 s the tray
  // would see it stale and start blinking, which is not idle.
  if (rounds * seconds > 100) {
    std::fprintf(stderr, "at most 100 s of rounds: the status file must stay fresh throughout\n");
    return 2;
  }

  auto bus = bus_with_tray_watcher();
  if (!bus) return 1;
  FakeWatcher watcher(bus->conn);
  auto systemd_fake = FakeSystemd::start();
  if (!systemd_fake) {
    std::fprintf(stderr, "%s\n", systemd_fake.error().c_str());
    return 1;
  }
  FakeSystemd systemd(bus->conn);
  if (auto configured = systemd.configure(nlohmann::json::parse(kRunningService)); !configured) {
    std::fprintf(stderr, "%s\n", configured.error().c_str());
    return 1;
  }
  auto x11 = zorvane::platform::x11_window_system();

  Scratch ours_folder("zorvane-bench-idle"), bare_folder("zorvane-bench-idle");
  auto ours_env = env_for(ours_folder.path);
  fs::create_directories(ours_folder.path / "ZORVANE_DATA_ROOT/config");
  std::ofstream(ours_folder.path / "ZORVANE_DATA_ROOT/config/config.json") << config_with(20);
  fs::create_directories(ours_folder.path / "ZORVANE_DATA_ROOT/tmp");
  std::ofstream(ours_folder.path / "ZORVANE_DATA_ROOT/tmp/service_status.json") << kConnectedStatus;
  Started a = spawn(desktop, ours_env);
  Started b = spawn(bare, env_for(bare_folder.path));
  const bool up = a.process && b.process && poll_until([&] {
    auto items = watcher.items();
    return !x11->visible_windows_of(a.pid).empty() && !x11->visible_windows_of(b.pid).empty() && items.ok() &&
           !items->empty();
  }, 20);
  if (!up) {
    std::fprintf(stderr, "a program did not come up within the limit\n");
    stop(a);
    stop(b);
    return 1;
  }
  // Start-up work (the page's first reads, the shader compiles) is over by then.
  zorvane::testing::iterate_for(8000);

  std::vector<double> cpu_ratio, switch_ratio, ours_cpu, bare_cpu, ours_sw, bare_sw;
  std::map<std::string, ThreadUse> first_a, first_b, last_a, last_b;
  for (int round = 0; round < rounds; ++round) {
    auto tree_a = process_tree(a.pid), tree_b = process_tree(b.pid);
    std::map<std::string, ThreadUse> a0, b0;
    take_sample(tree_a, a0);
    take_sample(tree_b, b0);
    if (round == 0) {
      first_a = a0;
      first_b = b0;
    }
    std::map<std::string, ThreadUse> a1 = a0, b1 = b0;
    sample_for(seconds * 1000, tree_a, a1, tree_b, b1);
    for (const auto& [key, t] : a1) last_a[key] = t;
    for (const auto& [key, t] : b1) last_b[key] = t;
    Use ua = used(a0, a1), ub = used(b0, b1);
    ours_cpu.push_back(ua.cpu_ms / seconds);
    bare_cpu.push_back(ub.cpu_ms / seconds);
    ours_sw.push_back(ua.switches / seconds);
    bare_sw.push_back(ub.switches / seconds);
    cpu_ratio.push_back(ua.cpu_ms / std::max(ub.cpu_ms, 1e-3));
    switch_ratio.push_back(ua.switches / std::max(ub.switches, 1.0));
  }
  const double ours_total = std::accumulate(ours_cpu.begin(), ours_cpu.end(), 0.0) / rounds;
  const double bare_total = std::accumulate(bare_cpu.begin(), bare_cpu.end(), 0.0) / rounds;
  std::printf("idle, %d rounds of %d s, both running at once:\n", rounds, seconds);
  std::printf("  CPU over the whole run: zorvane-desktop %.3f ms/s (%.3f %% of a core), bare %.3f ms/s; ratio %.2f\n",
              ours_total, ours_total / 10, bare_total, ours_total / std::max(bare_total, 1e-6));
  std::printf("  CPU, median of the rounds: zorvane-desktop %.3f ms/s, bare %.3f ms/s; ratio %.2f\n", median(ours_cpu),
              median(bare_cpu), median(cpu_ratio));
  std::printf("  context switches: zorvane-desktop %.2f/s, bare %.2f/s; ratio %.2f\n", median(ours_sw),
              median(bare_sw), median(switch_ratio));
  const double span = static_cast<double>(rounds * seconds);
  print_threads("zorvane-desktop", first_a, last_a, span);
  print_threads("bare", first_b, last_b, span);

  auto tree_a = process_tree(a.pid), tree_b = process_tree(b.pid);
  const double pss_a = pss_kib(tree_a), pss_b = pss_kib(tree_b);
  const double own_a = distinct_resident_kib(tree_a), own_b = distinct_resident_kib(tree_b);
  std::printf("memory of the process tree, idle:\n");
  std::printf("  PSS: zorvane-desktop %.1f MB, bare %.1f MB; ratio %.2f\n", pss_a / 1024, pss_b / 1024, pss_a / pss_b);
  for (auto pid : tree_a) {
    std::string comm = read_file(fs::path("/proc") / std::to_string(pid) / "comm");
    if (!comm.empty()) comm.pop_back();
    std::printf("    %-24s PSS %.1f MB\n", comm.c_str(), pss_kib({pid}) / 1024);
  }
  std::printf("  distinct resident pages: zorvane-desktop %.1f MB, bare %.1f MB; ratio %.2f\n", own_a / 1024,
              own_b / 1024, own_a / own_b);
  stop(a);
  stop(b);
  return 0;
}

// What the locked, retried, flushed and atomically replaced configuration
// write costs compared with writing the same bytes to a temporary file and
// renaming it. Run with --benchmark_min_time=... as needed; the ratio line
// at the end compares the two from the same run.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "host/json_io.h"
#include "zorvane/common/json_text.h"

namespace {

using json = nlohmann::ordered_json;

// About 100 KB once written: a configuration with many managed processes.
json configuration() {
  json doc = json::object();
  doc["site_id"] = "site-0001";
  doc["environment"] = "production";
  doc["firebase"] = {{"api_base", "https://api.example.invalid"}};
  json processes = json::array();
  for (int i = 0; i < 139; ++i) {
    json p = json::object();
    p["id"] = fmt::format("7d3c9a10-0000-4000-8000-{:012d}", i);
    p["name"] = fmt::format("installation {}", i);
    p["path"] = fmt::format("C:\\Installations\\Show {}\\Show.exe", i);
    p["args"] = json::array({"--fullscreen", "--display", std::to_string(i % 4)});
    p["autostart"] = i % 2 == 0;
    p["restartDelayMs"] = 5000;
    p["schedules"] = json::array({{{"day", "mon"}, {"start", "08:00"}, {"end", "18:00"}},
                                  {{"day", "tue"}, {"start", "08:00"}, {"end", "18:00"}}});
    processes.push_back(p);
  }
  doc["processes"] = processes;
  return doc;
}

struct Folder {
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zorvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
    std::filesystem::create_directories(path / "config");
    ::setenv("ZORVANE_DATA_ROOT", path.c_str(), 1);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

const std::string kLockName = fmt::format("/zorvane-bench-lock-{}", ::getpid());

void BM_write_zorvane_json(benchmark::State& state) {
  Folder folder;
  json doc = configuration();
  zorvane::JsonFileOptions options;
  options.lock_name = kLockName;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto written = zorvane::desktop::write_zorvane_json("config/config.json", doc, options);
    if (!written) {
      state.SkipWithError(written.error().c_str());
      break;
    }
    bytes = written->bytes;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  ::shm_unlink(kLockName.c_str());
}

// The same bytes, already encoded, written to a temporary file that is then
// renamed over the target: no lock, no flush to disk, no encoding.
void bare_write(benchmark::State& state, bool flush) {
  Folder folder;
  std::string bytes = *zorvane::encode_json_document(configuration());
  std::filesystem::path target = folder.path / "config/config.json";
  std::filesystem::path temp = folder.path / "config/config.json.tmp";
  for (auto _ : state) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        (flush && ::fsync(fd) != 0) || ::close(fd) != 0 ||
        ::rename(temp.c_str(), target.c_str()) != 0) {
      state.SkipWithError("bare write failed");
      break;
    }
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

// The page's save as it arrives: the arguments' compact text, checked and
// turned into the stored form in one pass, without touching a file.
void BM_json_write_arguments(benchmark::State& state) {
  const std::string text = R"({"path":"config/config.json","json":)" + configuration().dump() + "}";
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto args = zorvane::json_write_arguments(text, zorvane::kJsonFileDepthLimit);
    if (!args) {
      state.SkipWithError("the arguments were declined");
      break;
    }
    bytes = args->document.size();
    benchmark::DoNotOptimize(args);
  }
  state.counters["input_bytes"] = static_cast<double>(text.size());
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_bare_temp_write_rename(benchmark::State& state) { bare_write(state, false); }
void BM_bare_temp_write_fsync_rename(benchmark::State& state) { bare_write(state, true); }

BENCHMARK(BM_write_zorvane_json)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_json_write_arguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bare_temp_write_rename)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bare_temp_write_fsync_rename)->Unit(benchmark::kMicrosecond);

// Collects the mean time of each run to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    double locked = times_["BM_write_zorvane_json"];
    double bare = times_["BM_bare_temp_write_rename"];
    double bare_fsync = times_["BM_bare_temp_write_fsync_rename"];
    if (locked > 0 && bare > 0) {
      std::printf("ratio write_zorvane_json / bare temp-write + rename: %.2f\n", locked / bare);
    }
    if (locked > 0 && bare_fsync > 0) {
      std::printf("ratio write_zorvane_json / bare temp-write + fsync + rename: %.2f\n",
                  locked / bare_fsync);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

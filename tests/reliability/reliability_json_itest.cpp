/*
 * Runs real worker processes against one JSON file in a temporary folder and checks what they
 * leave in it. One test lets several processes increment a counter under the cross-process lock
 * and compares the final sum. The other kills a looping writer at varying moments and checks that
 * the file is still one complete document. Both start their children through spawn, and both set
 * the data root variable before the first child starts, so the children inherit it through
 * environ.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../common/src/data_files_testing.h"
#include "zorvane/common/json_file.h"

extern char** environ;

namespace zorvane {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestLockName;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

struct Child {
  // Stays -1 when nothing was started, which the tests check before they wait or read.
  pid_t pid = -1;
  // Read end of the child's output pipe, or -1 without capture; the caller closes it.
  int stdout_fd = -1;
};

// Takes the arguments by value because argv points into these strings, which must stay alive and
// writable until posix_spawn returns. The first one must be a path, since posix_spawn does not
// search PATH.
Child spawn(std::vector<std::string> args, bool capture_stdout) {
  Child child;
  int out[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture_stdout) {
    // Both pipe ends close on exec, so the child keeps only the copy that dup2 puts on its stdout,
    // as dup2 does not carry the flag over.
    if (::pipe2(out, O_CLOEXEC) != 0) return child;
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent must let go of the write end; otherwise a child that dies early would leave the
  // reader blocked instead of at end of file.
  if (capture_stdout) {
    ::close(out[1]);
    child.stdout_fd = out[0];
  }
  return child;
}

// The child's exit code; it is killed when it has not ended by `limit`.
int wait_bounded(pid_t pid, std::chrono::seconds limit) {
  auto give_up = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // WNOHANG makes waitpid return 0 while the child still runs, so the loop polls every 10 ms until
  // it ends or the limit passes.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  // A child ended by a signal has no exit code and gives -1, the same as a timeout, so neither
  // passes for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Processes doing locked read-modify-writes of one counter as fast as they
// can: the lock takes them in arrival order, so no taker starves past the
// wait limit and writes without it.
struct CounterCase {
  int processes;
  bool tight;  // each worker takes the lock again as soon as it let go
};

class ReliabilityJsonCounter : public ::testing::TestWithParam<CounterCase> {};

TEST_P(ReliabilityJsonCounter, ProcessesIncrementingUnderTheLockLoseNoUpdate) {
  const int processes = GetParam().processes;
  TempDir dir;
  ScopedEnv root("ZORVANE_DATA_ROOT", dir.path().string());
  TestLockName lock;
  std::filesystem::create_directories(dir.path() / "config");
  std::filesystem::path file = dir.path() / "config/config.json";
  JsonFileOptions options;
  options.lock_name = lock.name();
  ASSERT_TRUE(write_json_file(file, json{{"site_id", "s1"}, {"counter", 0}}, options).ok());

  constexpr int kRounds = 1000;
  auto start = std::chrono::steady_clock::now();
  std::vector<Child> workers;
  for (int i = 0; i < processes; ++i) {
    std::vector<std::string> args = {ZORVANE_COUNTER_WORKER, file.string(), lock.name(),
                                     std::to_string(kRounds)};
    if (GetParam().tight) args.emplace_back("tight");
    workers.push_back(spawn(std::move(args), false));
    ASSERT_GT(workers.back().pid, 0);
  }
  // Each worker gets its own limit, counted from when its turn to be waited for comes. Exit code 0
  // also means that it held the lock in every round.
  for (const auto& worker : workers) EXPECT_EQ(wait_bounded(worker.pid, 240s), 0);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);

  auto final_value = read_json_file(file, options);
  ASSERT_TRUE(final_value.ok()) << final_value.error();
  long counter = (*final_value)["counter"].get<long>();
  RecordProperty("elapsed_ms", static_cast<int>(elapsed.count()));
  RecordProperty("lost_updates", static_cast<int>(processes * kRounds - counter));
  std::printf("%d processes x %d increments: %lld ms, %ld lost\n", processes, kRounds,
              static_cast<long long>(elapsed.count()), processes * kRounds - counter);
  // Comparing the dumped text also checks that the other field and the key order survived. Two
  // processes of 1000 rounds must give {"site_id":"s1","counter":2000}.
  EXPECT_EQ(final_value->dump(),
            fmt::format(R"({{"site_id":"s1","counter":{}}})", processes * kRounds));
}

INSTANTIATE_TEST_SUITE_P(ReliabilityJson, ReliabilityJsonCounter,
                         ::testing::Values(CounterCase{2, false}, CounterCase{8, true}),
                         [](const auto& info) {
                           // Gives "2_processes" and "8_processes_tight"; GoogleTest accepts only
                           // letters, digits and underscores here.
                           return fmt::format("{}_processes{}", info.param.processes,
                                              info.param.tight ? "_tight" : "");
                         });

// A whole document of the writer: every field agrees with its generation.
bool whole_document(const json& doc, long* generation) {
  if (!doc.is_object() || !doc.contains("generation")) return false;
  long g = doc["generation"].get<long>();
  *generation = g;
  // Generation 27 must carry 20000 times 'b' (27 % 26 = 1) and the check value 189. The size test
  // rejects extra fields.
  return doc["payload"] == std::string(20000, static_cast<char>('a' + g % 26)) &&
         doc["check"] == g * 7 && doc.size() == 3;
}

TEST(ReliabilityJson, WriterKilledMidLoopAlwaysLeavesTheOldOrTheNewDocument) {
  TempDir dir;
  ScopedEnv root("ZORVANE_DATA_ROOT", dir.path().string());
  TestLockName lock;
  std::filesystem::create_directories(dir.path() / "config");
  std::filesystem::path file = dir.path() / "config/config.json";
  // The fixed seed repeats the same delays in every run, though where in a write the kill lands
  // still depends on scheduling.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 4000);

  long last_generation = 0;
  int abandoned_seen = 0;
  for (int kill = 0; kill < 100; ++kill) {
    // Each writer continues the numbering after the last generation seen, so a document that came
    // back from an earlier round shows as a smaller number.
    Child writer = spawn({ZORVANE_KILL_WRITER, file.string(), lock.name(),
                          std::to_string(last_generation + 1)},
                         true);
    ASSERT_GT(writer.pid, 0);
    char ready[6] = {};
    // Blocks until the writer has finished its first write, so the file exists before the kill.
    // The newline stays unread, and the sixth byte of the buffer remains the terminator.
    ASSERT_EQ(::read(writer.stdout_fd, ready, 5), 5) << "writer never became ready";
    ASSERT_STREQ(ready, "ready");
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(writer.pid, SIGKILL);
    int status = 0;
    ::waitpid(writer.pid, &status, 0);
    ::close(writer.stdout_fd);
    // The writer loops for ever, so an exit of its own means that a write failed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended on its own: " << status;

    std::string text = read_file(file);
    ASSERT_TRUE(json::accept(text)) << "torn file after kill " << kill;
    long generation = 0;
    ASSERT_TRUE(whole_document(json::parse(text), &generation)) << "mixed document after kill " << kill;
    ASSERT_GE(generation, last_generation) << "an older document came back";
    // Byte for byte what the writer produces for that generation.
    json expected = json::object();
    expected["generation"] = generation;
    expected["payload"] = std::string(20000, static_cast<char>('a' + generation % 26));
    expected["check"] = generation * 7;
    // Keys were added in the writer's order, which ordered_json keeps; another order would change
    // the bytes.
    ASSERT_EQ(text, *encode_json_document(expected));
    last_generation = generation;

    // A writer killed while holding the lock leaves it abandoned, not stuck.
    JsonLockGuard guard = take_json_lock("read", file, lock.name());
    ASSERT_TRUE(guard.owned()) << to_string(guard.outcome());
    // Only counted, because whether the kill hits while the lock is held is a matter of timing.
    // The guard goes at the end of the round, before the next writer starts.
    if (guard.outcome() == JsonLockOutcome::Abandoned) ++abandoned_seen;
  }
  RecordProperty("abandoned", abandoned_seen);

  // The killed writers' temporary files go with the next write of the file.
  JsonFileOptions options;
  options.lock_name = lock.name();
  ASSERT_TRUE(write_json_file(file, json::object(), options).ok());
  EXPECT_THAT(testing::temp_files_in(file.parent_path()), ::testing::IsEmpty());
}

}  // namespace
}  // namespace zorvane

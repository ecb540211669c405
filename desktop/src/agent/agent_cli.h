#pragma once
// Runs of the agent's helper script: starting one for the page, turning its
// output into "zorvane://agent-cli" events line by line, noticing its end,
// cancelling it, and stopping every run when the program exits.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zorvane/common/events.h"
#include "zorvane/common/poison_mutex.h"
#include "zorvane/common/result.h"
#include "zorvane/platform/spawn.h"

namespace zorvane::desktop {

inline constexpr std::string_view kAgentCliTarget = "zorvane_desktop_lib::agent_cli";
inline constexpr std::string_view kAgentCliEvent = "zorvane://agent-cli";

// How much a reader asks of its pipe at once, and the longest line sent.
inline constexpr std::size_t kAgentReadBuffer = 8192;
inline constexpr std::size_t kAgentLongestLine = 65536;
// How often the reaper looks at a helper that has not ended yet.
inline constexpr std::chrono::milliseconds kAgentReapPoll{150};
// How long the end of a run waits for its readers to drain the pipes. A
// helper that leaves a child behind holding its output open would otherwise
// keep the page waiting for the end of the run for as long as that child lives.
inline constexpr std::chrono::milliseconds kAgentReaderGrace{2000};

// One output line or the end of a run, as the page gets it.
struct AgentEvent {
  std::string run;
  std::string stream;  // "stdout", "stderr" or "exit"
  std::optional<std::string> line;
  std::optional<std::int32_t> code;
};
nlohmann::ordered_json to_json(const AgentEvent& event);

// A running helper, shared by the run table and the run's reaper. The
// child is held by a handle of its own, so a stop can never reach another
// program that was given the id after the helper ended and was reaped.
struct AgentProcess {
  explicit AgentProcess(platform::Child child);
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  PoisonMutex lock;
  // Guarded by lock, but for its ended_within, which the reaper asks
  // without it.
  platform::Child child;
  // Set when a stop was delivered, so the end it caused reads as exit code 1.
  bool stopped = false;
};

// How many of a run's readers still read, so the end of the run can wait
// for its last lines.
struct AgentOutputs {
  std::mutex lock;
  std::condition_variable drained;
  int open = 0;  // guarded by lock
  void reader_done();
};

// Managed state: the run counter and the table of running helpers. It also
// carries the way events reach the pages, which closes when the program
// exits, so no thread of a run touches the application after that.
class AgentRunRegistry : public std::enable_shared_from_this<AgentRunRegistry> {
 public:
  explicit AgentRunRegistry(EventEmitter emit,
                            std::chrono::milliseconds reader_grace = kAgentReaderGrace);

  std::atomic<std::uint64_t> next_run{0};
  PoisonMutex lock;
  std::map<std::string, std::shared_ptr<AgentProcess>> runs;  // guarded by lock
  const std::chrono::milliseconds reader_grace;

  // Sends the event to every page, unless the events were closed. A refused
  // emit is logged and the event is dropped.
  void forward(const AgentEvent& event);
  // From now on forward() drops everything; waits for an emit under way.
  void close_events();

 private:
  std::mutex emit_lock_;
  EventEmitter emit_;  // guarded by emit_lock_; empty once closed
};

// Checks the request, starts the helper and its readers and reaper, and
// answers the run id ("{mode}-{n}"), or the sentence why it did not start.
// The registry must be owned by a shared_ptr: the run's threads share it.
Result<std::string> start_agent_run(AgentRunRegistry& registry,
                                    std::string_view mode,
                                    const std::optional<nlohmann::ordered_json>& payload,
                                    const std::optional<std::string>& server);

// True when a running helper was told to end; false when no run has that id
// (or its helper was already gone).
Result<bool> cancel_agent_run(AgentRunRegistry& registry, std::string_view run);

// At exit: takes every run out of the table, ends each helper and closes
// the events. Never fails; waits for nothing.
void stop_all_agent_runs(AgentRunRegistry& registry);

}  // namespace zorvane::desktop

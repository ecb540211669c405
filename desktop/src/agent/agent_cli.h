#pragma once
// Runs of the agent's helper script: starting one for the page, turning its
// output into "zorvane://agent-cli" events line by line, noticing its end,
// cancelling it, and stopping every run when the program exits.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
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
// Once told to stop, a reader still hands over what it read; while the
// pages take nothing for this long, the end of the run waits no more and
// what the readers still hold is dropped.
inline constexpr std::chrono::milliseconds kAgentReaderStopLimit{10'000};
// What a run may have waiting for the pages: past this the readers wait, so
// the helper's pipes fill and the helper is slowed down to the pace of the
// pages. Each event counts its line and kAgentEventOverhead.
inline constexpr std::size_t kAgentQueueBytes = 256 * 1024;
inline constexpr std::size_t kAgentEventOverhead = 64;
// The most events handed to the pages at once: a batch is one turn of the
// main loop and one script in the page, and a page command waits for it.
inline constexpr std::size_t kAgentBatchEvents = 1024;
// Once the readers of an ended helper are told to stop, what a child left
// behind may still have in the pipe is read up to this much, no more.
inline constexpr std::size_t kAgentReadAfterStop = 1024 * 1024;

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
// for its last lines, and the stop that ends their reads once a child the
// helper left behind keeps its pipes open.
struct AgentOutputs {
  std::mutex lock;
  std::condition_variable drained;
  int open = 0;  // guarded by lock
  platform::PipeStop stop;
  void reader_done();
};

// Hands events to the pages in one go and calls `taken` once they have them
// (from any thread, possibly before it returns). An error: nothing was sent,
// and `taken` is never called.
using AgentEventSink =
    std::function<Status(std::vector<nlohmann::ordered_json> payloads, std::function<void()> taken)>;

// The events of one run on their way to the pages, in the order they came.
// Readers wait while it is full; a sender takes up to kAgentBatchEvents at a
// time, and the next only once the pages took the last.
class AgentEventQueue {
 public:
  explicit AgentEventQueue(std::size_t limit = kAgentQueueBytes) : limit_(limit) {}

  // Waits for room, then queues the event; false, dropping it, once the
  // queue is closed or the run's end is queued.
  bool push(AgentEvent event);
  // The run's "exit": queued without waiting; nothing comes after it.
  void finish(AgentEvent last);
  // Waits until events are queued and the last batch was taken; empty once
  // the run's events are all sent or the queue was closed.
  std::vector<AgentEvent> next_batch();
  // The pages took the batch under way.
  void taken();
  // How many batches the pages took so far.
  std::uint64_t batches_taken();
  // The program is ending: every wait ends and nothing more is sent.
  void close();

 private:
  static std::size_t weight(const AgentEvent& event);

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<AgentEvent> events_;  // guarded by lock_, as below
  std::size_t bytes_ = 0;
  bool in_flight_ = false;
  std::uint64_t taken_ = 0;
  bool finished_ = false;
  bool closed_ = false;
  const std::size_t limit_;
};

// Managed state: the run counter and the table of running helpers. It also
// carries the way events reach the pages, which closes when the program
// exits, so no thread of a run touches the application after that.
class AgentRunRegistry : public std::enable_shared_from_this<AgentRunRegistry> {
 public:
  explicit AgentRunRegistry(AgentEventSink sink,
                            std::chrono::milliseconds reader_grace = kAgentReaderGrace,
                            std::chrono::milliseconds reader_stop_limit = kAgentReaderStopLimit);
  // Each event emitted on its own, taken as soon as the emit returns.
  explicit AgentRunRegistry(EventEmitter emit,
                            std::chrono::milliseconds reader_grace = kAgentReaderGrace,
                            std::chrono::milliseconds reader_stop_limit = kAgentReaderStopLimit);

  std::atomic<std::uint64_t> next_run{0};
  PoisonMutex lock;
  std::map<std::string, std::shared_ptr<AgentProcess>> runs;  // guarded by lock
  const std::chrono::milliseconds reader_grace;
  const std::chrono::milliseconds reader_stop_limit;

  // Sends the events to every page, unless the events were closed, and
  // calls `taken` once the pages have them. A refused send is logged, the
  // events are dropped and `taken` is called all the same.
  void forward(const std::vector<AgentEvent>& events, std::function<void()> taken);
  // A new run's queue, closed with the events.
  std::shared_ptr<AgentEventQueue> open_queue();
  // From now on forward() drops everything and every run's queue is
  // closed; waits for a send under way.
  void close_events();

 private:
  std::mutex emit_lock_;
  AgentEventSink sink_;  // guarded by emit_lock_; empty once closed
  std::vector<std::weak_ptr<AgentEventQueue>> queues_;  // guarded by emit_lock_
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

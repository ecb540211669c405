#include "agent_cli.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "agent/helper_paths.h"
#include "agent/random_hex.h"
#include "agent/unique_fd.h"
#include "zorvane/common/beneath.h"
#include "zorvane/common/data_folder.h"
#include "zorvane/common/log.h"
#include "zorvane/common/thread.h"
#include "zorvane/platform/process.h"
#include "zorvane/platform/spawn.h"

namespace zorvane::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using platform::os_error_text;

struct ModeSpec {
  std::string_view mode;
  std::string_view flag;
};

constexpr std::array<ModeSpec, 6> kModes{{
    {"join", "--json-progress"},
    {"leave", "--leave"},
    {"report-issue", "--report-issue"},
    {"reboot-now", "--reboot-now"},
    {"dismiss-reboot", "--dismiss-reboot"},
    {"quib-off", "--quib-off"},
}};

const ModeSpec* find_mode(std::string_view mode) {
  for (const auto& spec : kModes) {
    if (spec.mode == mode) return &spec;
  }
  return nullptr;
}

// The join payload: none, {} or {"wantsQuib": <bool>}.
Result<bool> join_wants_quib(const std::optional<ordered_json>& payload) {
  if (!payload) return false;
  if (payload->is_object()) {
    if (payload->empty()) return false;
    if (payload->size() == 1 && payload->contains("wantsQuib") && (*payload)["wantsQuib"].is_boolean()) {
      return (*payload)["wantsQuib"].get<bool>();
    }
  }
  return fail("the join mode takes only a boolean wantsQuib");
}

// Links are followed: the agent may link its interpreter to a shared one.
bool is_existing_file(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("{}", os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The report's payload for the helper, in tmp of the data folder. The name
// carries a random part and the file is created new without following a
// link, so nobody can plant a link there ahead of time and have the report
// written over a file of their choice.
Result<fs::path> write_feedback_payload(const fs::path& root, std::string_view run,
                                        const ordered_json& payload) {
  const fs::path folder = root / "tmp";
  // The folder beneath the data folder: a link planted for it may stay
  // inside, never carry the report out.
  auto folder_fd = make_data_folders(root, "tmp");
  if (!folder_fd) return fail("could not create {}: {}", folder.string(), folder_fd.error());
  std::string text;
  try {
    text = payload.dump();
  } catch (const ordered_json::exception& e) {
    return fail("{}", e.what());
  }
  auto suffix = random_hex(8);
  if (!suffix) return fail("could not create {}: {}", folder.string(), suffix.error());
  const std::string name = fmt::format("zorvane-feedback-{}-{}.json", run, *suffix);
  const fs::path file = folder / name;
  UniqueFd fd(::openat(folder_fd->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return fail("could not write {}: {}", file.string(), os_error_text(errno));
  if (auto written = write_all(fd.get(), text); !written) {
    fd.reset();
    ::unlinkat(folder_fd->get(), name.c_str(), 0);
    return fail("could not write {}: {}", file.string(), written.error());
  }
  return file;
}

// The helper without a shell: standard input from the null device, each
// output into a pipe of its own; the helper gets only its three standard
// descriptors, and leads a process group.
Result<platform::Child> spawn_helper(const fs::path& interpreter, const std::vector<std::string>& args,
                                     const fs::path& cwd) {
  platform::ChildSpec spec;
  spec.program = interpreter;
  spec.args = args;
  spec.working_folder = cwd;
  spec.output = platform::ChildStream::Pipe;
  spec.error = platform::ChildStream::Pipe;
  // A group of its own, so a stop ends what the helper started too.
  spec.group = platform::ChildGroup::Own;
  auto started = platform::spawn_child(spec);
  if (auto* failed = std::get_if<platform::SpawnFailed>(&started)) {
    return fail("{}", os_error_text(failed->error_number));
  }
  return std::move(std::get<platform::Child>(started));
}

// --- reading the output ---

// UTF-8 checked a byte at a time, so a line longer than what is kept of it
// is still checked whole.
class Utf8Check {
 public:
  void reset() { *this = Utf8Check(); }
  void feed(const unsigned char* p, std::size_t n) {
    if (bad_at_) return;
    for (std::size_t i = 0; i < n; ++i, ++offset_) {
      const unsigned char b = p[i];
      if (need_ == 0) {
        if (b < 0x80) continue;
        lo_ = 0x80;
        hi_ = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
          need_ = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
          need_ = 2;
          if (b == 0xE0) lo_ = 0xA0;
          if (b == 0xED) hi_ = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
          need_ = 3;
          if (b == 0xF0) lo_ = 0x90;
          if (b == 0xF4) hi_ = 0x8F;
        } else {
          bad_at_ = offset_;
          return;
        }
      } else {
        if (b < lo_ || b > hi_) {
          bad_at_ = offset_;
          return;
        }
        --need_;
        lo_ = 0x80;
        hi_ = 0xBF;
      }
    }
  }
  // Empty when every byte fed since the reset forms whole characters.
  std::optional<std::string> error() const {
    if (bad_at_) return fmt::format("invalid utf-8 at byte {}", *bad_at_);
    if (need_ != 0) return fmt::format("incomplete utf-8 character at byte {}", offset_);
    return std::nullopt;
  }

 private:
  int need_ = 0;
  unsigned char lo_ = 0x80;
  unsigned char hi_ = 0xBF;
  std::optional<std::size_t> bad_at_;
  std::size_t offset_ = 0;
};

// Splits a stream into lines. Of a line only what can still be sent is
// kept (one byte past the longest line, for the cut and a final CR), so a
// helper that never ends its line cannot make the program hold all of it.
class LineSplitter {
 public:
  static constexpr std::size_t kKeep = kAgentLongestLine + 1;

  template <typename OnLine, typename OnBad>
  void feed(const char* data, std::size_t n, OnLine& on_line, OnBad& on_bad) {
    while (n > 0) {
      const char* lf = static_cast<const char*>(std::memchr(data, '\n', n));
      const std::size_t part = lf ? static_cast<std::size_t>(lf - data) : n;
      append(data, part);
      if (!lf) return;
      finish_line(true, on_line, on_bad);
      data += part + 1;
      n -= part + 1;
    }
  }

  // The stream ended: the bytes after the last line feed are a line too.
  template <typename OnLine, typename OnBad>
  void finish(OnLine& on_line, OnBad& on_bad) {
    if (total_ > 0) finish_line(false, on_line, on_bad);
  }

  // A read failed: what was read of the current line is dropped.
  void drop() {
    kept_.clear();
    total_ = 0;
    last_ = 0;
    check_.reset();
  }

 private:
  void append(const char* data, std::size_t n) {
    if (n == 0) return;
    check_.feed(reinterpret_cast<const unsigned char*>(data), n);
    if (kept_.size() < kKeep) kept_.append(data, std::min(n, kKeep - kept_.size()));
    total_ += n;
    last_ = data[n - 1];
  }

  template <typename OnLine, typename OnBad>
  void finish_line(bool had_lf, OnLine& on_line, OnBad& on_bad) {
    const std::optional<std::string> bad = check_.error();
    std::size_t length = total_;
    // A CR counts as part of the line end only right before its LF.
    if (had_lf && length > 0 && last_ == '\r') --length;
    std::string line = std::move(kept_);
    drop();
    if (bad) {
      on_bad(*bad);
      return;
    }
    if (line.size() > length) line.resize(length);
    if (length == 0) return;
    if (length > kAgentLongestLine) {
      std::size_t cut = kAgentLongestLine;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
      line.resize(cut);
    }
    on_line(std::move(line));
  }

  std::string kept_;
  std::size_t total_ = 0;
  char last_ = 0;
  Utf8Check check_;
};

void agent_output_loop(const std::string& run, const std::string& stream, platform::ChildPipe pipe,
                       AgentEventQueue& queue, const platform::PipeStop& stop) {
  LineSplitter lines;
  auto on_line = [&](std::string line) {
    (void)queue.push(AgentEvent{run, stream, std::move(line), std::nullopt});
  };
  auto on_bad = [&](const std::string& why) {
    log::debug(kAgentCliTarget, "unreadable {} line from agent run {}: {}", stream, run, why);
  };
  std::vector<char> buffer(kAgentReadBuffer);
  std::size_t after_stop = 0;
  for (;;) {
    auto n = pipe.read(buffer, stop);
    if (!n) {
      // A pipe that failed once fails again: reading on would spin.
      on_bad(n.error());
      lines.drop();
      return;
    }
    if (*n == 0) break;
    // A child left behind that writes on and on keeps no reader.
    if (stop.raised() && (after_stop += *n) > kAgentReadAfterStop) break;
    lines.feed(buffer.data(), *n, on_line, on_bad);
  }
  lines.finish(on_line, on_bad);
}

// Hands the run's events to the pages batch by batch, each once the pages
// took the one before, until the run's end went out.
void agent_send_loop(const std::shared_ptr<AgentRunRegistry>& registry,
                     const std::shared_ptr<AgentEventQueue>& queue) {
  for (;;) {
    std::vector<AgentEvent> batch = queue->next_batch();
    if (batch.empty()) return;
    registry->forward(batch, [queue] { queue->taken(); });
  }
}

// --- the threads of a run ---

void spawn_output_reader(const std::string& run, const std::string& stream, platform::ChildPipe read_end,
                         const std::shared_ptr<AgentEventQueue>& queue,
                         const std::shared_ptr<AgentOutputs>& outputs) {
  {
    std::lock_guard guard(outputs->lock);
    ++outputs->open;
  }
  // A std::function must be copyable, so the pipe travels shared; it
  // closes when the body lets go of it, or with the body that never ran.
  auto pipe = std::make_shared<platform::ChildPipe>(std::move(read_end));
  auto thread = spawn_thread(fmt::format("zorvane-agent-{}", stream), [run, stream, pipe, queue, outputs] {
    agent_output_loop(run, stream, std::move(*pipe), *queue, outputs->stop);
    outputs->reader_done();
  });
  if (!thread) {
    log::error(kAgentCliTarget, "could not read the agent helper's {}: {}", stream, thread.error());
    *pipe = platform::ChildPipe();
    outputs->reader_done();
    return;
  }
  thread->detach();
}

// False when the thread could not be started: then nothing of the run
// reaches the pages.
bool spawn_sender(const std::shared_ptr<AgentRunRegistry>& registry,
                  const std::shared_ptr<AgentEventQueue>& queue) {
  auto thread = spawn_thread("zorvane-agent-send", [registry, queue] { agent_send_loop(registry, queue); });
  if (!thread) {
    log::error(kAgentCliTarget, "could not send the agent helper's events: {}", thread.error());
    return false;
  }
  thread->detach();
  return true;
}

// The exit code as the page gets it. A helper ended by our stop reads as 1,
// the code a stop gives on every platform; another signal as the shell
// reports it, 128 and the signal's number.
std::int32_t exit_code_of(const platform::ChildExit& end, bool stopped) {
  if (end.code) return *end.code;
  if (stopped && end.signal == SIGKILL) return 1;
  return 128 + end.signal;
}

void agent_reap_loop(const std::shared_ptr<AgentRunRegistry>& registry, const std::string& run,
                     const std::shared_ptr<AgentProcess>& process,
                     const std::shared_ptr<AgentEventQueue>& queue,
                     const std::shared_ptr<AgentOutputs>& outputs) {
  std::optional<std::int32_t> code;
  for (;;) {
    {
      auto guard = process->lock.lock();
      if (guard.poisoned()) break;
      auto ended = process->child.try_reap();
      if (!ended) {
        log::warn(kAgentCliTarget, "could not reap agent run {}: {}", run, ended.error());
        break;
      }
      if (*ended) {
        code = exit_code_of(**ended, process->stopped);
        break;
      }
    }
    // The helper's end is seen the moment it comes, without the lock, so a
    // stop meanwhile is not held up; the limit bounds the time between two
    // questions.
    (void)process->child.ended_within(kAgentReapPoll);
  }

  // The helper's last lines go out before its end: the page takes "exit" as
  // the end of the run and drops whatever comes after it. A child the helper
  // left behind may hold its pipes open for as long as it lives: after the
  // grace the readers take what is in the pipes and end.
  // A stopped reader still waits for room in the queue, so only pages that
  // take nothing (a web process that hangs) can hold it: the end waits as
  // long as they take, and gives up once they took nothing for the limit.
  {
    std::unique_lock guard(outputs->lock);
    auto drained = [&] { return outputs->open == 0; };
    if (!outputs->drained.wait_for(guard, registry->reader_grace, drained)) {
      outputs->stop.raise();
      std::uint64_t taken = queue->batches_taken();
      while (!outputs->drained.wait_for(guard, registry->reader_stop_limit, drained)) {
        const std::uint64_t now = queue->batches_taken();
        if (now == taken) {
          log::warn(kAgentCliTarget,
                    "agent run {} ends without its last lines: the pages took none for {} ms",
                    run, registry->reader_stop_limit.count());
          break;
        }
        taken = now;
      }
    }
  }

  {
    auto guard = registry->lock.lock();
    if (!guard.poisoned()) registry->runs.erase(run);
  }
  queue->finish(AgentEvent{run, "exit", std::nullopt, code});
}

void spawn_reaper(const std::shared_ptr<AgentRunRegistry>& registry, const std::string& run,
                  const std::shared_ptr<AgentProcess>& process,
                  const std::shared_ptr<AgentEventQueue>& queue,
                  const std::shared_ptr<AgentOutputs>& outputs) {
  auto thread = spawn_thread("zorvane-agent-reap", [registry, run, process, queue, outputs] {
    agent_reap_loop(registry, run, process, queue, outputs);
  });
  if (!thread) {
    log::error(kAgentCliTarget, "could not watch the agent helper: {}", thread.error());
    return;
  }
  thread->detach();
}

// Called with the process's lock held. True when the stop was delivered,
// false when the helper was already gone.
Result<bool> stop_process(AgentProcess& process) {
  // The whole group: a child the helper started must not live on with the
  // run's pipes.
  auto sent = process.child.kill_group();
  if (!sent) return Error{sent.error()};
  if (*sent == platform::KillOutcome::AlreadyGone) return false;
  process.stopped = true;
  return true;
}

}  // namespace

ordered_json to_json(const AgentEvent& event) {
  ordered_json out = ordered_json::object();
  out["run"] = event.run;
  out["stream"] = event.stream;
  out["line"] = event.line ? ordered_json(*event.line) : ordered_json(nullptr);
  out["code"] = event.code ? ordered_json(*event.code) : ordered_json(nullptr);
  return out;
}

AgentProcess::AgentProcess(platform::Child started) : child(std::move(started)) {}

void AgentOutputs::reader_done() {
  {
    std::lock_guard guard(lock);
    --open;
  }
  drained.notify_all();
}

std::size_t AgentEventQueue::weight(const AgentEvent& event) {
  return kAgentEventOverhead + (event.line ? event.line->size() : 0);
}

bool AgentEventQueue::push(AgentEvent event) {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [&] { return closed_ || finished_ || bytes_ < limit_; });
  if (closed_ || finished_) return false;
  bytes_ += weight(event);
  events_.push_back(std::move(event));
  changed_.notify_all();
  return true;
}

void AgentEventQueue::finish(AgentEvent last) {
  std::lock_guard guard(lock_);
  if (closed_ || finished_) return;
  bytes_ += weight(last);
  events_.push_back(std::move(last));
  finished_ = true;
  changed_.notify_all();
}

std::vector<AgentEvent> AgentEventQueue::next_batch() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [&] { return closed_ || (!in_flight_ && (!events_.empty() || finished_)); });
  std::vector<AgentEvent> batch;
  if (closed_) return batch;
  while (!events_.empty() && batch.size() < kAgentBatchEvents) {
    bytes_ -= weight(events_.front());
    batch.push_back(std::move(events_.front()));
    events_.pop_front();
  }
  in_flight_ = !batch.empty();
  // The readers may go on while the pages take this batch.
  changed_.notify_all();
  return batch;
}

void AgentEventQueue::taken() {
  {
    std::lock_guard guard(lock_);
    in_flight_ = false;
    ++taken_;
  }
  changed_.notify_all();
}

std::uint64_t AgentEventQueue::batches_taken() {
  std::lock_guard guard(lock_);
  return taken_;
}

void AgentEventQueue::close() {
  {
    std::lock_guard guard(lock_);
    closed_ = true;
    events_.clear();
    bytes_ = 0;
  }
  changed_.notify_all();
}

AgentRunRegistry::AgentRunRegistry(AgentEventSink sink, std::chrono::milliseconds grace,
                                   std::chrono::milliseconds stop_limit)
    : reader_grace(grace), reader_stop_limit(stop_limit), sink_(std::move(sink)) {}

AgentRunRegistry::AgentRunRegistry(EventEmitter emit, std::chrono::milliseconds grace,
                                   std::chrono::milliseconds stop_limit)
    : AgentRunRegistry(
          [emit = std::move(emit)](std::vector<ordered_json> payloads, std::function<void()> taken) -> Status {
            for (const auto& payload : payloads) {
              if (auto sent = emit(kAgentCliEvent, payload); !sent) return sent;
            }
            taken();
            return {};
          },
          grace, stop_limit) {}

void AgentRunRegistry::forward(const std::vector<AgentEvent>& events, std::function<void()> taken) {
  std::unique_lock guard(emit_lock_);
  const bool open = static_cast<bool>(sink_);
  Status sent;
  if (open) {
    std::vector<ordered_json> payloads;
    payloads.reserve(events.size());
    for (const auto& event : events) payloads.push_back(to_json(event));
    sent = sink_(std::move(payloads), taken);
  }
  guard.unlock();
  // Dropped, refused or closed: the run goes on as if the pages had them.
  if (!sent) log::warn(kAgentCliTarget, "could not forward an agent helper event: {}", sent.error());
  if (!sent || !open) taken();
}

std::shared_ptr<AgentEventQueue> AgentRunRegistry::open_queue() {
  auto queue = std::make_shared<AgentEventQueue>();
  std::lock_guard guard(emit_lock_);
  std::erase_if(queues_, [](const auto& weak) { return weak.expired(); });
  if (sink_) {
    queues_.push_back(queue);
  } else {
    queue->close();
  }
  return queue;
}

void AgentRunRegistry::close_events() {
  std::vector<std::weak_ptr<AgentEventQueue>> queues;
  {
    std::lock_guard guard(emit_lock_);
    sink_ = nullptr;
    queues = std::move(queues_);
    queues_.clear();
  }
  for (auto& weak : queues) {
    if (auto queue = weak.lock()) queue->close();
  }
}

Result<std::string> start_agent_run(AgentRunRegistry& registry_ref, std::string_view mode,
                                    const std::optional<ordered_json>& given_payload,
                                    const std::optional<std::string>& server) {
  const std::shared_ptr<AgentRunRegistry> registry = registry_ref.shared_from_this();
  // Null is no payload, however it came.
  std::optional<ordered_json> payload;
  if (given_payload && !given_payload->is_null()) payload = given_payload;

  // The mode and the join payload.
  const ModeSpec* spec = find_mode(mode);
  if (!spec) return fail("unknown agent mode: {}", mode);
  const bool join = spec->mode == "join";
  bool wants_quib = false;
  if (join) {
    auto wants = join_wants_quib(payload);
    if (!wants) return Error{wants.error()};
    wants_quib = *wants;
  }

  // The agent's installation. The helper runs in a folder of its own, so
  // every path it is given must hold from there too.
  std::error_code ec;
  fs::path root = data_root();
  if (fs::path absolute = fs::absolute(root, ec); !ec) root = std::move(absolute);
  const fs::path interpreter = agent_interpreter(root);
  if (!is_existing_file(interpreter)) {
    return fail("the bundled python interpreter is missing ({}) — reinstall the zorvane agent",
                interpreter.string());
  }
  const fs::path script = configure_site_script(root);
  if (!is_existing_file(script)) {
    return fail("the agent scripts are missing ({}) — reinstall the zorvane agent", script.string());
  }

  // From here on a refused start has used up its number.
  const std::uint64_t number = registry->next_run.fetch_add(1);
  const std::string run = fmt::format("{}-{}", spec->mode, number);

  // Payload and server. The report's payload file is written only once
  // nothing but the start of the process can refuse the run.
  const bool report = spec->mode == "report-issue";
  if (report && !payload) return fail("a feedback report needs a payload");
  if (!report && !join && payload) return fail("the {} mode takes no payload", spec->mode);
  if (server) {
    if (!join) return fail("the {} mode takes no server", spec->mode);
    if (*server != "prod" && *server != "dev") return fail("unknown server: {}", *server);
  }
  std::vector<std::string> args{script.string(), std::string(spec->flag)};
  if (report) {
    auto file = write_feedback_payload(root, run, *payload);
    if (!file) return Error{file.error()};
    args.push_back(file->string());
  }
  if (server) {
    args.emplace_back("--server");
    args.push_back(*server);
  }
  if (wants_quib) args.emplace_back("--wants-quib");

  auto spawned = spawn_helper(interpreter, args, agent_source_dir(root));
  if (!spawned) return fail("could not start the agent helper: {}", spawned.error());

  platform::ChildPipe out = spawned->take_output();
  platform::ChildPipe err = spawned->take_error();
  auto process = std::make_shared<AgentProcess>(std::move(*spawned));
  {
    auto guard = registry->lock.lock();
    // The helper runs on untracked; its pipes close with `out` and `err`.
    if (guard.poisoned()) return fail("the agent run table is poisoned");
    registry->runs[run] = process;
  }

  auto queue = registry->open_queue();
  if (!spawn_sender(registry, queue)) queue->close();
  auto outputs = std::make_shared<AgentOutputs>();
  spawn_output_reader(run, "stdout", std::move(out), queue, outputs);
  spawn_output_reader(run, "stderr", std::move(err), queue, outputs);
  spawn_reaper(registry, run, process, queue, outputs);
  return run;
}

Result<bool> cancel_agent_run(AgentRunRegistry& registry, std::string_view run) {
  std::shared_ptr<AgentProcess> process;
  {
    auto guard = registry.lock.lock();
    if (guard.poisoned()) return fail("the agent run table is poisoned");
    auto it = registry.runs.find(std::string(run));
    if (it == registry.runs.end()) return false;
    process = std::move(it->second);
    registry.runs.erase(it);
  }
  auto guard = process->lock.lock();
  if (guard.poisoned()) return fail("the agent child lock is poisoned");
  auto stopped = stop_process(*process);
  if (!stopped) return fail("could not stop the agent helper: {}", stopped.error());
  return *stopped;
}

void stop_all_agent_runs(AgentRunRegistry& registry) {
  {
    auto guard = registry.lock.lock();
    if (!guard.poisoned()) {
      auto runs = std::move(registry.runs);
      registry.runs.clear();
      for (auto& [run, process] : runs) {
        auto process_guard = process->lock.lock();
        if (process_guard.poisoned()) continue;
        if (auto stopped = stop_process(*process); !stopped) {
          log::debug(kAgentCliTarget, "could not stop agent run {}: {}", run, stopped.error());
        }
      }
    }
  }
  // The program is ending: what the runs still have to say reaches no page.
  registry.close_events();
}

}  // namespace zorvane::desktop

#include "quib_sync.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "agent/helper_paths.h"
#include "zorvane/common/atomic_write.h"
#include "zorvane/common/json_shape.h"
#include "zorvane/common/data_file.h"
#include "zorvane/common/data_folder.h"
#include "zorvane/common/log.h"
#include "zorvane/common/thread.h"
#include "zorvane/common/user_folders.h"
#include "zorvane/desktop_config/app_config.h"
#include "zorvane/shell/app.h"

namespace zorvane::desktop {
namespace {

using namespace std::chrono_literals;
using ai_tools::AiToolSpec;
using ai_tools::kAiTools;

constexpr auto kHoldOff = 300s;
constexpr auto kSkipPeriod = 300s;
constexpr auto kSyncSpacing = 10s;
constexpr auto kUninstallFresh = 600s;

// Elapsed time cut to whole seconds, as every rule here counts it.
std::chrono::seconds whole_seconds(Clock::SteadyTime from, Clock::SteadyTime to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from);
}

// The agent's and the user's small files: one strict document each. A
// byte-order mark or a repeated outer key makes the file unreadable rather
// than silently taking one of two meanings.
std::optional<ordered_json> strict_object(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (!check_json_shape(text, ai_tools::kMaxJsonDepth, DuplicateKeys::TopLevel)) return std::nullopt;
  try {
    auto value = ordered_json::parse(text);
    if (!value.is_object()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool read_bool(const ordered_json& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}

bool read_strings(const ordered_json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return false;
  out.clear();
  for (const auto& item : value) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  return true;
}

bool read_tier(const ordered_json& value, std::optional<std::int64_t>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(n);
    return true;
  }
  if (value.is_number_integer()) {
    out = value.get<std::int64_t>();
    return true;
  }
  return false;  // a fraction or an exponent, or not a number at all
}

// No fleet state or choices file comes near this.
constexpr std::size_t kMaxSmallFile = 1u << 20;

std::optional<std::string> read_small_file(const fs::path& path) {
  std::string text;
  if (ai_tools::read_regular_file(path, text) != ai_tools::FileRead::Ok) return std::nullopt;
  return text;
}

void sort_unique(std::vector<std::string>& ids) {
  std::stable_sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

bool is_off(const Choices& choices, std::string_view id) {
  return std::find(choices.off.begin(), choices.off.end(), id) != choices.off.end();
}

Status write_choices(const fs::path& folder, const Choices& choices) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("could not create {}: {}", folder.string(), ec.message());
  AtomicWriteOptions options;
  options.create_mode = 0644;
  options.keep_target_mode = false;
  options.temporary_name = [] { return std::string(kQuibChoicesFile) + ".tmp"; };
  options.taken_name = AtomicWriteOptions::TakenName::Truncate;
  if (auto written = write_file_atomically(folder / kQuibChoicesFile, choices_text(choices), options);
      !written) {
    return fail("could not write {}", written.error());
  }
  return {};
}

}  // namespace

ordered_json to_json(const FleetState& state) {
  ordered_json out = ordered_json::object();
  out["granted"] = state.granted;
  out["maxTier"] = state.maxTier ? ordered_json(*state.maxTier) : ordered_json(nullptr);
  out["wholeSite"] = state.wholeSite;
  out["machineIds"] = state.machineIds;
  out["adminUrl"] = state.adminUrl ? ordered_json(*state.adminUrl) : ordered_json(nullptr);
  return out;
}

std::optional<FleetState> fleet_state_from_json(std::string_view text) {
  auto document = strict_object(text);
  if (!document) return std::nullopt;
  FleetState state;
  bool granted = false;
  for (const auto& [key, value] : document->items()) {
    bool ok = true;
    if (key == "granted") {
      ok = read_bool(value, state.granted);
      granted = true;
    } else if (key == "maxTier") {
      ok = read_tier(value, state.maxTier);
    } else if (key == "wholeSite") {
      ok = read_bool(value, state.wholeSite);
    } else if (key == "machineIds") {
      ok = read_strings(value, state.machineIds);
    } else if (key == "adminUrl") {
      if (value.is_string()) {
        state.adminUrl = value.get<std::string>();
      } else if (value.is_null()) {
        state.adminUrl.reset();
      } else {
        ok = false;
      }
    }
    if (!ok) return std::nullopt;
  }
  if (!granted) return std::nullopt;
  return state;
}

std::optional<Choices> choices_from_json(std::string_view text) {
  auto document = strict_object(text);
  if (!document) return std::nullopt;
  Choices choices;
  if (auto off = document->find("off"); off != document->end()) {
    if (!read_strings(*off, choices.off)) return std::nullopt;
  }
  sort_unique(choices.off);
  return choices;
}

std::string choices_text(const Choices& choices) {
  ordered_json out = ordered_json::object();
  out["off"] = choices.off;
  return out.dump();
}

ordered_json to_json(const AiToolEntry& entry) {
  ordered_json out = ordered_json::object();
  out["id"] = entry.id;
  out["label"] = entry.label;
  out["found"] = entry.found;
  out["on"] = entry.on;
  out["configured"] = entry.configured;
  return out;
}

ordered_json to_json(const ToolsSyncedReport& report) {
  ordered_json failed = ordered_json::array();
  for (const auto& f : report.failed) {
    ordered_json item = ordered_json::object();
    item["label"] = f.label;
    item["action"] = f.action;
    item["error"] = f.error;
    failed.push_back(std::move(item));
  }
  ordered_json out = ordered_json::object();
  out["added"] = report.added;
  out["removed"] = report.removed;
  out["failed"] = std::move(failed);
  return out;
}

std::optional<FleetState> read_fleet_state(const fs::path& data_folder) {
  auto text = read_data_file(data_folder, "ipc/fleet/state.json", kMaxSmallFile);
  if (!text) return std::nullopt;
  return fleet_state_from_json(*text);
}

std::optional<FleetState> fleet_state_view(AiToolSyncState& state) {
  auto fleet = read_fleet_state(state.data_folder);
  if (!fleet) return std::nullopt;
  const auto now = state.clock->steady_now();
  std::lock_guard lock(state.state_lock);
  if (fleet->granted && state.hold_off) {
    if (whole_seconds(*state.hold_off, now) >= kHoldOff) {
      state.hold_off.reset();
    } else {
      fleet->granted = false;
    }
  } else {
    state.hold_off.reset();
  }
  return fleet;
}

void quib_hold_off(AiToolSyncState& state) {
  const auto now = state.clock->steady_now();
  std::lock_guard lock(state.state_lock);
  state.hold_off = now;
}

Choices read_choices(const fs::path& folder) {
  auto text = read_small_file(folder / kQuibChoicesFile);
  if (!text) return {};
  return choices_from_json(*text).value_or(Choices{});
}

AiToolEntry describe_ai_tool(const AiToolSpec& spec, const std::optional<ai_tools::ToolEnvironment>& env,
                             const Choices& choices) {
  AiToolEntry entry;
  entry.id = std::string(spec.id);
  entry.label = std::string(spec.label);
  entry.on = !is_off(choices, spec.id);
  if (env) {
    if (auto detection = ai_tools::find_tool_config(spec, *env)) {
      entry.found = true;
      entry.configured = ai_tools::mcp_entry_status(*detection);
    }
  }
  return entry;
}

std::vector<AiToolEntry> list_ai_tools(AiToolSyncState& state) {
  const auto env = ai_tools::tool_environment(state.environment);
  const Choices choices = state.app_data_folder ? read_choices(*state.app_data_folder) : Choices{};
  std::vector<AiToolEntry> out;
  for (const auto& spec : kAiTools) out.push_back(describe_ai_tool(spec, env, choices));
  return out;
}

Status set_ai_tool(AiToolSyncState& state, const SyncHost& host, std::string_view id, bool on) {
  if (!ai_tools::find_ai_tool(id)) return fail("unknown ai tool: {}", id);
  if (!state.app_data_folder) return fail("could not find this user's app data folder");
  {
    std::lock_guard lock(state.choices_lock);
    Choices choices = read_choices(*state.app_data_folder);
    std::erase(choices.off, std::string(id));
    if (!on) {
      choices.off.emplace_back(id);
      std::stable_sort(choices.off.begin(), choices.off.end());
    }
    if (auto written = write_choices(*state.app_data_folder, choices); !written) return written;
  }
  // A switch of any other tool answers without waiting for the claude
  // program, which the background thread runs when it has to.
  sync_ai_tools(state, host, true, id == kAiTools[0].id ? ClaudeStep::Here : ClaudeStep::Later);
  return {};
}

namespace {

// What every run needs before it plans: the MCP server's command and the
// user's choices, or nothing when a run must not go ahead.
struct RunInputs {
  std::vector<std::string> command;
  Choices choices;
};

std::optional<RunInputs> run_inputs(AiToolSyncState& state) {
  if (uninstall_pending(state.data_folder, *state.clock)) return std::nullopt;
  // Whether the MCP server exists is asked afresh: the agent may have been
  // installed or updated since start-up.
  auto command = agent_helper_paths(state.data_folder);
  if (!command) return std::nullopt;
  if (!read_fleet_state(state.data_folder)) return std::nullopt;
  RunInputs inputs;
  inputs.command = {(*command)[0], (*command)[1]};
  if (state.app_data_folder) inputs.choices = read_choices(*state.app_data_folder);
  return inputs;
}

bool is_claude_program(const AiToolSpec& spec) { return spec.kind == ai_tools::ConfigKind::ClaudeCli; }

enum class Action { None, Add, Remove };

Action plan(const AiToolSpec& spec, const ai_tools::ToolDetection& detection, const Choices& choices) {
  const bool configured = ai_tools::mcp_entry_status(detection);
  const bool on = !is_off(choices, spec.id);
  if (on && !configured) return Action::Add;
  if (!on && configured) return Action::Remove;
  return Action::None;
}

void carry_out(AiToolSyncState& state, const AiToolSpec& spec, const ai_tools::ToolDetection& detection,
               Action action, const RunInputs& inputs, ToolsSyncedReport& report,
               std::vector<SyncFailure>& failures) {
  if (action == Action::Add) {
    if (auto done = ai_tools::install_mcp_entry(detection, inputs.command[0], inputs.command[1], state.claude)) {
      report.added.emplace_back(spec.label);
    } else {
      failures.push_back({std::string(spec.label), "add", done.error()});
    }
  } else if (action == Action::Remove) {
    if (auto done = ai_tools::remove_mcp_entry(detection, state.claude)) {
      report.removed.emplace_back(spec.label);
    } else {
      failures.push_back({std::string(spec.label), "remove", done.error()});
    }
  }
}

// The failures of one part of a run (the claude program's, or every other
// tool's) that are news; the remembered ones of that part become the run's.
std::vector<SyncFailure> record_failures(AiToolSyncState& state, std::vector<SyncFailure> failures,
                                         bool claude_part) {
  const std::string claude_label(kAiTools[0].label);
  std::vector<SyncFailure> news;
  for (const auto& f : failures) {
    if (std::find(state.failures.begin(), state.failures.end(), f) == state.failures.end()) news.push_back(f);
  }
  std::erase_if(state.failures, [&](const SyncFailure& f) { return (f.label == claude_label) == claude_part; });
  state.failures.insert(state.failures.end(), failures.begin(), failures.end());
  return news;
}

void send_report(const SyncHost& host, const ToolsSyncedReport& report) {
  if (report.added.empty() && report.removed.empty() && report.failed.empty()) return;
  if (auto sent = host.emit(kToolsSyncedEvent, to_json(report)); !sent) {
    log::warn(kQuibSyncTarget, "could not emit a tools-synced event: {}", sent.error());
  }
}

}  // namespace

void sync_ai_tools(AiToolSyncState& state, const SyncHost& host, bool forced, ClaudeStep claude) {
  bool claude_needed = false;
  {
    std::lock_guard run(state.run_lock);
    auto inputs = run_inputs(state);
    if (!inputs) return;
    if (!forced) {
      std::lock_guard lock(state.state_lock);
      if (state.previous_choices && *state.previous_choices == inputs->choices.off &&
          whole_seconds(state.last_sync, state.clock->steady_now()) < kSkipPeriod) {
        return;
      }
    }
    const auto env = ai_tools::tool_environment(state.environment);
    if (!env) return;

    ToolsSyncedReport report;
    std::vector<SyncFailure> failures;
    for (const auto& spec : kAiTools) {
      auto detection = ai_tools::find_tool_config(spec, *env);
      if (!detection) continue;
      const Action action = plan(spec, *detection, inputs->choices);
      // The claude program may take its whole deadline; it runs in a step
      // of its own so that no other tool's edit waits for it.
      if (is_claude_program(spec)) {
        claude_needed = action != Action::None;
        continue;
      }
      carry_out(state, spec, *detection, action, *inputs, report, failures);
    }
    {
      std::lock_guard lock(state.state_lock);
      state.previous_choices = inputs->choices.off;
      state.last_sync = state.clock->steady_now();
      report.failed = record_failures(state, std::move(failures), false);
    }
    send_report(host, report);
  }
  if (!claude_needed) return;
  if (claude == ClaudeStep::Later) {
    {
      std::lock_guard lock(state.state_lock);
      state.claude_due = true;
    }
    if (state.wake_fd) {
      const std::uint64_t one = 1;
      (void)!::write(state.wake_fd.get(), &one, sizeof one);
    }
    return;
  }
  sync_claude_program(state, host);
}

void sync_claude_program(AiToolSyncState& state, const SyncHost& host) {
  std::lock_guard claude(state.claude_lock);
  {
    std::lock_guard lock(state.state_lock);
    state.claude_due = false;
  }
  auto inputs = run_inputs(state);
  if (!inputs) return;
  const auto env = ai_tools::tool_environment(state.environment);
  if (!env) return;
  const AiToolSpec& spec = kAiTools[0];
  auto detection = ai_tools::find_tool_config(spec, *env);
  if (!detection) return;
  ToolsSyncedReport report;
  std::vector<SyncFailure> failures;
  carry_out(state, spec, *detection, plan(spec, *detection, inputs->choices), *inputs, report, failures);
  {
    std::lock_guard lock(state.state_lock);
    report.failed = record_failures(state, std::move(failures), true);
  }
  send_report(host, report);
}

bool uninstall_pending(const fs::path& data_folder, const Clock& clock) {
  auto marker = stat_data_file(data_folder, "ipc/fleet/uninstalling");
  if (!marker) return false;
  const auto age = clock.now() - marker->modified;
  if (age < Clock::SystemTime::duration::zero()) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(age) < kUninstallFresh;
}

void remove_from_all_tools(AiToolSyncState& state, const SyncHost& host) {
  {
    std::lock_guard run(state.run_lock);
    std::lock_guard claude(state.claude_lock);
    if (const auto env = ai_tools::tool_environment(state.environment)) {
      for (const auto& spec : kAiTools) {
        auto detection = ai_tools::find_tool_config(spec, *env);
        if (!detection) continue;
        if (auto removed = ai_tools::remove_mcp_entry(*detection, state.claude); !removed) {
          log::warn(kQuibSyncTarget, "could not remove quib from {}: {}", spec.label, removed.error());
        }
      }
    }
  }
  log::info(kQuibSyncTarget, "zorvane is being uninstalled: took quib out of the ai tools it could, quitting");
  host.exit(0);
}

// Tells when the uninstall marker may have appeared, and when what a sync
// reads may have changed (the agent's MCP script, the fleet state, the
// user's choices): a watch on their folders and on the folders above them
// that could be made or replaced. Only a wake up; whether the marker counts,
// and whether a sync has something to do, is asked by the pass.
class MarkerWatch {
 public:
  MarkerWatch(fs::path data_folder, std::optional<fs::path> app_folder)
      : folder_(std::move(data_folder)),
        app_folder_(std::move(app_folder)),
        fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

  int fd() const { return fd_.get(); }

  // Watches the folders that exist now (a folder watched already keeps its
  // watch; one removed has lost it) and forgets what came before, save that
  // it concerned the sync's inputs; false when the data folder cannot be
  // watched at all. `inputs_watched` tells whether a change of the user's
  // choices would be seen.
  bool arm(bool& inputs_watched) {
    if (!fd_) return false;
    constexpr std::uint32_t kEntries = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF |
                                       IN_MOVE_SELF | IN_ONLYDIR;
    constexpr std::uint32_t kFiles = kEntries | IN_ATTRIB | IN_CLOSE_WRITE;
    // Each chain from the top: a folder missing ends its chain, the one
    // above it sees it made.
    const std::vector<std::pair<fs::path, std::uint32_t>> data_chain = {
        {folder_, kEntries}, {folder_ / "ipc", kEntries}, {folder_ / "ipc" / "fleet", kFiles}};
    const std::vector<std::pair<fs::path, std::uint32_t>> agent_chain = {{folder_ / "agent", kEntries},
                                                                         {folder_ / "agent" / "src", kFiles}};
    if (watch_chain(data_chain) == 0) return false;
    watch_chain(agent_chain);
    inputs_watched = true;
    if (app_folder_) {
      inputs_watched = watch_chain({{app_folder_->parent_path(), kEntries}, {*app_folder_, kFiles}}) > 0;
    }
    bool inputs = false;
    (void)concerns_marker(inputs);
    inputs_changed_ = inputs_changed_ || inputs;
    return true;
  }

  // Reads what came; true when any of it can concern the marker. `inputs`
  // is set when any of it can concern what a sync reads.
  bool concerns_marker(bool& inputs) {
    alignas(inotify_event) char buffer[4096];
    bool concerns = false;
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
      if (got <= 0) return concerns;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string_view name = event->len ? std::string_view(event->name) : std::string_view();
        const bool lost = event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW);
        const bool above = name == "ipc" || name == "fleet";
        concerns = concerns || lost || above || name == "uninstalling";
        inputs = inputs || lost || above || name == "agent" || name == "src" || name == "fleet_mcp.py" ||
                 name == "state.json" || name == kQuibChoicesFile ||
                 (app_folder_ && name == app_folder_->filename().string());
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  // Whether what a sync reads may have changed since take_inputs_changed().
  bool take_inputs_changed() { return std::exchange(inputs_changed_, false); }
  void note_inputs_changed() { inputs_changed_ = true; }

 private:
  // How many folders of the chain are watched, from the top.
  int watch_chain(const std::vector<std::pair<fs::path, std::uint32_t>>& chain) {
    int watched = 0;
    for (const auto& [path, mask] : chain) {
      if (::inotify_add_watch(fd_.get(), path.c_str(), mask) < 0) break;
      ++watched;
    }
    return watched;
  }

  fs::path folder_;
  std::optional<fs::path> app_folder_;
  UniqueFd fd_;
  bool inputs_changed_ = false;
};

QuibSyncLoop::QuibSyncLoop() = default;
QuibSyncLoop::~QuibSyncLoop() = default;

bool QuibSyncLoop::pass(AiToolSyncState* state, const SyncHost& host) {
  if (!state) return true;
  if (!swept_) {
    // Copies of a tool's file that a killed run of this program left
    // beside it hold the user's whole configuration: gone at the next start.
    if (const auto env = ai_tools::tool_environment(state->environment)) {
      for (const auto& spec : kAiTools) {
        if (is_claude_program(spec)) continue;
        for (const auto& file : ai_tools::config_candidates(spec, *env)) ai_tools::sweep_left_temporaries(file);
      }
    }
    swept_ = true;
  }
  if (uninstall_pending(state->data_folder, *state->clock)) {
    remove_from_all_tools(*state, host);
    return false;
  }
  if (!watch_) {
    // Watching before the first sync reads anything: a change made while it
    // runs, or before the first wait, is then seen by that wait instead of
    // going unnoticed until the skip period ends.
    watch_ = std::make_unique<MarkerWatch>(state->data_folder, state->app_data_folder);
    bool inputs_watched = false;
    (void)watch_->arm(inputs_watched);
  }
  const auto now = state->clock->steady_now();
  if (!previous_return_ || whole_seconds(*previous_return_, now) >= kSyncSpacing) {
    sync_ai_tools(*state, host, false);
    previous_return_ = state->clock->steady_now();
  }
  bool claude_due = false;
  {
    std::lock_guard lock(state->state_lock);
    claude_due = state->claude_due;
  }
  if (claude_due) sync_claude_program(*state, host);
  return true;
}

void QuibSyncLoop::wait(AiToolSyncState& state) {
  {
    std::lock_guard lock(state.state_lock);
    if (state.claude_due) return;
  }
  if (!watch_) watch_ = std::make_unique<MarkerWatch>(state.data_folder, state.app_data_folder);
  // Armed again before the marker is asked about, so that one made in between is
  // seen either way (what came before is taken as read: the pass has just
  // looked). A marker that is there but does not count (too old, or
  // from the future) may start to count as the clock goes on: it is asked
  // about every second.
  bool inputs_watched = false;
  if (!previous_return_ || !state.wake_fd || !watch_->arm(inputs_watched) ||
      stat_data_file(state.data_folder, "ipc/fleet/uninstalling")) {
    state.clock->sleep_for(std::chrono::seconds(1));
    return;
  }
  // A sync that is not forced does nothing new while its inputs stay as
  // they were and its last run is younger than the skip period: until one
  // of them changes, the next is due when that period ends.
  if (!inputs_watched) watch_->note_inputs_changed();
  bool changed = watch_->take_inputs_changed();
  auto due = *previous_return_ + kSyncSpacing;
  auto settled = [&] {
    std::lock_guard lock(state.state_lock);
    return state.previous_choices ? std::max(due, state.last_sync + kSkipPeriod) : due + kSkipPeriod;
  };
  auto until = changed ? due : settled();
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - state.clock->steady_now());
    if (left.count() <= 0) break;
    pollfd fds[] = {{watch_->fd(), POLLIN, 0}, {state.wake_fd.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) {
      state.clock->sleep_for(std::chrono::seconds(1));
      break;
    }
    if (fds[1].revents) {
      std::uint64_t count = 0;
      (void)!::read(state.wake_fd.get(), &count, sizeof count);
      break;
    }
    if (fds[0].revents) {
      bool inputs = false;
      if (watch_->concerns_marker(inputs)) {
        if (inputs) watch_->note_inputs_changed();
        return;
      }
      if (inputs && !changed) {
        changed = true;
        until = due;
      }
    }
  }
  // A change seen while waiting is acted on by this pass; one still to
  // come is seen by the next wait.
}

UniqueFd new_wake_fd() { return UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)); }

void run_quib_sync_loop(AiToolSyncState& state, const SyncHost& host, const std::function<bool()>& gone) {
  QuibSyncLoop loop;
  while (!gone() && loop.pass(&state, host)) loop.wait(state);
}

SyncHost sync_host_of(shell::App& app) {
  return SyncHost{
      [&app](std::string_view event, const ordered_json& payload) { return app.emit(event, payload); },
      [&app](int code) { app.exit(code); }};
}

void detach_ai_tool_sync(AiToolSyncState& state) {
  std::lock_guard lock(state.app_mutex);
  state.app_gone = true;
}

void start_ai_tool_sync(shell::App& app) {
  auto state = std::make_shared<AiToolSyncState>();
  if (auto folder = user_config_folder(config::kAppIdentifier)) {
    state->app_data_folder = *folder;
  } else {
    log::warn(kQuibSyncTarget, "no app data folder for the quib tool choices: {}", folder.error());
  }
  state->data_folder = data_root();
  app.manage_shared<AiToolSyncState>(state);

  // Each use of the application is checked against the program's end under
  // the state's own lock, so none can overlap the teardown.
  const SyncHost host{
      [&app, state](std::string_view event, const ordered_json& payload) -> Status {
        std::lock_guard lock(state->app_mutex);
        if (state->app_gone) return fail("the program is ending");
        return app.emit(event, payload);
      },
      [&app, state](int code) {
        std::lock_guard lock(state->app_mutex);
        if (!state->app_gone) app.exit(code);
      }};
  auto gone = [state] {
    std::lock_guard lock(state->app_mutex);
    return state->app_gone;
  };
  auto thread = spawn_thread("quib-sync", [state, host, gone] { run_quib_sync_loop(*state, host, gone); });
  if (!thread) {
    log::warn(kQuibSyncTarget, "could not start the quib tool sync: {}", thread.error());
    return;
  }
  thread->detach();
}

}  // namespace zorvane::desktop

#pragma once
// Keeps the program's MCP entry in every detected AI tool in line with the
// user's choices, in the background and on request; reads the fleet state
// that the agent writes; takes the entries out again when the product is
// being uninstalled.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai_tools.h"
#include "zorvane/common/beneath.h"
#include "zorvane/common/clock.h"
#include "zorvane/common/result.h"

namespace zorvane::shell {
class App;
}

namespace zorvane::desktop {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

inline constexpr std::string_view kQuibSyncTarget = "zorvane_desktop_lib::quib_sync";
inline constexpr std::string_view kToolsSyncedEvent = "quib://tools-synced";
inline constexpr std::string_view kQuibChoicesFile = "quib_tools.json";

struct FleetState {
  bool granted = false;
  std::optional<std::int64_t> maxTier;
  bool wholeSite = false;
  std::vector<std::string> machineIds;
  std::optional<std::string> adminUrl;
};
ordered_json to_json(const FleetState& state);
// Strict: a byte-order mark, text after the object, a repeated key, a value
// of the wrong type (null included) or a missing `granted` read as nothing.
std::optional<FleetState> fleet_state_from_json(std::string_view text);

struct Choices {
  std::vector<std::string> off;  // sorted, no repeats once read
};
std::optional<Choices> choices_from_json(std::string_view text);
std::string choices_text(const Choices& choices);

struct AiToolEntry {
  std::string id;
  std::string label;
  bool found = false;
  bool on = true;
  bool configured = false;
};
ordered_json to_json(const AiToolEntry& entry);

struct SyncFailure {
  std::string label;
  std::string action;  // "add" or "remove"
  std::string error;
  bool operator==(const SyncFailure&) const = default;
};

struct ToolsSyncedReport {
  std::vector<std::string> added;
  std::vector<std::string> removed;
  std::vector<SyncFailure> failed;
};
ordered_json to_json(const ToolsSyncedReport& report);

// What a sync needs of the application: its events and its end.
struct SyncHost {
  std::function<Status(std::string_view event, const ordered_json& payload)> emit;
  std::function<void(int code)> exit;
};

UniqueFd new_wake_fd();

struct AiToolSyncState {
  fs::path data_folder;
  std::optional<fs::path> app_data_folder;
  std::shared_ptr<Clock> clock = system_clock();
  // How the tools are found and the claude program run; tests point these
  // at a home of their own and the clock above.
  ai_tools::EnvLookup environment = [](const char* name) { return std::getenv(name); };
  ai_tools::ClaudeRunOptions claude;

  // Guards the four values below, for a few steps at a time.
  std::mutex state_lock;
  std::vector<SyncFailure> failures;
  std::optional<std::vector<std::string>> previous_choices;
  Clock::SteadyTime last_sync{};
  std::optional<Clock::SteadyTime> hold_off;

  // The claude program's edit is due and left to the background thread.
  bool claude_due = false;
  // Readable when something is due for the background thread (-1 where
  // the system gives none: the thread then looks every second).
  UniqueFd wake_fd = new_wake_fd();

  // Held through each sync run and the uninstall clean-up: only one of them
  // edits the tools' files at a time. The claude program, which may take
  // its whole deadline, is run under a lock of its own, so that a run of
  // every other tool never waits for it, and never twice at once. Order:
  // the run lock before the claude lock.
  std::mutex run_lock;
  std::mutex claude_lock;
  // Held around each read, change and rewrite of the choices file, so that
  // two quick switches cannot lose one another.
  std::mutex choices_lock;

  // The background thread outlives the application object: once the program
  // is ending, it must no longer reach it.
  std::mutex app_mutex;
  bool app_gone = false;
};

std::optional<FleetState> read_fleet_state(const fs::path& data_folder);
std::optional<FleetState> fleet_state_view(AiToolSyncState& state);
void quib_hold_off(AiToolSyncState& state);
Choices read_choices(const fs::path& folder);

AiToolEntry describe_ai_tool(const ai_tools::AiToolSpec& spec, const std::optional<ai_tools::ToolEnvironment>& env,
                             const Choices& choices);
std::vector<AiToolEntry> list_ai_tools(AiToolSyncState& state);

Status set_ai_tool(AiToolSyncState& state, const SyncHost& host, std::string_view id, bool on);
// Where a run edits claude code, through its program: in the caller's
// thread after the other tools, or later, in the background thread.
enum class ClaudeStep { Here, Later };
void sync_ai_tools(AiToolSyncState& state, const SyncHost& host, bool forced, ClaudeStep claude = ClaudeStep::Here);
// The claude program's part of a run on its own, under its own lock.
void sync_claude_program(AiToolSyncState& state, const SyncHost& host);
bool uninstall_pending(const fs::path& data_folder, const Clock& clock);
void remove_from_all_tools(AiToolSyncState& state, const SyncHost& host);

// One pass of the thread "quib-sync"; false once the uninstall clean-up has
// run and the loop is over.
class MarkerWatch;
class QuibSyncLoop {
 public:
  QuibSyncLoop();
  ~QuibSyncLoop();
  bool pass(AiToolSyncState* state, const SyncHost& host);
  // Until the next pass is due: the next sync, a claude edit left to this
  // thread, or the uninstall marker showing up. Where the marker cannot be
  // watched, or one that does not count yet is there, a second at most.
  void wait(AiToolSyncState& state);

 private:
  std::optional<Clock::SteadyTime> previous_return_;
  bool swept_ = false;
  std::unique_ptr<MarkerWatch> watch_;
};

// The body of the thread "quib-sync": passes until the uninstall clean-up
// has run or `gone` answers true, asked between passes.
void run_quib_sync_loop(AiToolSyncState& state, const SyncHost& host, const std::function<bool()>& gone);

// Registers the state and starts the thread; failures are logged.
void start_ai_tool_sync(shell::App& app);
// For a command's task, which runs while the application lives.
SyncHost sync_host_of(shell::App& app);
// Called by the exit steps: the thread stops reaching the application.
void detach_ai_tool_sync(AiToolSyncState& state);

}  // namespace zorvane::desktop

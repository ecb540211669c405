/*
 * Checks how the fleet state and the choices are read, what a sync run edits and reports, and how
 * the background loop paces itself, waits and ends. The two readers are driven by tables of texts.
 * The other tests share a fixture that builds a data folder and a home on disk, runs the real
 * functions on them, and compares the payloads handed to the host with the files left behind. Time
 * there comes from a clock moved by hand, so that a limit can be tested one millisecond to either
 * side; tests with threads measure their own deadlines in real time.
 */
#include "quib_sync.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <iterator>
#include <sstream>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "zorvane/testing/files.h"

namespace zorvane::desktop {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Creates the missing parent folders first, so a test can name a deep path at once. Plain
// write_file is used where the folder is already there.
void make_file(const fs::path& path, std::string_view text = "") {
  fs::create_directories(path.parent_path());
  write_file(path, text);
}

// One text and the state it must give, written as the JSON that to_json makes of it. Comparing
// that text checks all five fields in one step, defaults included.
struct FleetCase {
  const char* label;
  const char* text;
  const char* answer;  // nullptr: unreadable
};

class FleetReading : public ::testing::TestWithParam<FleetCase> {};

TEST_P(FleetReading, IsStrict) {
  auto got = fleet_state_from_json(GetParam().text);
  if (!GetParam().answer) {
    // The streamed part is evaluated only when the expectation fails, that is when `got` holds a
    // value, so an empty optional is never dereferenced here.
    EXPECT_FALSE(got) << to_json(*got).dump();
  } else {
    ASSERT_TRUE(got);
    EXPECT_EQ(to_json(*got).dump(), GetParam().answer);
  }
}

// The labels become test names, so they must be unique and made of letters, digits and
// underscores. The output order is fixed whatever the order of the input, as "full" shows. A
// repeated key is refused at the top level but let through inside an unknown value. maxTier must
// be written as a whole number: 2.0 and 1e1 are refused, and 9223372036854775807 is the last value
// that fits 64 signed bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, FleetReading,
    ::testing::Values(
        FleetCase{"granted_only", R"({"granted": true})",
                  R"({"granted":true,"maxTier":null,"wholeSite":false,"machineIds":[],"adminUrl":null})"},
        FleetCase{"full", R"({"adminUrl": "https://a/x", "machineIds": ["m1"], "wholeSite": true, "maxTier": 3,
                  "granted": false})",
                  R"({"granted":false,"maxTier":3,"wholeSite":true,"machineIds":["m1"],"adminUrl":"https://a/x"})"},
        FleetCase{"negative_tier_and_nested_extra", R"({"granted": false, "maxTier": -1, "x": {"y": {"y": 1, "y": 2}}})",
                  R"({"granted":false,"maxTier":-1,"wholeSite":false,"machineIds":[],"adminUrl":null})"},
        FleetCase{"largest_tier", R"({"granted": true, "maxTier": 9223372036854775807})",
                  R"({"granted":true,"maxTier":9223372036854775807,"wholeSite":false,"machineIds":[],"adminUrl":null})"},
        FleetCase{"empty_object", "{}", nullptr}, FleetCase{"granted_null", R"({"granted": null})", nullptr},
        FleetCase{"granted_text", R"({"granted": "true"})", nullptr},
        FleetCase{"granted_twice", R"({"granted": true, "granted": true})", nullptr},
        FleetCase{"tier_with_fraction", R"({"granted": true, "maxTier": 2.0})", nullptr},
        FleetCase{"tier_with_exponent", R"({"granted": true, "maxTier": 1e1})", nullptr},
        FleetCase{"tier_too_large", R"({"granted": true, "maxTier": 9223372036854775808})", nullptr},
        FleetCase{"tier_as_text", R"({"granted": true, "maxTier": "2"})", nullptr},
        FleetCase{"machine_ids_null", R"({"granted": true, "machineIds": null})", nullptr},
        FleetCase{"machine_ids_numbers", R"({"granted": true, "machineIds": [1]})", nullptr},
        FleetCase{"whole_site_null", R"({"granted": true, "wholeSite": null})", nullptr},
        FleetCase{"text_after", R"({"granted": true} x)", nullptr},
        FleetCase{"byte_order_mark", "\xEF\xBB\xBF{\"granted\": true}", nullptr},
        FleetCase{"array", R"([{"granted": true}])", nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

// Unlike a fleet case there is no unreadable answer: read_choices returns a value for every text,
// and an empty `off` stands for both "nothing switched off" and "could not be read".
struct ChoicesCase {
  const char* label;
  const char* text;
  std::vector<std::string> off;
};

class ChoicesReading : public ::testing::TestWithParam<ChoicesCase> {};

TEST_P(ChoicesReading, SortsAndFallsBackToNothingOff) {
  TempDir dir;
  write_file(dir.path() / "quib_tools.json", GetParam().text);
  EXPECT_EQ(read_choices(dir.path()).off, GetParam().off);
}

// One bad part discards the whole file: with `off` given twice neither list is used, so every tool
// counts as on. Ids are kept as written, known or not, and "Cursor" is not turned into "cursor".
INSTANTIATE_TEST_SUITE_P(
    Cases, ChoicesReading,
    ::testing::Values(ChoicesCase{"sorted_without_repeats", R"({"off": ["vscode", "codex", "vscode"]})",
                                  {"codex", "vscode"}},
                      ChoicesCase{"extra_key", R"({"x": {"off": 1}, "off": ["b", "a", "a"]})", {"a", "b"}},
                      ChoicesCase{"empty", "{}", {}}, ChoicesCase{"off_null", R"({"off": null})", {}},
                      ChoicesCase{"off_number", R"({"off": [1]})", {}},
                      ChoicesCase{"off_twice", R"({"off": ["a"], "off": ["b"]})", {}},
                      ChoicesCase{"not_json", "off=a", {}},
                      ChoicesCase{"capital_kept", R"({"off": ["Cursor"]})", {"Cursor"}}),
    [](const auto& info) { return std::string(info.param.label); });

// A data folder with the agent's MCP script and fleet state, a home with
// cursor and gemini installed, and a clock that moves only when told.
class Sync : public ::testing::Test {
 protected:
  TempDir dir;
  std::map<std::string, std::string> env;
  // Starts at the real time and then stands still. Differences between two readings are therefore
  // exactly what the test advanced, however slow the machine is.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(std::chrono::system_clock::now());
  AiToolSyncState state;
  std::vector<ordered_json> events;
  // Stays -1 until the host's exit is called, which keeps "not called" apart from the code 0 that
  // the clean-up passes.
  int exit_code = -1;
  // Keeps the payload and drops the event's name. There is no lock around `events`, so a test in
  // which several threads may emit has to bring a host of its own or make sure that no run gets as
  // far as an event.
  SyncHost host{[this](std::string_view, const ordered_json& payload) -> Status {
                  events.push_back(payload);
                  return {};
                },
                [this](int code) { exit_code = code; }};

  fs::path data() const { return dir.path() / "data"; }
  fs::path home() const { return dir.path() / "home"; }
  fs::path cursor_file() const { return home() / ".cursor" / "mcp.json"; }
  fs::path gemini_file() const { return home() / ".gemini" / "settings.json"; }

  void SetUp() override {
    // The script only has to exist for a sync to go ahead; its content is not looked at, so an
    // empty file will do.
    make_file(data() / "agent" / "src" / "fleet_mcp.py");
    make_file(data() / "ipc" / "fleet" / "state.json", R"({"granted": false})");
    fs::create_directories(home() / ".cursor");
    fs::create_directories(home() / ".gemini");
    // HOME is the only variable set. Without a PATH claude code is not found, so runs here deal
    // with cursor and gemini alone; the test of the hung program adds a PATH to bring it in.
    env["HOME"] = home().string();
    state.data_folder = data();
    state.app_data_folder = dir.path() / "app";
    fs::create_directories(*state.app_data_folder);
    state.clock = clock;
    // The pointer handed out belongs to the string inside `env` and is good only until that entry
    // is changed or erased, so `env` must not be altered while a sync is running.
    state.environment = [this](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    };
  }

  // Gives an empty text when there was no event, so that a missing event shows up as a failed
  // comparison instead of a read from an empty vector.
  std::string last_event() const { return events.empty() ? "" : events.back().dump(); }

  // Dates the marker by the fixture's clock, not by the system's. A negative age puts it in the
  // future. Any part finer than a microsecond is cut off, which can only make the marker a trifle
  // older: an age of 600'000 ms never comes out below 600 s.
  void set_marker_age(std::chrono::milliseconds age) {
    const fs::path marker = data() / "ipc" / "fleet" / "uninstalling";
    make_file(marker);
    const auto when = clock->now() - age;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    struct timeval times[2] = {{us / 1'000'000, us % 1'000'000}, {us / 1'000'000, us % 1'000'000}};
    ASSERT_EQ(::utimes(marker.c_str(), times), 0);
  }
};

TEST_F(Sync, NothingHappensWithoutAFleetStateOrTheScript) {
  fs::remove(data() / "ipc" / "fleet" / "state.json");
  sync_ai_tools(state, host, true);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(fs::exists(cursor_file()));

  // The state is put back so that the script is the only thing absent in the second half;
  // otherwise the first condition would stop the run and hide the second.
  make_file(data() / "ipc" / "fleet" / "state.json", R"({"granted": false})");
  fs::remove(data() / "agent" / "src" / "fleet_mcp.py");
  sync_ai_tools(state, host, true);
  EXPECT_TRUE(events.empty());
  // If the stopped run had noted the choices, the next unforced run could take them for already
  // applied and skip its work for 300 s.
  EXPECT_FALSE(state.previous_choices) << "a stopped run leaves the state alone";
}

TEST_F(Sync, AddsWhatIsOnAndRemovesWhatIsSwitchedOff) {
  sync_ai_tools(state, host, false);
  EXPECT_EQ(last_event(), R"({"added":["cursor","gemini cli"],"removed":[],"failed":[]})")
      << "a fleet state with granted false does not stop the sync";
  ASSERT_TRUE(set_ai_tool(state, host, "cursor", false));
  EXPECT_EQ(last_event(), R"({"added":[],"removed":["cursor"],"failed":[]})");
  EXPECT_EQ(read_file(*state.app_data_folder / "quib_tools.json"), R"({"off":["cursor"]})");
  events.clear();
  // Forced, so the run cannot be skipped for being too early: the silence shows that cursor stays
  // out and gemini is left as it is.
  sync_ai_tools(state, host, true);
  EXPECT_TRUE(events.empty()) << "nothing to do, nothing new: no event";
}

TEST_F(Sync, AnUnforcedRunSkipsUnchangedChoicesForThreeHundredSeconds) {
  // Goes ahead although it is not forced, because no earlier choices are recorded yet. It also
  // starts the 300 s that the following steps measure.
  sync_ai_tools(state, host, false);
  // Deleting the file is the probe: a run that really goes ahead puts the entry back and sends an
  // event, while a skipped one leaves no trace.
  fs::remove(cursor_file());
  events.clear();
  clock->advance(299'999ms);
  sync_ai_tools(state, host, false);
  EXPECT_TRUE(events.empty()) << "299.999 s is 299 whole seconds";
  clock->advance(1ms);
  sync_ai_tools(state, host, false);
  EXPECT_EQ(last_event(), R"({"added":["cursor"],"removed":[],"failed":[]})");

  // Changed choices go ahead at once.
  write_file(*state.app_data_folder / "quib_tools.json", R"({"off": ["gemini"]})");
  // The clock has not moved since the last run, so only the changed choices can have let this one
  // through.
  sync_ai_tools(state, host, false);
  EXPECT_EQ(last_event(), R"({"added":[],"removed":["gemini cli"],"failed":[]})");
}

TEST_F(Sync, AFailureIsReportedOnceUntilARunGoesWithoutIt) {
  // An entry named quib that runs something else belongs to the user. The sync must leave it there
  // and report a failure rather than overwrite it.
  write_file(gemini_file(), R"({"mcpServers": {"quib": {"command": "npx"}}})");
  const std::string failed =
      R"({"added":[],"removed":[],"failed":[{"label":"gemini cli","action":"add","error":"a different quib is configured in gemini cli"}]})";
  sync_ai_tools(state, host, true);
  // Only the count is checked, since this first run also adds cursor and its payload therefore
  // differs from `failed`, whose added list is empty.
  EXPECT_EQ(events.size(), 1u);
  events.clear();
  sync_ai_tools(state, host, true);
  EXPECT_TRUE(events.empty()) << "the same failure again is not news";
  // Removing the foreign entry lets one run pass without the failure, which clears it from the
  // remembered ones. The same failure then counts as new further down.
  write_file(gemini_file(), "{}");
  sync_ai_tools(state, host, true);
  EXPECT_EQ(last_event(), R"({"added":["gemini cli"],"removed":[],"failed":[]})");
  write_file(gemini_file(), R"({"mcpServers": {"quib": {"command": "npx"}}})");
  sync_ai_tools(state, host, true);
  EXPECT_EQ(last_event(), failed) << "its return is reported again";
}

TEST_F(Sync, ChoicesAreWrittenSortedAndUnknownIdsRefused) {
  // Neither vscode nor codex is installed in this home. A choice is stored all the same, so it is
  // already in place if the tool turns up later.
  ASSERT_TRUE(set_ai_tool(state, host, "vscode", false));
  ASSERT_TRUE(set_ai_tool(state, host, "codex", false));
  EXPECT_EQ(read_file(*state.app_data_folder / "quib_tools.json"), R"({"off":["codex","vscode"]})");
  ASSERT_TRUE(set_ai_tool(state, host, "codex", true));
  EXPECT_EQ(read_file(*state.app_data_folder / "quib_tools.json"), R"({"off":["vscode"]})");

  // An id must match exactly: neither capitals nor a trailing space are forgiven. The refusal
  // comes before the file is touched, as the unchanged text after the loop shows.
  for (const char* id : {"Cursor", "cursor ", ""}) {
    auto refused = set_ai_tool(state, host, id, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), fmt::format("unknown ai tool: {}", id));
  }
  EXPECT_EQ(read_file(*state.app_data_folder / "quib_tools.json"), R"({"off":["vscode"]})");

  // The id used next is a known one, so the error can only come from the absent folder.
  state.app_data_folder.reset();
  EXPECT_EQ(set_ai_tool(state, host, "cursor", false).error(), "could not find this user's app data folder");
}

TEST_F(Sync, QuickSwitchesFromSeveralCallersAreAllKept) {
  // Without the script no run gets as far as an event, which also keeps these threads away from
  // the unlocked `events`.
  fs::remove(data() / "agent" / "src" / "fleet_mcp.py");  // the choices alone
  const std::vector<std::string> ids{"cursor", "vscode", "codex", "gemini", "windsurf", "claude-code"};
  std::vector<std::thread> callers;
  for (const auto& id : ids) {
    callers.emplace_back([&, id] {
      // Starts with off at i = 0 and ends with on at i = 19, so the switch after the loop is a
      // real change. Each id must end up in the file; if two callers read the same old text, the
      // later write would drop the other's id and the final list would be short.
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(set_ai_tool(state, host, id, i % 2 == 1));
      ASSERT_TRUE(set_ai_tool(state, host, id, false));
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(read_choices(*state.app_data_folder).off,
            (std::vector<std::string>{"claude-code", "codex", "cursor", "gemini", "vscode", "windsurf"}));
}

TEST_F(Sync, TheHoldOffHidesAGrantForThreeHundredSeconds) {
  write_file(data() / "ipc" / "fleet" / "state.json", R"({"granted": true})");
  quib_hold_off(state);
  clock->advance(299'999ms);
  EXPECT_FALSE(fleet_state_view(state)->granted);
  clock->advance(1ms);
  // At 300 s exactly the grant shows again, and the read that finds the time over also clears the
  // hold-off.
  EXPECT_TRUE(fleet_state_view(state)->granted);
  EXPECT_FALSE(state.hold_off);

  quib_hold_off(state);
  write_file(data() / "ipc" / "fleet" / "state.json", R"({"granted": false})");
  EXPECT_FALSE(fleet_state_view(state)->granted);
  write_file(data() / "ipc" / "fleet" / "state.json", R"({"granted": true})");
  // The clock has not moved since the second hold-off began, so it cannot have run out; the read
  // of granted false just before is what ended it.
  EXPECT_TRUE(fleet_state_view(state)->granted) << "a read of granted false ended the hold-off";

  fs::remove(data() / "ipc" / "fleet" / "state.json");
  quib_hold_off(state);
  EXPECT_FALSE(fleet_state_view(state));
  EXPECT_TRUE(state.hold_off) << "an unreadable file leaves the hold-off alone";
}

TEST_F(Sync, AHostileFleetStateReadsAsNone) {
  const fs::path state_file = data() / "ipc" / "fleet" / "state.json";
  const fs::path outside = dir.path() / "outside";
  make_file(outside / "state.json", R"({"granted": true})");
  fs::remove(state_file);
  // Removing a folder this way works only when it is empty, hence the state file goes first. The
  // later removal of the same path takes away the link itself and leaves its target alone.
  fs::remove(state_file.parent_path());
  fs::create_directory_symlink(outside, state_file.parent_path());
  EXPECT_FALSE(read_fleet_state(data())) << "a link out of the data folder";
  fs::remove(state_file.parent_path());
  fs::create_directories(state_file.parent_path());
  // Nobody opens the other end, so a plain blocking open for reading would hang here. The reader
  // has to turn the pipe down without waiting for a writer.
  ASSERT_EQ(::mkfifo(state_file.c_str(), 0600), 0);
  EXPECT_FALSE(read_fleet_state(data())) << "a pipe answers at once";
}

TEST_F(Sync, TheUninstallMarkerCountsForSixHundredSeconds) {
  EXPECT_FALSE(uninstall_pending(data(), *clock));
  // The limit is exclusive: 599.999 s still counts and 600 s does not. An old marker left behind
  // by an uninstall that was never finished thus stops blocking the sync.
  set_marker_age(599'999ms);
  EXPECT_TRUE(uninstall_pending(data(), *clock));
  set_marker_age(600'000ms);
  EXPECT_FALSE(uninstall_pending(data(), *clock));
  set_marker_age(-5'000ms);
  EXPECT_FALSE(uninstall_pending(data(), *clock)) << "a marker from the future";

  set_marker_age(1'000ms);
  sync_ai_tools(state, host, true);
  EXPECT_TRUE(events.empty()) << "no run while the product is being uninstalled";
}

TEST_F(Sync, TheLoopSyncsTenSecondsAfterTheLastReturnAndEndsOnUninstall) {
  QuibSyncLoop loop;
  EXPECT_TRUE(loop.pass(nullptr, host)) << "no state yet: try again later";
  EXPECT_TRUE(loop.pass(&state, host));
  const auto first = state.last_sync;
  EXPECT_EQ(events.size(), 1u) << "the first pass syncs at once";

  // Gives the second sync something to do. With unchanged choices an unforced run is skipped for
  // 300 s, and last_sync could not show whether the ten seconds were kept.
  write_file(*state.app_data_folder / "quib_tools.json", R"({"off": ["gemini"]})");
  clock->advance(9'999ms);
  EXPECT_TRUE(loop.pass(&state, host));
  EXPECT_EQ(state.last_sync, first);
  clock->advance(1ms);
  EXPECT_TRUE(loop.pass(&state, host));
  EXPECT_EQ(state.last_sync, first + 10s);

  fs::remove(data() / "ipc" / "fleet" / "state.json");  // the clean-up does not need it
  set_marker_age(0ms);
  EXPECT_FALSE(loop.pass(&state, host));
  EXPECT_EQ(exit_code, 0);
  // The first pass created this file. The clean-up takes out the program's entry only and leaves
  // the file with its empty mcpServers object.
  EXPECT_EQ(read_file(cursor_file()), "{\n  \"mcpServers\": {}\n}\n");
}

// Waits for `ready` with a deadline generous enough for a loaded machine.
template <typename Ready>
bool eventually(Ready ready) {
  // Uses the real steady clock, because the work waited for goes on in other threads while the
  // fixture's clock stands still.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // A last look after the deadline, for a condition that came true during the final sleep.
  return ready();
}

// A claude program that does not end until the test lets it: a switch of
// another tool must not wait for it, and two of its edits never overlap.
TEST_F(Sync, AHungClaudeProgramHoldsUpNoOtherToolAndRunsOnceAtATime) {
  const fs::path bin = dir.path() / "bin", started = dir.path() / "started", release = dir.path() / "release";
  const fs::path running = dir.path() / "running", calls = dir.path() / "calls";
  // mkdir either creates the folder or fails, in a single step, so it serves as a lock: a second
  // copy started before the first has removed the folder writes "overlap". Each call then logs its
  // arguments, signals its start and waits for the release file.
  make_file(bin / "claude",
            fmt::format("#!/bin/sh\nmkdir '{0}' 2>/dev/null || echo overlap >> '{1}'\necho \"$*\" >> '{1}'\n"
                        "touch '{2}'\nwhile [ ! -e '{3}' ]; do sleep 0.02; done\nrmdir '{0}'\n",
                        running.string(), calls.string(), started.string(), release.string()));
  ::chmod((bin / "claude").c_str(), 0755);
  env["PATH"] = bin.string();
  // Far longer than the two waits of up to 60 s below, so the program ends because of the release
  // file and not because its deadline cut it off.
  state.claude.deadline = std::chrono::minutes(10);
  std::mutex events_lock;
  std::vector<std::string> seen;
  // Three threads may emit here, so the payloads are collected under a lock.
  const SyncHost locked{[&](std::string_view, const ordered_json& payload) -> Status {
                          std::lock_guard lock(events_lock);
                          seen.push_back(payload.dump());
                          return {};
                        },
                        [](int) {}};

  QuibSyncLoop loop;
  std::thread background([&] { loop.pass(&state, locked); });
  // From here on the program is known to be running and held, so the switch of cursor is made at
  // the moment when a shared lock would block it.
  ASSERT_TRUE(eventually([&] { return fs::exists(started); })) << "the claude program never started";

  auto cursor_off = std::async(std::launch::async, [&] { return set_ai_tool(state, locked, "cursor", false); });
  const bool answered = cursor_off.wait_for(60s) == std::future_status::ready;
  // Read before the release file is written: the entry has to be gone while the claude program is
  // still held, not just once it has finished. If there was no answer, the file is not read at
  // all.
  const bool removed = answered && read_file(cursor_file()) == "{\n  \"mcpServers\": {}\n}\n";
  auto claude_on = std::async(std::launch::async, [&] { return set_ai_tool(state, locked, "claude-code", true); });
  // Written whatever the waits gave. Even when the switch was held up, the program can then end,
  // the threads can finish, and the results are judged after the join.
  write_file(release, "");
  background.join();
  EXPECT_TRUE(answered) << "switching cursor waited for the claude program";
  EXPECT_TRUE(removed);
  ASSERT_TRUE(cursor_off.get());
  ASSERT_TRUE(claude_on.get());
  const std::string add = "mcp add -s user quib -- " + (data() / "python" / "bin" / "python3").string() + " " +
                          (data() / "agent" / "src" / "fleet_mcp.py").string() + "\n";
  const std::string recorded = read_file(calls);
  EXPECT_EQ(recorded.find("overlap"), std::string::npos) << "two claude edits ran at once";
  // One add comes from the background pass and one from the switch to on. Looking only at the
  // start of the log leaves room for further calls after these two.
  EXPECT_TRUE(recorded.starts_with(add + add)) << recorded;
  std::lock_guard lock(events_lock);
  EXPECT_EQ(seen.front(), R"({"added":["cursor","gemini cli"],"removed":[],"failed":[]})");
  EXPECT_NE(std::find(seen.begin(), seen.end(), R"({"added":[],"removed":["cursor"],"failed":[]})"), seen.end());
}

TEST_F(Sync, TheFirstPassTakesAwayCopiesAKilledRunLeftBesideAToolsFile) {
  // Gives a process id that no longer belongs to a running process. The child leaves through
  // _exit, so it neither flushes the test's buffers nor runs its exit handlers, and waitpid clears
  // it away, since an unreaped child would still hold its id.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const fs::path left = cursor_file().parent_path() / fmt::format(".mcp.json.{}-1.tmp", dead);
  // Differs from the program's own pattern only in the missing leading dot and in a dot in place
  // of the dash. It must survive although its process is gone too, because it belongs to the tool.
  const fs::path theirs = cursor_file().parent_path() / fmt::format("mcp.json.{}.1.tmp", dead);
  write_file(left, "{\"the\": \"user's whole file\"}");
  write_file(theirs, "cursor's own");
  fs::remove(data() / "ipc" / "fleet" / "state.json");  // no sync, and no write
  QuibSyncLoop loop;
  EXPECT_TRUE(loop.pass(&state, host));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(read_file(theirs), "cursor's own");
}

// What a sync reads may change right after the first sync read it, before
// the thread first waits: that change is still seen, so the next sync comes
// ten seconds after the first, not when the five minutes of skipping end.
// With nothing changed the wait goes on.
TEST_F(Sync, AChoiceChangedRightAfterTheFirstSyncIsSeenByTheFirstWait) {
  for (const bool changed : {true, false}) {
    SCOPED_TRACE(changed ? "changed" : "unchanged");
    // The loop is new in each round, but the state and the files carry over. The first pass of
    // round two applies the gemini choice left by round one, so nothing is pending when that round
    // waits.
    QuibSyncLoop loop;
    ASSERT_TRUE(loop.pass(&state, host));
    if (changed) write_file(*state.app_data_folder / "quib_tools.json", R"({"off": ["gemini"]})");
    clock->advance(10s);
    auto waited = std::async(std::launch::async, [&] { loop.wait(state); });
    // The limits differ on purpose: a change gets ten seconds to be noticed on a slow machine,
    // while the unchanged case only has to be still waiting after one.
    const bool returned = waited.wait_for(changed ? 10s : 1s) == std::future_status::ready;
    if (!returned) {
      const std::uint64_t one = 1;
      // Makes wake_fd readable, which is what ends a wait early. The clock stands still, so
      // without this the get() below could block for good.
      ASSERT_EQ(::write(state.wake_fd.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
    waited.get();
    EXPECT_EQ(returned, changed);
    clock->advance(300s);  // the next round starts with nothing left to skip
  }
}

// The thread's processor time so far, in clock ticks.
long cpu_ticks(pid_t tid) {
  const std::string stat = read_file(fmt::format("/proc/self/task/{}/stat", tid));
  // The thread's name stands in parentheses and may itself hold spaces or parentheses, so the
  // split starts after the last one. The first value is then field 3 of the line, which puts user
  // time, field 14, at index 11 and system time, field 15, at index 12.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
  return values.size() > 12 ? std::stol(values[11]) + std::stol(values[12]) : -1;
}

// Counts how often the thread gave up the processor to wait for something. A thread that sleeps on
// undisturbed keeps the same number, so an unchanged count means it was not woken.
long voluntary_switches(pid_t tid) {
  std::istringstream status(read_file(fmt::format("/proc/self/task/{}/status", tid)));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

// Between syncs the thread sleeps until one has something to do: with its
// inputs unchanged a sync that is not forced does nothing for 300 s, so it
// does not wake for one ten seconds after the last (a little more than that
// is watched). A choice changed by hand is still applied at once, and the
// uninstall marker wakes it all the same.
TEST_F(Sync, TheIdleThreadSleepsBetweenSyncsAndStillNoticesTheMarker) {
  // The loop has to run in real time here, as its sleep is what is being measured.
  state.clock = system_clock();
  std::atomic<pid_t> tid{0};
  std::atomic<int> ended{-1};
  const SyncHost quiet{[](std::string_view, const ordered_json&) -> Status { return {}; },
                       [&](int code) { ended = code; }};
  std::thread loop([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    // `gone` always answers false, so the uninstall clean-up is the one way for this thread to
    // end.
    run_quib_sync_loop(state, quiet, [] { return false; });
  });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(state.state_lock);
    return state.previous_choices.has_value();
  })) << "the first sync never ran";
  const auto quib_in_gemini = [&] { return read_file(gemini_file()).find("quib") != std::string::npos; };
  // The recorded choices alone do not prove that the files are written, so the entry itself is
  // waited for before the measuring starts.
  ASSERT_TRUE(eventually(quib_in_gemini));
  ASSERT_TRUE(eventually([&] { return voluntary_switches(tid) >= 0; }));
  const long before = voluntary_switches(tid), ticks = cpu_ticks(tid);
  // Two seconds more than the ten between syncs, so that a thread waking merely because the next
  // sync could run is caught.
  std::this_thread::sleep_for(12s);
  const long woken = voluntary_switches(tid) - before, busy = cpu_ticks(tid) - ticks;

  write_file(*state.app_data_folder / "quib_tools.json", R"({"off": ["gemini"]})");
  const bool applied = eventually([&] { return !quib_in_gemini(); });
  // The fixture's clock still stands at the start of the test, so the marker is already as old as
  // the test has run. That is well under the 600 s for which it counts.
  set_marker_age(0ms);
  const bool noticed = eventually([&] { return ended.load() == 0; });
  // A second chance with the file's real time of writing, so that a failure is reported instead of
  // leaving the join below waiting for a loop that does not end.
  if (!noticed) make_file(data() / "ipc" / "fleet" / "uninstalling");
  loop.join();
  EXPECT_EQ(woken, 0) << "woken although no sync had anything to do";
  EXPECT_LT(busy, 25) << "busy while nothing was due";
  EXPECT_TRUE(applied) << "a choice changed by hand was not applied";
  EXPECT_TRUE(noticed);
}

TEST_F(Sync, TheListHasSevenRowsInTableOrder) {
  // "Cursor" matches no id, so cursor stays on, while codex is shown as off although it is not
  // installed: the three flags of a row are worked out separately.
  write_file(*state.app_data_folder / "quib_tools.json", R"({"off": ["Cursor", "codex"]})");
  // The path of the script among the arguments is enough for "configured"; the entry has no
  // command, and its folder is not the one of this test.
  write_file(cursor_file(), R"({"mcpServers": {"quib": {"args": ["/d/fleet_mcp.py"]}}})");
  ordered_json rows = ordered_json::array();
  for (const auto& entry : list_ai_tools(state)) rows.push_back(to_json(entry));
  EXPECT_EQ(rows.dump(),
            R"([{"id":"claude-code","label":"claude code","found":false,"on":true,"configured":false},)"
            R"({"id":"claude-desktop","label":"claude desktop","found":false,"on":true,"configured":false},)"
            R"({"id":"cursor","label":"cursor","found":true,"on":true,"configured":true},)"
            R"({"id":"vscode","label":"vs code","found":false,"on":true,"configured":false},)"
            R"({"id":"windsurf","label":"windsurf","found":false,"on":true,"configured":false},)"
            R"({"id":"gemini","label":"gemini cli","found":true,"on":true,"configured":false},)"
            R"({"id":"codex","label":"codex","found":false,"on":false,"configured":false}])");
  // With no home to look in, the list still has to come back without failing, and no tool may
  // count as found.
  env.erase("HOME");
  for (const auto& entry : list_ai_tools(state)) EXPECT_FALSE(entry.found) << entry.id;
}

}  // namespace
}  // namespace zorvane::desktop

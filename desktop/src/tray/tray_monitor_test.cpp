// The tray monitor as a tick function: real status files and autostart
// folder, an injected clock, and stand-ins for the service manager and the
// notification area.
#include "tray/tray_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tray/startup_link.h"
#include "tray/tray_test_support.h"
#include "zorvane/testing/files.h"
#include "zorvane/testing/log_capture.h"

namespace zorvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using zorvane::testing::CapturedLog;

using testing::health_doc;
using testing::online_doc;

// Takes the document by value, so the caller's copy stays as it was, and replaces the whole
// "kivra" section. With 3 viewers and 1 controller the menu line reads "kivra: 3 people, 1 in
// control"; with 0 controllers it reads as people watching.
ordered_json with_kivra(ordered_json doc, int viewers, int controllers, int since = 100) {
  doc["kivra"] = {{"active", true}, {"viewers", viewers}, {"controllers", controllers}, {"since", since},
                  {"indicator", "tray"}};
  return doc;
}

// The monitor keeps references to the app and to the poke flag. Both live in the TrayWorld base,
// which is destroyed after this class's own members, so `monitor_` goes first and never outlives
// them.
class Monitor : public ::testing::Test, public testing::TrayWorld {
 protected:
  void SetUp() override {
    state_->icon = icon_;
    // The placeholder menu has neither a health nor a kivra line, the same line set as a plain
    // online view, so a first tick on `online_doc()` changes labels in place and rebuilds nothing.
    state_->menu = build_tray_menu(data_.path(), placeholder_tray_lines(), false);
    // The monitor finds the icon and menu through the app, not through its constructor; an app
    // without this state gives "no tray icon to paint".
    app_.manage_shared<TrayState>(state_);
    services_.viewer_present = [] { return false; };
    manager_->running = true;
  }

  // Writes raw text so that a test can leave torn JSON behind. The stream is a temporary that
  // closes at the end of its statement, so the next tick sees the complete text.
  void write_text(const std::string& text) {
    fs::create_directories(data_.path() / "tmp");
    std::ofstream(data_.path() / "tmp" / "service_status.json", std::ios::trunc) << text;
  }
  void write_status(const ordered_json& doc) { write_text(doc.dump()); }

  // Built on first use, so a test or a derived SetUp can still change the clock, `services_` or
  // `wake_` before that. Replacing `wake_` later has no effect on a monitor that already exists.
  TrayMonitor& monitor() {
    if (!monitor_) monitor_ = std::make_unique<TrayMonitor>(app_, *state_->poke, services_, wake_);
    return *monitor_;
  }
  // One tick and the loop's sleep after it.
  void step() {
    monitor().tick();
    // Moves the injected clock, not real time. After a step the clock stands 200 ms past the tick
    // just made.
    clock_->sleep_for(kTrayTick);
  }
  // The last tick comes 200 ms before the end of the span. After one step at 0 ms, `run_for(1s)`
  // ticks at 200, 400, 600, 800 and 1000 ms and so includes the next poll; without that step it
  // ticks at 0 to 800 ms.
  void run_for(std::chrono::milliseconds span) {
    for (auto t = 0ms; t < span; t += kTrayTick) step();
  }
  bool called(const std::string& call) const {
    return std::find(icon_->calls.begin(), icon_->calls.end(), call) != icon_->calls.end();
  }
  int count_calls(const std::string& prefix) const {
    return static_cast<int>(std::count_if(icon_->calls.begin(), icon_->calls.end(),
                                          [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
  }
  // Needs an earlier tick: before one there is no monitor or no applied view to read.
  TrayTone tone() const { return monitor_->applied_view()->tone; }

  std::unique_ptr<TrayMonitor> monitor_;
  std::shared_ptr<TrayWake> wake_;
};

TEST_F(Monitor, TheFirstTickShowsTheRealStateAndQuietTicksTouchNothing) {
  write_status(online_doc());
  step();
  EXPECT_EQ(icon_->last_picture(), 0);
  EXPECT_TRUE(called("label service: service: running"));
  EXPECT_TRUE(called("label status: status: connected to Lab"));
  EXPECT_TRUE(called("check start_on_login: 0"));
  EXPECT_FALSE(called("menu")) << "the line set did not change";
  ASSERT_EQ(count_calls("tooltip: "), 1);
  EXPECT_NE(std::find_if(icon_->calls.begin(), icon_->calls.end(),
                         [](const std::string& c) {
                           return c.rfind("tooltip: zorvane ", 0) == 0 &&
                                  c.find("\nservice: running\nstatus: connected to Lab") != std::string::npos;
                         }),
            icon_->calls.end());

  icon_->calls.clear();
  // Ten more polls happen here, but each yields the view already applied, so nothing is sent to
  // the icon.
  run_for(10s);
  EXPECT_TRUE(icon_->calls.empty()) << icon_->calls.front();
}

TEST_F(Monitor, AStatusChangeReachesPictureTooltipAndMenuWithinASecond) {
  write_status(online_doc());
  step();
  icon_->calls.clear();
  // The file still says connected. The manager's answer outranks it, so the status line falls back
  // to unknown instead of repeating what a stopped service last wrote.
  manager_->running = false;
  run_for(1s);
  EXPECT_EQ(icon_->last_picture(), 2);
  EXPECT_TRUE(called("label service: service: stopped"));
  EXPECT_TRUE(called("label status: status: unknown"));
  EXPECT_EQ(count_calls("tooltip: "), 1);
}

TEST_F(Monitor, TheMenuIsRebuiltOnlyWhenItsLineSetChanges) {
  struct Stage {
    const char* name;
    ordered_json doc;
    bool rebuilt;
    std::string in_place;  // a call expected when not rebuilt
  };
  // The stages share one monitor, so their order matters: each `rebuilt` is relative to the stage
  // before it. A line appearing or going away rebuilds the menu, while new text in an existing
  // line only relabels it.
  const Stage stages[] = {
      {"online", online_doc(), false, "label status: status: connected to Lab"},
      {"a session starts", with_kivra(online_doc(), 3, 1), true, ""},
      {"a viewer joins", with_kivra(online_doc(), 4, 1), false, "label kivra: kivra: 4 people, 1 in control"},
      {"the session ends", online_doc(), true, ""},
      {"a health problem", health_doc(), true, ""},
      {"its message changes", health_doc("token expired"), false, "label health:   token expired"},
      {"it goes away", online_doc(), true, ""},
  };
  for (const auto& stage : stages) {
    SCOPED_TRACE(stage.name);
    icon_->calls.clear();
    icon_->menus.clear();
    write_status(stage.doc);
    // Five ticks hold exactly one poll: the first stage polls at 0 ms, the second at 1000 ms, and
    // so on.
    run_for(1s);
    EXPECT_EQ(called("menu"), stage.rebuilt);
    if (!stage.in_place.empty()) {
      EXPECT_TRUE(called(stage.in_place));
    }
    EXPECT_EQ(state_->menu.health_item, stage.doc.contains("health"));
    EXPECT_EQ(state_->menu.kivra_item, stage.doc.contains("kivra"));
  }
}

TEST_F(Monitor, AnUnreadableFileKeepsTheLastGoodToneForAMinute) {
  write_status(health_doc());
  step();
  ASSERT_EQ(tone(), TrayTone::Problem);
  write_text("{\"service\": ");
  // The good read was at 0 s and the torn one is first polled at 1 s. The next two runs end with
  // polls at 59 s and 60 s, on either side of the limit.
  run_for(1s);
  EXPECT_EQ(monitor_->applied_view()->status_line, "status: starting") << "the text shows the fresh read";
  EXPECT_EQ(tone(), TrayTone::Problem);
  run_for(58s);
  EXPECT_EQ(tone(), TrayTone::Problem) << "59 s after the good read";
  run_for(1s);
  EXPECT_EQ(tone(), TrayTone::Waiting) << "60 s after the good read";
  EXPECT_EQ(icon_->last_picture(), 1);
}

TEST_F(Monitor, AMissingFileDropsTheLastGoodReadAtOnce) {
  write_status(health_doc());
  step();
  fs::remove(data_.path() / "tmp" / "service_status.json");
  run_for(1s);
  EXPECT_EQ(tone(), TrayTone::Waiting);
  // Only a few seconds have passed since the good read, so it would still count if the missing
  // file had not discarded it.
  write_text("not json");
  run_for(1s);
  EXPECT_EQ(tone(), TrayTone::Waiting) << "a dropped read does not come back";
}

TEST_F(Monitor, TheProblemPictureBlinksAndOutranksASession) {
  write_status(with_kivra(online_doc(), 1, 1));
  step();
  EXPECT_EQ(icon_->last_picture(), 3) << "online during a session";
  EXPECT_EQ(monitor_->applied_view()->kivra_line, "kivra: 1 person in control");

  write_status(with_kivra(health_doc(), 1, 1));
  // The problem is polled on the last of these five ticks, at 1000 ms, which starts the blink.
  run_for(1s);
  ASSERT_EQ(tone(), TrayTone::Problem);
  std::vector<int> shown;
  for (int i = 0; i < 12; ++i) {
    // Reads the picture left by the previous tick, then ticks. The first four entries come from
    // the ticks at 1000 to 1600 ms, and the change to 0 from the one at 1800 ms. The poll at 2000
    // ms finds the same tone and does not restart the blink.
    shown.push_back(*monitor_->painted_icon());
    step();
  }
  // 2 for the first 800 ms (four ticks) after the tone changed, then 0 and
  // 2 in turn.
  EXPECT_EQ(shown, (std::vector<int>{2, 2, 2, 2, 0, 0, 0, 0, 2, 2, 2, 2}));
}

TEST_F(Monitor, ARefusingNotificationAreaGetsOneWarnFewerTriesAndOneInfo) {
  CapturedLog log;
  write_status(online_doc());
  icon_->refuse = true;
  // Ticks at 0 to 1800 ms make ten attempts. The recorder notes a call before refusing it, so the
  // count is of tries, not of pictures taken.
  run_for(2s);
  EXPECT_EQ(count_calls("picture"), 10) << "every tick tries until ten failures";
  icon_->calls.clear();
  // The tenth attempt was at 1800 ms, so the slower tries fall at 2800, 3800, 4800, 5800 and 6800
  // ms.
  run_for(5s);
  EXPECT_EQ(count_calls("picture"), 5) << "then once a second";
  const auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "WARN [zorvane_desktop_lib::tray] the notification area refused a tray update: "
                       "could not set the tray icon: refused"),
            1);
  icon_->refuse = false;
  // Recovery waits for the next slow try, at 7800 ms, the last tick of this run.
  run_for(1s);
  EXPECT_EQ(icon_->last_picture(), 0);
  EXPECT_EQ(monitor_->update_failures(), 0u);
  EXPECT_TRUE(log.has("INFO [zorvane_desktop_lib::tray] the notification area is taking tray updates again"));
  icon_->calls.clear();
  run_for(2s);
  EXPECT_TRUE(icon_->calls.empty());
}

TEST_F(Monitor, APokeReappliesAtOnceAndRereadsStartOnLoginAtTheNextPoll) {
  write_status(online_doc());
  step();
  ASSERT_TRUE(create_startup_link().ok());
  run_for(10s);
  EXPECT_FALSE(monitor_->applied_view()->start_on_login) << "re-read every 30 s only";

  icon_->calls.clear();
  monitor().tick();  // between polls
  EXPECT_TRUE(icon_->calls.empty());
  // The clock still stands at 10200 ms, with the last poll at 10000. The poke forces picture and
  // tooltip in this tick, but the shortcut is read only with the poll at 11000 ms.
  state_->poke->store(true);
  monitor().tick();
  EXPECT_EQ(count_calls("picture"), 1);
  EXPECT_EQ(count_calls("tooltip: "), 1);
  EXPECT_FALSE(state_->poke->load());
  run_for(1s);
  EXPECT_TRUE(monitor_->applied_view()->start_on_login);
  EXPECT_TRUE(called("check start_on_login: 1"));
}

TEST_F(Monitor, StartOnLoginIsRereadEveryThirtySeconds) {
  write_status(online_doc());
  step();
  ASSERT_TRUE(create_startup_link().ok());
  // The first tick read the shortcut at 0 s, before it existed. These ticks end at 29 s; the next
  // run passes the 30 s mark.
  run_for(29s);
  EXPECT_FALSE(monitor_->applied_view()->start_on_login);
  run_for(2s);
  EXPECT_TRUE(monitor_->applied_view()->start_on_login);
}

TEST_F(Monitor, PictureAndTooltipAreForcedEveryMinute) {
  write_status(online_doc());
  step();
  icon_->calls.clear();
  // The status has not changed, so only the minute's re-apply, counted from the start, can cause
  // the calls at 60 s.
  run_for(59s);
  EXPECT_TRUE(icon_->calls.empty());
  run_for(1s);
  EXPECT_EQ(count_calls("picture"), 1);
  EXPECT_EQ(count_calls("tooltip: "), 1);
}

TEST_F(Monitor, WithoutTheTrayStateTheMenuIsLeftAndTheViewStillCounts) {
  // This app was never given a TrayState, so the monitor has no icon or menu to reach, yet it must
  // still poll and keep its view.
  testing::WindowlessApp bare;
  TrayMonitor alone(bare, *state_->poke, services_);
  CapturedLog log;
  write_status(online_doc());
  alone.tick();
  ASSERT_TRUE(alone.applied_view().has_value());
  EXPECT_FALSE(alone.painted_icon().has_value());
  EXPECT_TRUE(log.has("WARN [zorvane_desktop_lib::tray] the notification area refused a tray update: "
                      "no tray icon to paint"));
}

TEST_F(Monitor, APoisonedMenuLockLeavesTheMenuWithAnError) {
  try {
    // Throwing while the guard is held poisons the lock as the stack unwinds. The monitor then
    // skips the menu, but still sets the picture, which does not depend on this lock.
    auto guard = state_->menu_lock.lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  CapturedLog log;
  write_status(online_doc());
  step();
  EXPECT_TRUE(log.has("ERROR [zorvane_desktop_lib::tray] tray menu lock poisoned: " +
                      std::string(PoisonMutex::kPoisonedText)));
  EXPECT_FALSE(called("label service: service: running"));
  EXPECT_EQ(icon_->last_picture(), 0);
}

TEST_F(Monitor, TheNotificationStepRunsOnEveryPoll) {
  write_status(online_doc());
  // Ticks at 0 to 2800 ms, so the stop is first polled at 3 s. The next run ends at 9.8 s, just
  // inside the silent first 10 s, and the one after it starts at 10 s.
  run_for(3s);
  manager_->running = false;
  run_for(7s);
  EXPECT_TRUE(notes_.empty()) << "nothing in the first 10 s";
  run_for(2s);
  EXPECT_EQ(notes_, (std::vector<std::string>{
                        "zorvane — service stopped / the service is not running.\n"
                        "click 'restart service' to start it again."}));
  // The service stays stopped through ten more polls, and one stop is told once.
  run_for(10s);
  EXPECT_EQ(notes_.size(), 1u);
}

TEST_F(Monitor, BetweenTicksTheLoopSleepsUntilTheNextThingIsDue) {
  EXPECT_EQ(monitor().due_in(clock_->steady_now()), 0ms) << "the first tick polls at once";
  write_status(online_doc());
  monitor().tick();
  // Nothing blinks and everything was taken: the next poll is what is due.
  EXPECT_EQ(monitor().due_in(clock_->steady_now()), 1000ms);
  clock_->advance(300ms);
  // This tick is too early to poll, so it must not push the next poll back: 700 ms remain, not
  // 1000.
  monitor().tick();
  EXPECT_EQ(monitor().due_in(clock_->steady_now()), 700ms);
  clock_->advance(700ms);
  EXPECT_EQ(monitor().due_in(clock_->steady_now()), 0ms);
}

TEST_F(Monitor, ABlinkIsDueBeforeTheNextPoll) {
  write_status(testing::health_doc("no token"));
  monitor().tick();
  ASSERT_EQ(tone(), TrayTone::Problem);
  // The first blink is due 800 ms after the problem was seen, so 300 ms remain, sooner than the
  // 500 ms left to the poll.
  clock_->advance(500ms);
  EXPECT_EQ(monitor().due_in(clock_->steady_now()), 300ms);
}

TEST_F(Monitor, ARefusedUpdateIsDueAgainSoonUntilTenRefusalsThenOnceASecond) {
  write_status(online_doc());
  icon_->refuse = true;
  monitor().tick();
  EXPECT_EQ(monitor().due_in(clock_->steady_now()), kTrayTick);
  // One second per round is long enough for a try under both retry rules, so each tick adds one
  // refusal and the loop ends at ten.
  while (monitor().update_failures() < 10) {
    clock_->advance(1s);
    monitor().tick();
  }
  EXPECT_EQ(monitor().due_in(clock_->steady_now()), 1000ms);
}

// The manager tells the service's changes and the file watcher the status
// file's writes.
class QuietMonitor : public Monitor {
 protected:
  void SetUp() override {
    Monitor::SetUp();
    manager_->can_watch = true;
    // Must be set before the first `monitor()` call, which hands it to the constructor.
    wake_ = std::make_shared<TrayWake>();
    wake_->set_file_watched(true);
    // The wall clock at the status file's write, so the file ages with it.
    write_status(online_doc());
    // The file's age is the injected clock against a real write time, so advancing the clock later
    // ages the file without touching it.
    clock_->set(std::chrono::system_clock::now());
  }
};

TEST_F(QuietMonitor, PollsOnlyWhenToldAndWithTheStartOnLoginReread) {
  step();
  ASSERT_TRUE(monitor().quiet());
  EXPECT_EQ(manager_->queries, 1);
  run_for(20s);
  EXPECT_EQ(manager_->queries, 1) << "nothing was told, so nothing was asked";

  manager_->running = false;
  manager_->tell();
  step();
  EXPECT_EQ(manager_->queries, 2) << "a told change is polled at the next tick";
  EXPECT_EQ(icon_->last_picture(), 2);
  manager_->running = true;
  manager_->tell();
  // The last poll was at 20.2 s, so this told change waits for the once-a-second limit and is
  // polled at 21.2 s.
  run_for(1s);
  EXPECT_EQ(manager_->queries, 3);
  EXPECT_EQ(icon_->last_picture(), 0);
  EXPECT_TRUE(monitor().quiet());

  ASSERT_TRUE(create_startup_link().ok());
  run_for(8s);
  EXPECT_FALSE(monitor_->applied_view()->start_on_login);
  // Ticks up to 30.4 s cross the 30 s re-read, and that one poll is the fourth query.
  run_for(1200ms);
  EXPECT_TRUE(monitor_->applied_view()->start_on_login) << "still re-read every 30 s";
  EXPECT_EQ(manager_->queries, 4);
}

TEST_F(QuietMonitor, AWrittenStatusFileIsReadAtOnceButNotTwiceInASecond) {
  step();
  run_for(5s);
  auto kivra_line = [&] { return monitor_->applied_view()->kivra_line.value_or("none"); };
  write_status(with_kivra(online_doc(), 2, 0));
  wake_->changed();
  // The last poll was more than five seconds ago, so the limit does not delay this one.
  monitor().tick();
  EXPECT_EQ(kivra_line(), "kivra: 2 people watching") << "read in the tick the write woke";

  write_status(online_doc());
  // Told once only. The tick 300 ms later cannot poll yet, so the monitor has to remember the
  // change until the full second has passed.
  wake_->changed();
  clock_->advance(300ms);
  monitor().tick();
  EXPECT_EQ(kivra_line(), "kivra: 2 people watching") << "the once-a-second limit holds";
  EXPECT_EQ(monitor().due_in(clock_->steady_now()), 700ms);
  clock_->advance(700ms);
  monitor().tick();
  EXPECT_EQ(kivra_line(), "none");
}

TEST_F(QuietMonitor, AFreshFileTurnsStaleWithoutAWrite) {
  // The monitor starts here with a file already 100 s old. Its next shortcut re-read is 30 s away,
  // so the change seen between 120.2 and 121.2 s comes from the poll planned for the file turning
  // stale.
  clock_->advance(100s);
  step();
  ASSERT_EQ(monitor_->applied_view()->status_line, "status: connected to Lab");
  run_for(20s);
  EXPECT_EQ(monitor_->applied_view()->status_line, "status: connected to Lab");
  run_for(1200ms);
  EXPECT_EQ(monitor_->applied_view()->status_line, "status: not responding");
}

struct CountingCase {
  const char* name;
  bool manager_tells;
  bool file_watched;
  const char* status;  // the status file's text
  bool running;
};

// Starts from the quiet set-up, and each case breaks one condition for quiet, so a failure names
// the condition that was missed.
class CountingSeconds : public QuietMonitor, public ::testing::WithParamInterface<CountingCase> {};

// Whenever a change could pass unseen or a rule counts seconds across
// polls, the loop polls every second as before.
TEST_P(CountingSeconds, PollsEverySecond) {
  const auto& c = GetParam();
  // Set before the first step builds the monitor, so it meets these conditions from its first
  // tick.
  manager_->can_watch = c.manager_tells;
  wake_->set_file_watched(c.file_watched);
  write_text(c.status);
  manager_->running = c.running;
  step();
  EXPECT_FALSE(monitor().quiet());
  run_for(5s);
  // One query from the first step and five from the polls at 1 to 5 s. The stopped service stays
  // untold throughout, as the first 10 s are silent.
  EXPECT_EQ(manager_->queries, 6);
}

INSTANTIATE_TEST_SUITE_P(
    Monitor, CountingSeconds,
    ::testing::Values(CountingCase{"manager_does_not_tell", false, true, R"({"service": {}})", true},
                      CountingCase{"file_not_watched", true, false, R"({"service": {}})", true},
                      CountingCase{"torn_read", true, true, R"({"service": )", true},
                      CountingCase{"problem_not_yet_told", true, true, R"({"service": {}})", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Monitor, TheLoopStartedStoppedEndsWithoutPolling) {
  CapturedLog log;
  std::atomic<bool> stop{true};
  write_status(online_doc());
  // With `stop` already set the loop returns before a first tick, so a readable status file leaves
  // no trace on the icon.
  tray_loop(app_, stop, *state_->poke, services_);
  EXPECT_TRUE(icon_->calls.empty());
  EXPECT_TRUE(log.has("DEBUG [zorvane_desktop_lib::tray] tray monitor stopped"));
}

struct KivraCase {
  const char* name;
  ordered_json section;
  std::optional<std::string> line;
  std::uint64_t since;
  bool indicator;
};

class KivraLine : public ::testing::TestWithParam<KivraCase> {};

// The cases fix how counts are read. Controllers at or above the viewers mean everyone is in
// control, so 2 viewers and 5 controllers give "2 people in control". No viewers gives "capture
// active" whatever the controllers, and text or negative counts are taken as zero.
TEST_P(KivraLine, FollowsTheSection) {
  const auto& c = GetParam();
  auto fields = kivra_fields(ordered_json{{"kivra", c.section}});
  EXPECT_EQ(fields.line, c.line);
  // Without a line there is no session, so the other two fields are not compared.
  if (c.line) {
    EXPECT_EQ(fields.since, c.since);
    EXPECT_EQ(fields.tray_indicator, c.indicator);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sections, KivraLine,
    ::testing::Values(
        KivraCase{"three_one", {{"active", true}, {"viewers", 3}, {"controllers", 1}},
                  "kivra: 3 people, 1 in control", 0, false},
        KivraCase{"one_one", {{"active", true}, {"viewers", 1}, {"controllers", 1}}, "kivra: 1 person in control", 0,
                  false},
        KivraCase{"two_five", {{"active", true}, {"viewers", 2}, {"controllers", 5}}, "kivra: 2 people in control", 0,
                  false},
        KivraCase{"watching", {{"active", true}, {"viewers", 2}, {"since", 77}, {"indicator", "tray"}},
                  "kivra: 2 people watching", 77, true},
        KivraCase{"capture", {{"active", true}, {"viewers", 0}, {"controllers", 4}}, "kivra: capture active", 0, false},
        KivraCase{"odd_counts", {{"active", true}, {"viewers", "3"}, {"controllers", -1}, {"since", -5},
                                 {"indicator", "Tray"}},
                  "kivra: capture active", 0, false},
        KivraCase{"active_as_text", {{"active", "true"}, {"viewers", 3}}, std::nullopt, 0, false},
        KivraCase{"inactive", {{"active", false}, {"viewers", 3}}, std::nullopt, 0, false},
        KivraCase{"not_an_object", ordered_json::array({1, 2}), std::nullopt, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A document that is an array, or has no "kivra" key, must give no line instead of throwing.
TEST(KivraLineOutsideAnObject, IsAbsent) {
  EXPECT_FALSE(kivra_fields(ordered_json::array()).line);
  EXPECT_FALSE(kivra_fields(ordered_json{{"other", 1}}).line);
}

}  // namespace
}  // namespace zorvane::desktop

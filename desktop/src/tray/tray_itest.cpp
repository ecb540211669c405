// The tray as start-up builds it: the real item on a private session bus,
// read and clicked through the fake StatusNotifierWatcher, with the monitor
// thread running on the real clock and a stand-in service manager.
#include "tray/tray.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <tuple>

#include "fake_bus_client.h"
#include "host/utility_commands.h"
#include "tray/startup_link.h"
#include "tray/tray_monitor.h"
#include "tray/tray_test_support.h"
#include "zorvane/testing/files.h"
#include "zorvane/testing/log_capture.h"

namespace zorvane::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using zorvane::testing::CapturedLog;
using zorvane::testing::FakeWatcher;
using zorvane::testing::ScopedEnv;
using zorvane::testing::TempDir;

using testing::online_doc;

ordered_json health_doc() { return testing::health_doc("no token"); }

// Takes the document by value, so the caller's copy stays without the kivra part. Two viewers and
// one controller become the line "kivra: 2 people, 1 in control".
ordered_json with_kivra(ordered_json doc) {
  doc["kivra"] = {{"active", true}, {"viewers", 2}, {"controllers", 1}};
  return doc;
}

// A manager whose answers can be held back, for a seed read that is late.
class GatedManager final : public platform::ServiceManager {
 public:
  explicit GatedManager(bool open) : open_(open) {}
  // The flag is set under the mutex so a waiter cannot miss it between its check and its sleep.
  // All waiters are woken, as the seed and the monitor may both be held here. The gate does not
  // close again.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Queries wait at the gate, while the request calls below pass straight through; a test can thus
  // delay the state without delaying a start or stop.
  platform::ServiceAnswer<platform::UnitReport> query(std::string_view unit) override {
    wait();
    return inner_.query(unit);
  }
  platform::ServiceAnswer<platform::Accepted> request(std::string_view unit, platform::ServiceRequest r) override {
    return inner_.request(unit, r);
  }
  platform::ServiceAnswer<platform::Accepted> request_elevated(std::string_view unit,
                                                               platform::ServiceRequest r) override {
    return inner_.request_elevated(unit, r);
  }
  // Public so that tests can set the service's state directly. Set it before build, since other
  // threads query it afterwards.
  testing::FakeServiceManager inner_;

 private:
  // The predicate covers both a gate that was open from the start and a spurious wake-up.
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_;
};

// (shown label, type, enabled, toggle-state) of each line.
using Row = std::tuple<std::string, std::string, bool, int>;

// Brings up a fake watcher on a private bus and builds the real tray against it. A test writes a
// status file, calls build, and then reads or clicks the item through key_; as the monitor works
// on its own thread, later changes are awaited with eventually.
class Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bus = zorvane::testing::session_bus();
    ASSERT_TRUE(bus.ok()) << bus.error();
    // The watcher has to be on the bus before build, which waits for the item to show up there.
    auto fake = FakeWatcher::start();
    ASSERT_TRUE(fake.ok()) << fake.error();
    fake_ = std::move(*fake);
    watcher_ = std::make_unique<FakeWatcher>(*bus);
    manager_->inner_.running = true;
  }
  void TearDown() override {
    // try_state gives null when a test failed before the tray was built.
    if (auto* tray = app_->try_state<TrayState>()) tray->stop->store(true);
    // A seed or monitor thread may still be waiting at the gate; without this it would not get to
    // see the stop flag.
    manager_->open();
    // Lets the monitor finish its tick (its item calls need the loop).
    zorvane::testing::iterate_for(500);
    // Dropped by hand so the app, and the tray with it, goes before the watcher, which would
    // otherwise be destroyed first as the later member.
    app_.reset();
  }

  // Replaces the whole file in place. The monitor may read at the same moment, so callers wait for
  // the result rather than expect it from the next read.
  void write_status(const ordered_json& doc) {
    fs::create_directories(data_.path() / "tmp");
    std::ofstream(data_.path() / "tmp" / "service_status.json", std::ios::trunc) << doc.dump();
  }

  // Without a manager argument the gated one is used. An ASSERT in here ends just this helper, so
  // a test goes on after a failed build.
  void build(bool viewer_present = false, std::shared_ptr<platform::ServiceManager> manager = nullptr) {
    TrayServices services;
    // The real clock, because the seed wait and the monitor's polls are meant to take their true
    // time.
    services.clock = system_clock();
    services.manager = manager ? manager : manager_;
    services.viewer_present = [viewer_present] { return viewer_present; };
    services.launch_viewer = [] { return Status(); };
    // Notifications are swallowed; the tests judge actions by their files and menu lines.
    services.notify = [](shell::App&, std::string_view, std::string_view) {};
    auto built = build_tray(*app_, std::move(services));
    ASSERT_TRUE(built.ok()) << built.error();
    auto keys = watcher_->wait_for_items(1);
    ASSERT_TRUE(keys.ok()) << keys.error();
    key_ = keys->front();
  }

  std::vector<Row> rows() {
    auto menu = watcher_->menu(key_);
    // A failed read is recorded as a test failure even inside eventually, where a later try might
    // succeed. tooltip and pixmap return an empty string instead and can simply be polled again.
    EXPECT_TRUE(menu.ok()) << menu.error();
    std::vector<Row> out;
    if (!menu.ok()) return out;
    for (const auto& line : (*menu)["root"]["children"])
      out.emplace_back(line["display"], line["type"], line["enabled"], line["toggle-state"]);
    return out;
  }
  std::string tooltip() {
    auto item = watcher_->item(key_);
    if (!item.ok()) return {};
    return (*item)["ToolTip"]["title"].get<std::string>() + "\n" + (*item)["ToolTip"]["text"].get<std::string>();
  }
  std::string pixmap() {
    auto item = watcher_->item(key_);
    return item.ok() ? (*item)["IconPixmap"].dump() : "";
  }
  // Allows five seconds, enough for several of the monitor's one-second polls.
  bool eventually(const std::function<bool()>& check) { return zorvane::testing::poll_until(check, 5000); }

  // The folders are declared ahead of the variables that name them, so they exist when the paths
  // are read and are removed after the variables are gone.
  TempDir data_;
  TempDir config_;
  ScopedEnv data_env_{"ZORVANE_DATA_ROOT", data_.path().string()};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", config_.path().string()};
  std::unique_ptr<testing::WindowlessApp> app_ = std::make_unique<testing::WindowlessApp>();
  // Shared because the services copied into the tray's threads hold it too; a late seed can still
  // use it after a test has put another manager in its place.
  std::shared_ptr<GatedManager> manager_ = std::make_shared<GatedManager>(true);
  std::unique_ptr<zorvane::testing::FakeProcess> fake_;
  std::unique_ptr<FakeWatcher> watcher_;
  std::string key_;
};

// One status document and whether the viewer is present; the expected lines are worked out from
// these two in the test body.
struct MenuCase {
  const char* name;
  ordered_json doc;
  bool viewer;
};

class TrayMenu : public Tray, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(TrayMenu, HoldsItsLinesInOrder) {
  const auto& c = GetParam();
  fs::create_directories(data_.path() / "agent");
  // The blanks and the line break around the number are deliberate: the first menu line must read
  // "zorvane v5.0.1" without them.
  std::ofstream(data_.path() / "agent" / "VERSION") << " 5.0.1 \n";
  write_status(c.doc);
  build(c.viewer);
  // The manager says running in every case, so "service: error" has to come from the health part
  // of the document.
  const bool health = c.doc.contains("health");
  std::vector<Row> expected{
      {"zorvane v5.0.1", "standard", false, -1},
      {"hostname: " + machine_hostname(), "standard", false, -1},
      {health ? "service: error" : "service: running", "standard", false, -1},
      {health ? "status: auth_error" : "status: connected to Lab", "standard", false, -1},
  };
  // The reason gets a line of its own below the status, indented by two spaces. With the four
  // lines above and the six fixed ones below, a plain menu has 10 rows, this makes 11, kivra adds
  // 2, and both together give 13.
  if (health) expected.push_back({"  no token", "standard", false, -1});
  if (c.doc.contains("kivra")) {
    expected.push_back({"kivra: 2 people, 1 in control", "standard", false, -1});
    expected.push_back({"kill all kivra sessions on this machine", "standard", true, -1});
  }
  // The "kivra" line is present with or without a viewer and differs in being enabled. Toggle
  // state is -1 for lines without a check mark, and 0 for "start on login" as the config folder
  // starts empty.
  for (const Row& row : std::vector<Row>{{"", "separator", true, -1},
                                         {"kivra", "standard", c.viewer, -1},
                                         {"open zorvane", "standard", true, -1},
                                         {"restart service", "standard", true, -1},
                                         {"start on login", "standard", true, 0},
                                         {"exit", "standard", true, -1}})
    expected.push_back(row);
  // The kivra lines arrive with the monitor's first poll.
  EXPECT_TRUE(eventually([&] { return rows() == expected; })) << ::testing::PrintToString(rows());
}

INSTANTIATE_TEST_SUITE_P(Lines, TrayMenu,
                         ::testing::Values(MenuCase{"plain", online_doc(), false},
                                           MenuCase{"with_viewer", online_doc(), true},
                                           MenuCase{"health", health_doc(), false},
                                           MenuCase{"kivra", with_kivra(online_doc()), true},
                                           MenuCase{"health_and_kivra", with_kivra(health_doc()), false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tray, TooltipAndPictureFollowTheStatusFile) {
  write_status(online_doc());
  build();
  EXPECT_TRUE(eventually([&] { return tooltip().find("\nstatus: connected to Lab") != std::string::npos; }))
      << tooltip();
  EXPECT_EQ(tooltip().rfind("zorvane 4.2.16 · " + machine_hostname() + "\nservice: running", 0), 0u) << tooltip();
  // Taken after the tooltip has shown the online state, so it is the picture for that state and
  // not one from start-up.
  const std::string online = pixmap();
  write_status(health_doc());
  EXPECT_TRUE(eventually([&] { return tooltip().find("\nstatus: auth_error") != std::string::npos; })) << tooltip();
  // Waited for separately, since the tooltip, picture and menu are read in separate calls and need
  // not change at the same instant.
  EXPECT_TRUE(eventually([&] { return pixmap() != online; }));
  EXPECT_TRUE(eventually([&] {
    auto now = rows();
    // Row 4 is the separator in a healthy menu and becomes the reason line once the health part
    // arrives; the size is checked before indexing.
    return now.size() > 4 && std::get<0>(now[4]) == "  no token";
  }));
}

TEST_F(Tray, ALateSeedReadBuildsFromThePlaceholder) {
  // A new manager whose gate is shut. SetUp prepared the earlier one, so running has to be set
  // again here.
  manager_ = std::make_shared<GatedManager>(false);
  manager_->inner_.running = true;
  CapturedLog log;
  write_status(online_doc());
  // The seed hangs in its query, so this takes at least the 500 ms wait before the placeholder is
  // used.
  build();
  EXPECT_TRUE(log.has("WARN [zorvane_desktop_lib::tray] the tray seed read did not answer in 500 ms; building "
                      "the tray from a placeholder"));
  const auto first = rows();
  // The placeholder has the same ten rows as a plain menu, with "checking..." in the service and
  // status lines. It stays that way while the gate is shut, so reading it once is enough.
  ASSERT_EQ(first.size(), 10u);
  EXPECT_EQ(std::get<0>(first[2]), "service: checking...");
  EXPECT_EQ(std::get<0>(first[3]), "status: checking...");
  EXPECT_NE(tooltip().find("\nservice: checking...\nstatus: checking..."), std::string::npos) << tooltip();
  manager_->open();
  // The monitor must replace the placeholder by itself once its query is answered.
  EXPECT_TRUE(eventually([&] {
    auto now = rows();
    return now.size() == 10 && std::get<0>(now[3]) == "status: connected to Lab";
  }));
}

TEST_F(Tray, AnAnsweredSeedShowsTheRealStateAtOnce) {
  // There is no status file either, so the status line reads "unknown" next to a stopped service.
  manager_->inner_.running = false;
  CapturedLog log;
  // Created before the build, so the check mark has to be right in the very first menu and not
  // after a later update.
  ASSERT_TRUE(create_startup_link().ok());
  build();
  const auto first = rows();
  EXPECT_EQ(std::get<0>(first[2]), "service: stopped");
  EXPECT_EQ(std::get<0>(first[3]), "status: unknown");
  ASSERT_EQ(first.size(), 10u);
  // Four text lines, the separator, "kivra", "open zorvane" and "restart service" come first,
  // which puts this line at index 8.
  EXPECT_EQ(first[8], (Row{"start on login", "standard", true, 1}));
  // The other rows could also come from a quick monitor update; the absent warning shows that the
  // seed itself answered in time.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("seed read did not answer"), std::string::npos) << line;
}

TEST_F(Tray, AMenuClickRunsItsAction) {
  write_status(online_doc());
  build();
  auto menu = watcher_->menu(key_);
  ASSERT_TRUE(menu.ok()) << menu.error();
  const auto* restart = FakeWatcher::find_by_label((*menu)["root"], "restart service");
  ASSERT_NE(restart, nullptr);
  ASSERT_TRUE(watcher_->click(key_, (*restart)["id"].get<int>()).ok());
  const fs::path flag = data_.path() / "tmp" / "restart.flag";
  // The text "restart_requested" is 17 bytes long. The size is checked along with existence
  // because the file is written in place and may be seen while still empty.
  EXPECT_TRUE(eventually([&] { return fs::exists(flag) && fs::file_size(flag) == 17; }));

  // Found in the menu read before the first click; restarting does not change the lines, so its id
  // still holds.
  const auto* toggle = FakeWatcher::find_by_label((*menu)["root"], "start on login");
  ASSERT_NE(toggle, nullptr);
  ASSERT_TRUE(watcher_->click(key_, (*toggle)["id"].get<int>()).ok());
  // The mark is read back from the item, which shows that the click went through the action thread
  // and out to the bus again.
  EXPECT_TRUE(eventually([&] { auto now = rows();
    return now.size() == 10 && std::get<3>(now[8]) == 1; }));
  EXPECT_TRUE(startup_link_state());
}

// systemd's own signals bring the service's state: nothing asks the manager
// while nothing changes, and a change shows at once.
TEST_F(Tray, TheServiceStateArrivesFromTheManagerWithoutPolls) {
  auto fake = zorvane::testing::FakeSystemd::start();
  ASSERT_TRUE(fake.ok()) << fake.error();
  zorvane::testing::FakeSystemd systemd(*zorvane::testing::session_bus());
  auto unit = [](const char* active) {
    return nlohmann::json{{"units",
                           {{"zorvane.service",
                             {{"LoadState", "loaded"}, {"ActiveState", active}, {"SubState", "x"},
                              {"UnitFileState", "enabled"}, {"FreezerState", "running"}}}}}};
  };
  // Counts the property reads sent to the fake systemd, the calls a poll of the service's state
  // would make.
  auto get_alls = [&] {
    auto calls = systemd.calls();
    EXPECT_TRUE(calls.ok()) << calls.error();
    int n = 0;
    if (calls.ok())
      for (const auto& c : *calls) n += c["method"] == "GetAll";
    return n;
  };
  ASSERT_TRUE(systemd.configure(unit("active")).ok());
  write_status(online_doc());
  // Here the real systemd manager talks to the fake systemd on the bus; the gated manager is left
  // out.
  build(false, platform::systemd_service_manager());
  // Set by hand because this test starts no watchers. Without a watched status file the monitor
  // does not settle into its quiet.
  app_->try_state<TrayState>()->wake->set_file_watched(true);
  auto service_line = [&] {
    auto now = rows();
    return now.size() > 2 ? std::get<0>(now[2]) : std::string();
  };
  // A state change made before the subscription would not arrive as a signal, so the test waits
  // until Subscribe has been called.
  ASSERT_TRUE(eventually([&] {
    auto calls = systemd.calls();
    return calls.ok() && calls->dump().find("Subscribe") != std::string::npos;
  }));
  // Two polls' worth of quiet: the first poll and the subscription are over.
  zorvane::testing::iterate_for(2500);
  // The number itself does not matter, as start-up may read more than once; it must merely stay
  // the same for the next three seconds.
  const int asked = get_alls();
  zorvane::testing::iterate_for(3000);
  EXPECT_EQ(get_alls(), asked) << "no poll asked the manager";
  EXPECT_EQ(service_line(), "service: running");

  // Only the unit changes and the status file stays as it was, so the new service line has to come
  // from systemd.
  ASSERT_TRUE(systemd.configure(unit("inactive")).ok());
  EXPECT_TRUE(eventually([&] { return service_line() == "service: stopped"; })) << service_line();
}

// The status file's folder deleted and made again under a quiet tray: the
// lost watch ends the quiet, and once the folder is back it is watched
// again, so the tray is quiet again and still sees every new status within
// the second's poll, not at the half-minute re-read.
// Deleted, or moved away (its watch would go along with it).
class TrayLostWatch : public Tray, public ::testing::WithParamInterface<bool> {};

// Runs in four stages: quiet with the folder watched, folder lost, folder back and watched again,
// and quiet once more with quick updates. Both ways of losing the folder go through the same
// stages.
TEST_P(TrayLostWatch, EndsTheQuietUntilTheWatchStandsAgain) {
  auto fake = zorvane::testing::FakeSystemd::start();
  ASSERT_TRUE(fake.ok()) << fake.error();
  zorvane::testing::FakeSystemd systemd(*zorvane::testing::session_bus());
  ASSERT_TRUE(systemd.configure(nlohmann::json{
      {"units",
       {{"zorvane.service",
         {{"LoadState", "loaded"}, {"ActiveState", "active"}, {"SubState", "running"},
          {"UnitFileState", "enabled"}, {"FreezerState", "running"}}}}}}).ok());
  auto get_alls = [&] {
    auto calls = systemd.calls();
    int n = 0;
    if (calls.ok())
      for (const auto& c : *calls) n += c["method"] == "GetAll";
    return n;
  };
  // Gives each write a site name of its own, so the status line tells which version of the file
  // the tray has read.
  auto site = [](const char* name) {
    auto doc = online_doc();
    doc["firebase"]["site_name"] = name;
    return doc;
  };
  auto status_line = [&] {
    auto now = rows();
    return now.size() > 3 ? std::get<0>(now[3]) : std::string();
  };
  write_status(site("First"));
  build(false, platform::systemd_service_manager());
  auto wake = app_->try_state<TrayState>()->wake;
  // The real watchers, with a callback that does nothing but succeed. The same wake object listens
  // to both sides: the first wrapper reports changes of the status, the second whether the watch
  // stands.
  auto watchers = start_watchers(
      data_.path(),
      waking_on_status_change([](std::string_view, const ordered_json&) { return Status(); }, {status_listener(wake)}),
      system_clock(), waking_on_status_watch({status_listener(wake)}));
  ASSERT_TRUE(watchers.ok()) << watchers.error();
  wake->set_file_watched(true);
  ASSERT_TRUE(eventually([&] { return status_line() == "status: connected to First"; })) << status_line();
  // Quiet: no poll asks the manager while nothing changes.
  auto quiet = [&] {
    // Each try compares the call count over a window of 2.5 seconds. The count may still rise
    // while the tray settles, so a noisy window is followed by another, about eight at most in 20
    // seconds.
    return zorvane::testing::poll_until(
        [&] {
          const int asked = get_alls();
          zorvane::testing::iterate_for(2500);
          return get_alls() == asked;
        },
        20000);
  };
  ASSERT_TRUE(quiet());

  const fs::path tmp = data_.path() / "tmp";
  if (GetParam()) {
    // A rename keeps the folder itself alive under another name, so a watch tied to it would go on
    // watching the wrong place without an error.
    fs::rename(tmp, data_.path() / "tmp.old");
  } else {
    fs::remove_all(tmp);
  }
  // The unit is still active but its status file is gone, which reads as "starting". Seeing this
  // also proves that the loss was noticed before the folder is made again.
  ASSERT_TRUE(eventually([&] { return status_line() == "status: starting"; })) << status_line();
  fs::create_directories(tmp);
  // Written the way the service writes it: a temporary file renamed over.
  auto replace_status = [&](const char* name) {
    // Writing beside the target and renaming means a reader finds the old file or the complete new
    // one, not half of it.
    std::ofstream(tmp / "service_status.json.part", std::ios::trunc) << site(name).dump();
    fs::rename(tmp / "service_status.json.part", tmp / "service_status.json");
  };
  replace_status("Second");
  // Gets 20 seconds instead of the usual five, as the watch on the new folder may not stand yet.
  ASSERT_TRUE(zorvane::testing::poll_until([&] { return status_line() == "status: connected to Second"; }, 20000))
      << status_line();
  ASSERT_TRUE(quiet());
  // Quiet again, and each new status shows within the second's poll: not
  // one of two in a row waits for the half-minute re-read.
  for (const char* name : {"Third", "Fourth"}) {
    // A single quick update could be luck, by falling just before a half-minute re-read. A second
    // one right after it cannot be explained that way.
    replace_status(name);
    const auto written = std::chrono::steady_clock::now();
    // The limit is longer than half a minute on purpose: a status that is picked up by the slow
    // re-read still arrives, and then fails the time check below with its real delay.
    ASSERT_TRUE(zorvane::testing::poll_until([&] { return status_line() == std::string("status: connected to ") + name; },
                                             40000))
        << status_line();
    EXPECT_LT(std::chrono::steady_clock::now() - written, kStartupLinkRecheck / 3) << name;
  }
  (*watchers)->stop();
}

// The parameter decides how the folder is lost: false deletes it, true moves it to "tmp.old".
INSTANTIATE_TEST_SUITE_P(Folders, TrayLostWatch, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MovedAway" : "Deleted"; });

}  // namespace
}  // namespace zorvane::desktop

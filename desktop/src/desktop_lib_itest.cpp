// The real zorvane-desktop under a private X server and session bus, with a
// fake StatusNotifierWatcher standing in for the desktop's notification area.
#include <gio/gio.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_bus_client.h"
#include "zorvane/desktop_config/app_config.h"
#include "zorvane/platform/system_bus.h"
#include "zorvane/platform/x11_windows.h"
#include "zorvane/testing/silent_socket.h"
#include "zorvane/testing/x_screensaver.h"

namespace zorvane::desktop {
namespace {

namespace fs = std::filesystem;
using testing::FakeWatcher;
using testing::iterate_for;
using testing::iterate_until;

// Kept as a string for the life of the test program, since the argument vector of each start
// points into it.
const std::string kProgram = std::string(ZORVANE_BINARY_DIR) + "/bin/zorvane-desktop";
// In milliseconds. It is an upper bound for waits that normally end much sooner, so a generous
// value slows only failing tests.
constexpr int kWait = 20000;

// A file that is missing or cannot be opened reads as an empty text. The polling tests rely on
// this: they search a log or report that the program may not have created yet and simply look
// again.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Temporary folders of one test: data folder, per-user config and state.
struct Folders {
  // The three folders lie below `top`, so removing `top` clears up everything; tests also put
  // their own sockets and error files there.
  fs::path top, data, config, state;
  // Creates the folders themselves but not `data/tmp`: a test that seeds a file there has to
  // create that folder before the start.
  Folders() {
    char pattern[] = "/tmp/zorvane-lib-itest-XXXXXX";
    top = mkdtemp(pattern);
    data = top / "data";
    config = top / "config";
    state = top / "state";
    fs::create_directories(data);
    fs::create_directories(config);
    fs::create_directories(state);
  }
  // Uses the form of `remove_all` that reports through an error code. An exception leaving a
  // destructor would end the whole test program.
  ~Folders() {
    std::error_code ec;
    fs::remove_all(top, ec);
  }
  // Below the state folder, not the data folder, so the log can still be read in tests that make
  // the data folder unusable.
  fs::path log() const { return state / std::string(config::kAppIdentifier) / "logs" / "zorvane-desktop.log"; }
  // Expected from start to clean end, whether or not a window is shown.
  fs::path tray_pid() const { return data / "tmp" / "tray.pid"; }
  // Expected only while the main window is shown; the tests use it, beside the count of windows,
  // as the sign of that.
  fs::path gui_pid() const { return data / "tmp" / "gui.pid"; }
};

// One start of the real program, ended at the latest when the object goes out of scope. The exit
// is learned through a callback on the default main context, so `done_` changes only while that
// loop is turned, by `running`, `wait_exit` or one of the waiting helpers.
class Program {
 public:
  // An empty path leaves its setting alone: the test's own working folder, the state folder from
  // `folders`, and the inherited error output.
  Program(const Folders& folders, std::vector<std::string> args, const fs::path& cwd = {},
          const fs::path& state_override = {},
          const std::vector<std::pair<std::string, std::string>>& extra_env = {},
          const fs::path& errors_to = {}) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    if (!errors_to.empty()) g_subprocess_launcher_set_stderr_file_path(launcher, errors_to.c_str());
    // Set before the three folder variables, which therefore win over an entry of the same name. A
    // different state folder has to come through `state_override`.
    for (const auto& [name, value] : extra_env) {
      g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
    }
    g_subprocess_launcher_setenv(launcher, "ZORVANE_DATA_ROOT", folders.data.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", folders.config.c_str(), TRUE);
    const fs::path state = state_override.empty() ? folders.state : state_override;
    g_subprocess_launcher_setenv(launcher, "XDG_STATE_HOME", state.c_str(), TRUE);
    if (!cwd.empty()) g_subprocess_launcher_set_cwd(launcher, cwd.c_str());
    // Holds pointers only: `kProgram` and `args` must outlive the spawn call. The null at the end
    // marks where the list stops.
    std::vector<const char*> argv{kProgram.c_str()};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    // A constructor cannot use the fatal checks, as they return a value-like expression. The
    // failure is recorded instead, and `done_` is set so that `running` says no and nobody waits
    // for an exit that cannot come.
    if (!process_) {
      ADD_FAILURE() << "could not start " << kProgram << ": " << error->message;
      g_error_free(error);
      done_ = true;
      return;
    }
    // The callback receives a bare `this`, so the object must stay at its address until the
    // process has ended. That is why copying is deleted and why the destructor waits.
    g_subprocess_wait_async(
        process_, nullptr,
        [](GObject*, GAsyncResult*, gpointer self) { static_cast<Program*>(self)->done_ = true; }, this);
  }
  // Kills a program that is still running and then turns the loop until the exit is reported.
  // Without that wait the callback could later write into an object that is gone.
  ~Program() {
    if (process_) {
      if (running()) {
        g_subprocess_force_exit(process_);
        wait_exit(kWait);
      }
      g_object_unref(process_);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // GLib gives no identifier once it has seen the process end, and the result is then 0. A pid
  // needed after the exit has to be read before it.
  std::uint32_t pid() const {
    const char* id = g_subprocess_get_identifier(process_);
    return id ? static_cast<std::uint32_t>(std::stoul(id)) : 0;
  }
  // First handles whatever is pending, without blocking. An exit that has been reported but not
  // yet dispatched would otherwise still look like a running program.
  bool running() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return !done_;
  }
  void signal(int sig) { g_subprocess_send_signal(process_, sig); }

  // The exit status, or -1 when the program did not end in time.
  int wait_exit(int timeout_ms) {
    // A start that failed counts as not ended, so a test expecting 0 fails.
    if (!process_) return -1;
    // Running out of time does not end the program; that is left to the destructor.
    if (!iterate_until([&] { return done_; }, timeout_ms)) return -1;
    if (g_subprocess_get_if_exited(process_)) return g_subprocess_get_exit_status(process_);
    // The shell's convention for a death by signal: SIGKILL, number 9, gives 137. It keeps such an
    // end apart from an ordinary exit code of 0.
    return 128 + g_subprocess_get_term_sig(process_);
  }

 private:
  GSubprocess* process_ = nullptr;
  bool done_ = false;
};

// Polls `condition` while the test's own loop keeps turning (the fakes call
// back into it). The bound only stops a broken test from hanging.
bool wait_for(const std::function<bool()>& condition, int timeout_ms = kWait) {
  // The monotonic clock counts microseconds, hence the factor of 1000, and is not moved when the
  // system time is set.
  const gint64 end = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
  // The condition is looked at before the clock, so one that already holds succeeds even with a
  // timeout of 0, and one that comes true during the last turn still counts.
  while (!condition()) {
    if (g_get_monotonic_time() >= end) return false;
    iterate_for(25);
  }
  return true;
}

// Reads the whole log anew at each call and searches for plain text, so a part of a line is
// enough.
bool log_has(const Folders& f, const std::string& text) {
  return read_text(f.log()).find(text) != std::string::npos;
}

// A count for this moment only. An expected window has to be polled for, and an expected absence
// needs a pause first.
std::size_t visible_windows(const Program& p) {
  return platform::x11_window_system()->visible_windows_of(p.pid()).size();
}

// Each test gets fresh folders and a notification area that is up before the program starts. The
// program is a local of the test body, so it has ended before these members are destroyed.
class DesktopProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = testing::session_bus();
    ASSERT_TRUE(conn.ok()) << conn.error();
    conn_ = *conn;
    auto fake = FakeWatcher::start();
    ASSERT_TRUE(fake.ok()) << fake.error();
    fake_ = std::move(fake).value();
    watcher_ = std::make_unique<FakeWatcher>(conn_);
  }

  // Waits until the program's tray item is registered; its key.
  std::string wait_for_tray() {
    // A failure is recorded but not fatal, as a function with a return value cannot use the fatal
    // checks. Callers test the returned key for emptiness and stop there.
    auto items = watcher_->wait_for_items(1, kWait);
    EXPECT_TRUE(items.ok()) << (items.ok() ? "" : items.error());
    return items.ok() ? items->front() : std::string();
  }

  // Clicks the menu line shown as `label`.
  void click(const std::string& item, const std::string& label) {
    // Fetched anew for each click: lines are found by label, and the number to click is taken from
    // the layout as it is now. A fatal check here leaves only this helper, so the calling test
    // carries on and fails at its next wait.
    auto menu = watcher_->menu(item);
    ASSERT_TRUE(menu.ok()) << menu.error();
    // Points into `menu`, which therefore has to live until the click is sent.
    const auto* line = FakeWatcher::find_by_label((*menu)["root"], label);
    ASSERT_NE(line, nullptr) << label << " in " << menu->dump();
    ASSERT_TRUE(watcher_->click(item, (*line)["id"].get<int>()).ok());
  }

  Folders folders_;
  GDBusConnection* conn_ = nullptr;
  std::unique_ptr<testing::FakeProcess> fake_;
  std::unique_ptr<FakeWatcher> watcher_;
};

// Start-up order is read from the log: the tray pid file, the gui pid file, then the tray item.
// Comparing positions in one text avoids timing each step.
TEST_F(DesktopProgram, StartsInOrderShowsTheWindowAndStopsCleanlyOnSigterm) {
  Program p(folders_, {});
  const std::string item = wait_for_tray();
  ASSERT_FALSE(item.empty());
  ASSERT_TRUE(wait_for([&] { return visible_windows(p) == 1; }));
  // The watcher lists the item before the program has read its answer and
  // logged the registration.
  ASSERT_TRUE(wait_for([&] { return log_has(folders_, "tray item zorvane registered"); }));

  const std::string log = read_text(folders_.log());
  const auto tray_pid = log.find("[INFO][zorvane_desktop_lib] wrote " + folders_.tray_pid().string());
  const auto gui_pid = log.find("[INFO][zorvane_desktop_lib::tray] wrote " + folders_.gui_pid().string());
  const auto tray = log.find("tray item zorvane registered");
  ASSERT_NE(tray_pid, std::string::npos) << log;
  ASSERT_NE(gui_pid, std::string::npos) << log;
  ASSERT_NE(tray, std::string::npos) << log;
  EXPECT_LT(tray_pid, gui_pid) << log;
  EXPECT_LT(gui_pid, tray) << log;
  // Exact equality: the file holds the decimal pid alone, with no line end.
  EXPECT_EQ(read_text(folders_.tray_pid()), std::to_string(p.pid()));
  EXPECT_EQ(read_text(folders_.gui_pid()), std::to_string(p.pid()));

  auto menu = watcher_->menu(item);
  ASSERT_TRUE(menu.ok()) << menu.error();
  // No service manager answers for zorvane.service here: the first read
  // already says so.
  for (const char* line : {"service: stopped", "status: unknown", "open zorvane", "restart service",
                           "start on login", "exit"}) {
    EXPECT_NE(FakeWatcher::find_by_label((*menu)["root"], line), nullptr) << line << " in " << menu->dump();
  }

  p.signal(SIGTERM);
  // 0 shows that the program handled the signal and left by itself. Killed by it, `wait_exit`
  // would give 128 + 15 = 143.
  EXPECT_EQ(p.wait_exit(kWait), 0);
  EXPECT_FALSE(fs::exists(folders_.tray_pid()));
  EXPECT_FALSE(fs::exists(folders_.gui_pid()));
}

// The /proc folder of the program's web process, once it has one.
std::optional<fs::path> web_process_of(const Program& p) {
  // Takes the error of opening the folder, so the search then finds nothing instead of throwing.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    // Keeps process folders, whose names are digits only, and skips entries such as `self`.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read. The text is then empty, has no closing
    // parenthesis, and the entry is passed over.
    const std::string stat = read_text(entry.path() / "stat");
    // The last parenthesis is sought because the process name stands between parentheses and may
    // itself contain blanks or parentheses.
    const auto close = stat.rfind(')');
    // The kernel keeps 15 characters of a name, so the last letter of `WebKitWebProcess` is cut
    // off.
    if (close == std::string::npos || stat.find("WebKitWebProces") == std::string::npos) continue;
    // After the parenthesis come a blank, the state letter and another blank, so the parent's pid
    // starts 4 places on. In `123 (WebKitWebProces) S 45 45` the text cut out is `45`. Only a
    // direct child of `p` matches, which keeps other programs' web processes out.
    if (std::stoul(stat.substr(close + 4, stat.find(' ', close + 4) - close - 4)) != p.pid()) continue;
    return entry.path();
  }
  return std::nullopt;
}

// The names of the threads of the program's web process, once it has one.
std::vector<std::string> web_process_threads(const Program& p) {
  std::vector<std::string> names;
  auto process = web_process_of(p);
  // An empty list means not there yet, so a caller can simply poll.
  if (!process) return names;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(*process / "task", ec)) {
    std::string name = read_text(task.path() / "comm");
    // The kernel ends `comm` with a line end, which would break comparison with a plain name.
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

// On a machine with only a software GL driver, the engine's GL compositor
// makes every cold start compile shaders and keeps a thread per core and a
// second copy of every layer; the dashboard draws in software instead.
TEST_F(DesktopProgram, TheDashboardIsDrawnWithoutTheGlCompositor) {
  Program p(folders_, {});
  ASSERT_FALSE(wait_for_tray().empty());
  ASSERT_TRUE(wait_for([&] { return visible_windows(p) == 1; }));
  std::vector<std::string> threads;
  ASSERT_TRUE(wait_for([&] {
    threads = web_process_threads(p);
    // `gmain` is the name GLib gives its own worker thread; seeing it shows that the web process
    // has begun to set itself up.
    return std::find(threads.begin(), threads.end(), "gmain") != threads.end();
  }));
  // The test looks for threads that should be absent, and an absence cannot be waited for. A fixed
  // pause gives them time to appear.
  iterate_for(1500);  // the page has painted by now
  // Read again, because the list from the wait above dates from before the page was drawn.
  threads = web_process_threads(p);
  for (const auto& name : threads) {
    // Mesa's software renderer names its worker threads after itself, so one such name would mean
    // that GL drawing had been set up.
    EXPECT_EQ(name.find("llvmpipe"), std::string::npos) << name;
    EXPECT_EQ(name.find("Compositor"), std::string::npos) << name;
  }
}

// Set up for GPU drawing, the engine would load and start the GL driver in
// the program itself before it even started the web process. The switch
// is in force by the time the engine starts its processes, which inherit
// the program's environment at that moment.
TEST_F(DesktopProgram, TheEngineStartsWithoutAGpuRenderer) {
  Program p(folders_, {});
  ASSERT_TRUE(wait_for([&] { return visible_windows(p) == 1; }));
  std::optional<fs::path> process;
  // The assignment inside the condition keeps the folder that was found, so the check below reads
  // the same process the wait saw.
  ASSERT_TRUE(wait_for([&] { return (process = web_process_of(p)).has_value(); }));
  std::string environment = read_text(*process / "environ");
  // The kernel separates the entries with NUL bytes. With line ends in their place, and one put in
  // front, the search matches a whole entry: neither a longer variable name nor a value such as
  // `10` would pass.
  std::replace(environment.begin(), environment.end(), '\0', '\n');
  EXPECT_NE(("\n" + environment).find("\nWEBKIT_DISABLE_DMABUF_RENDERER=1\n"), std::string::npos);
}

struct TrayFlagCase {
  const char* name;
  const char* flag;
  // Says which branch the test takes: hidden with the log line, or shown without it.
  bool stays_hidden;
};

class TrayFlag : public DesktopProgram, public ::testing::WithParamInterface<TrayFlagCase> {};

// Both outcomes must leave a tray item and a tray pid file; only the window, the gui pid file and
// the log line differ.
TEST_P(TrayFlag, OnlyTheExactFlagKeepsTheWindowHidden) {
  const auto& c = GetParam();
  Program p(folders_, {c.flag});
  ASSERT_FALSE(wait_for_tray().empty());
  ASSERT_TRUE(wait_for([&] { return fs::exists(folders_.tray_pid()); }));
  if (c.stays_hidden) {
    // The decision to stay hidden is waited for first. Counting windows straight away would also
    // find none in a program that had yet to show one.
    ASSERT_TRUE(wait_for([&] { return log_has(folders_, "started with --tray — staying in the notification area"); }));
    iterate_for(300);
    EXPECT_EQ(visible_windows(p), 0u);
    EXPECT_FALSE(fs::exists(folders_.gui_pid()));
  } else {
    EXPECT_TRUE(wait_for([&] { return visible_windows(p) == 1 && fs::exists(folders_.gui_pid()); }));
    // Looked at after the window is up, when the program has already taken its decision.
    EXPECT_FALSE(log_has(folders_, "staying in the notification area"));
  }
  EXPECT_TRUE(p.running());
}

// The flag is compared as a whole and by case: `--TRAY` and `--tray=1` are treated like a start
// without it.
INSTANTIATE_TEST_SUITE_P(Flags, TrayFlag,
                         ::testing::Values(TrayFlagCase{"exact", "--tray", true},
                                           TrayFlagCase{"upper_case", "--TRAY", false},
                                           TrayFlagCase{"with_value", "--tray=1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Walks through the life of the window in one run: shown, closed into hiding, shown from the menu,
// ended from the menu. The gui pid file must follow the window each time, while the tray pid file
// stays until the exit.
TEST_F(DesktopProgram, ClosingMainHidesItAndTheTrayBringsItBackAndExits) {
  Program p(folders_, {});
  const std::string item = wait_for_tray();
  ASSERT_FALSE(item.empty());
  ASSERT_TRUE(wait_for([&] { return visible_windows(p) == 1 && fs::exists(folders_.gui_pid()); }));

  auto x11 = platform::x11_window_system();
  const auto windows = x11->visible_windows_of(p.pid());
  ASSERT_EQ(windows.size(), 1u);
  // Asks for the close, as a window manager does, rather than destroying the window, so the
  // program can choose to hide it.
  ASSERT_TRUE(x11->request_close(windows[0]));
  ASSERT_TRUE(wait_for([&] { return visible_windows(p) == 0 && !fs::exists(folders_.gui_pid()); }));
  // Leaves time for an exit that a close might wrongly set off; checked at once, a program about
  // to end would still count as running.
  iterate_for(300);
  EXPECT_TRUE(p.running());
  EXPECT_TRUE(fs::exists(folders_.tray_pid()));
  EXPECT_TRUE(fs::exists(folders_.config / std::string(config::kAppIdentifier) / "layout.json"));

  click(item, "open zorvane");
  ASSERT_TRUE(wait_for([&] { return visible_windows(p) == 1 && fs::exists(folders_.gui_pid()); }));

  click(item, "exit");
  EXPECT_EQ(p.wait_exit(kWait), 0);
  EXPECT_FALSE(fs::exists(folders_.tray_pid()));
  EXPECT_FALSE(fs::exists(folders_.gui_pid()));
}

TEST_F(DesktopProgram, LeftClickOnTheIconShowsTheHiddenWindow) {
  Program p(folders_, {"--tray"});
  const std::string item = wait_for_tray();
  ASSERT_FALSE(item.empty());
  // Waits until the start has settled on staying hidden, so the window that appears next is due to
  // the click.
  ASSERT_TRUE(wait_for([&] { return log_has(folders_, "staying in the notification area"); }));
  ASSERT_TRUE(watcher_->activate(item, 10, 10).ok());
  EXPECT_TRUE(wait_for([&] { return visible_windows(p) == 1 && fs::exists(folders_.gui_pid()); }));
}

// The first program stays hidden, so its window shows what each later start passed on. Both later
// starts end with 0; with `--tray` among the arguments nothing appears, and without it the window
// does.
TEST_F(DesktopProgram, ASecondStartForwardsAndEndsAndOnlyTrayStaysHidden) {
  Program first(folders_, {"--tray"});
  ASSERT_FALSE(wait_for_tray().empty());
  ASSERT_TRUE(wait_for([&] { return log_has(folders_, "staying in the notification area"); }));

  Program tray_only(folders_, {"--tray", "--pair"}, folders_.top);
  EXPECT_EQ(tray_only.wait_exit(kWait), 0);
  // Gives a wrongly forwarded request time to show the window before its absence is checked.
  iterate_for(300);
  EXPECT_EQ(visible_windows(first), 0u);
  EXPECT_FALSE(fs::exists(folders_.gui_pid()));

  Program plain(folders_, {}, folders_.top);
  EXPECT_EQ(plain.wait_exit(kWait), 0);
  EXPECT_TRUE(wait_for([&] { return visible_windows(first) == 1 && fs::exists(folders_.gui_pid()); }));
  // The pid is the first program's: the window was opened there and not by the second start.
  EXPECT_EQ(read_text(folders_.gui_pid()), std::to_string(first.pid()));
  EXPECT_TRUE(first.running());
}

// A running program that does not answer (stopped here) holds a second
// start only a few seconds; it ends with code 0 and says why, and the
// running one carries on once it goes on.
TEST_F(DesktopProgram, ASecondStartEndsWhenTheRunningOneDoesNotAnswer) {
  Program first(folders_, {"--tray"});
  ASSERT_FALSE(wait_for_tray().empty());
  // A stopped process keeps its bus connection and its place as the running program but answers
  // nothing.
  first.signal(SIGSTOP);
  const fs::path errors = folders_.top / "second-start-errors.txt";
  // The error output goes to a file of its own, because the reason for giving up is looked for
  // there.
  Program second(folders_, {}, folders_.top, {}, {}, errors);
  // The code is kept and the first program woken before anything is checked, so it is running
  // again for the later checks.
  const int code = second.wait_exit(kWait);
  first.signal(SIGCONT);
  EXPECT_EQ(code, 0) << read_text(errors);
  EXPECT_NE(read_text(errors).find("did not take this start's arguments"), std::string::npos)
      << read_text(errors);
  EXPECT_TRUE(first.running());
  // The stop may have come before this line was logged, so it is waited for only after the program
  // goes on.
  EXPECT_TRUE(wait_for([&] { return log_has(folders_, "staying in the notification area"); }));
}

TEST_F(DesktopProgram, AnotherProcessesPidFileIsLeftInPlaceAtExit) {
  fs::create_directories(folders_.data / "tmp");
  // Stands for a pid file of another process. The temporary stream closes at the end of the
  // statement, so the content is on disk before the program starts.
  std::ofstream(folders_.gui_pid()) << "1";
  Program p(folders_, {"--tray"});
  ASSERT_FALSE(wait_for_tray().empty());
  ASSERT_TRUE(wait_for([&] { return fs::exists(folders_.tray_pid()); }));
  // SIGINT has to end the program as orderly as SIGTERM does in the first test.
  p.signal(SIGINT);
  EXPECT_EQ(p.wait_exit(kWait), 0);
  EXPECT_FALSE(fs::exists(folders_.tray_pid()));
  // The content differs from this program's pid, so the exit must leave the file and its text
  // alone, while its own tray pid file goes.
  EXPECT_EQ(read_text(folders_.gui_pid()), "1");
}

TEST_F(DesktopProgram, AnUnwritableDataFolderStillGivesWindowAndTray) {
  // A plain file where the data folder should be: nothing can be created in it.
  fs::remove_all(folders_.data);
  // A file in the folder's place blocks creation for any user; taking away write permission would
  // not stop a test that runs as root.
  std::ofstream(folders_.data) << "not a folder";
  Program p(folders_, {});
  ASSERT_FALSE(wait_for_tray().empty());
  EXPECT_TRUE(wait_for([&] { return visible_windows(p) == 1; }));
  EXPECT_TRUE(wait_for(
      [&] { return log_has(folders_, "[WARN][zorvane_desktop_lib] could not write the tray pid file: "); }));
  // A warning for each pid file: failing to write one must not keep the other, the window or the
  // tray from being tried.
  EXPECT_TRUE(wait_for([&] {
    return log_has(folders_, "[WARN][zorvane_desktop_lib::tray] could not write the gui pid file: ");
  }));
  EXPECT_TRUE(p.running());
}

TEST_F(DesktopProgram, ALogFolderThatCannotBeMadeEndsStartUp) {
  const fs::path blocked = folders_.top / "state-file";
  std::ofstream(blocked) << "not a folder";
  // The blocked path becomes the state folder, below which the log folder would have to be made.
  Program p(folders_, {}, {}, blocked);
  const int status = p.wait_exit(kWait);
  EXPECT_NE(status, 0);
  // -1 is what `wait_exit` gives when time runs out. It would pass the check for a non-zero
  // status, so it is ruled out separately.
  EXPECT_NE(status, -1) << "the program did not end";
  EXPECT_FALSE(fs::exists(folders_.tray_pid()));
}

TEST_F(DesktopProgram, ATrayThatCannotBeBuiltEndsStartUpWithoutLeavingPidFiles) {
  // No session bus for this program: the tray item cannot be put anywhere.
  Program p(folders_, {}, {}, {},
            {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folders_.top / "no-bus").string()}});
  const int status = p.wait_exit(kWait);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1) << "the program did not end";
  // Shows that the tray pid file had been written before start-up failed, so its absence below
  // means it was taken away again.
  EXPECT_TRUE(log_has(folders_, "wrote " + folders_.tray_pid().string())) << read_text(folders_.log());
  EXPECT_FALSE(fs::exists(folders_.tray_pid()));
  EXPECT_FALSE(fs::exists(folders_.gui_pid()));
}

TEST_F(DesktopProgram, KeepsTheScreensAwakeWhenAskedAndLetsGoAtExit) {
  // logind is looked for on the system bus: here the private bus, where the
  // stand-in answers for it too.
  const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  auto saver = testing::FakeScreenSaver::start(/*login1=*/true);
  ASSERT_TRUE(saver.ok()) << saver.error();
  testing::FakeScreenSaver control(conn_);
  // A known value other than 0: the hold sets 0, and the end must bring back exactly 300, so
  // neither an untouched nor a guessed value passes.
  ASSERT_TRUE(testing::set_x_screensaver_timeout(300));
  fs::create_directories(folders_.data / "tmp");
  // The wish is put in place before the start, where the program finds it on reading the file.
  std::ofstream(folders_.data / "tmp" / "service_status.json") << R"({"keep_awake":{"wanted":true}})";
  const fs::path report = folders_.data / "ipc" / "keep_awake.json";

  Program p(folders_, {"--tray"}, {}, {}, {{"DBUS_SYSTEM_BUS_ADDRESS", bus}});
  ASSERT_FALSE(wait_for_tray().empty());
  ASSERT_TRUE(wait_for([&] { return read_text(report).find(R"("held":true)") != std::string::npos; }))
      << read_text(folders_.log());
  EXPECT_TRUE(log_has(folders_, "[INFO][zorvane_desktop_lib::awake] keep screens awake: held by execution_state"));
  auto held = control.state();
  ASSERT_TRUE(held.ok()) << held.error();
  // Exactly one of each: a repeated request while the hold is in force would leave more.
  EXPECT_EQ((*held)["active"].size(), 1u);
  EXPECT_EQ((*held)["sleep_inhibitors"].size(), 1u);
  // In X, 0 switches the built-in screen saver off.
  EXPECT_EQ(testing::x_screensaver_timeout(), 0);

  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(kWait), 0);
  EXPECT_EQ(testing::x_screensaver_timeout(), 300) << "the screen saver does not stay off";
  // The report is read after the exit, so the program must have rewritten it while stopping.
  EXPECT_NE(read_text(report).find(R"("held":false)"), std::string::npos) << read_text(report);
  auto released = control.state();
  ASSERT_TRUE(released.ok()) << released.error();
  EXPECT_TRUE((*released)["active"].empty()) << released->dump();
}

// Both parts of a window's WM_CLASS, as "instance/class".
std::string wm_class(platform::WindowId window) {
  // A short-lived connection of its own to the display named in the environment, closed again
  // before returning.
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  std::string out;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      x, xcb_get_property(x, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
  if (reply != nullptr) {
    // The length is passed along because the value contains a NUL between its two parts; read as a
    // C string it would end after the first.
    out.assign(static_cast<const char*>(xcb_get_property_value(reply)),
               static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    // Replies from xcb are allocated with `malloc` and belong to the caller.
    free(reply);
  }
  xcb_disconnect(x);
  // "instance\0class\0"
  if (!out.empty() && out.back() == '\0') out.pop_back();
  std::replace(out.begin(), out.end(), '\0', '/');
  return out;
}

// The client leader GTK names for `window` (the program's group window).
platform::WindowId client_leader(platform::WindowId window) {
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  // 0 is not a valid window and stands for no leader found.
  platform::WindowId leader = 0;
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(x, xcb_intern_atom(x, 1, 16, "WM_CLIENT_LEADER"), nullptr);
  if (atom != nullptr) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        x, xcb_get_property(x, 0, window, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    // A property that is not set comes back with length 0. Only a full four-byte window number is
    // read.
    if (reply != nullptr && xcb_get_property_value_length(reply) == 4)
      leader = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    free(reply);
    free(atom);
  }
  xcb_disconnect(x);
  return leader;
}

// Desktops match windows, notifications and autostart entries by this one name. It is compared in
// the window, its leader, the notification and the login entry; if one differed, the program could
// show up as two.
TEST_F(DesktopProgram, TheWindowTheNotificationsAndTheLoginEntryNameOneProgram) {
  auto daemon = testing::FakeNotifications::start();
  ASSERT_TRUE(daemon.ok()) << daemon.error();
  testing::FakeNotifications notifications(conn_);
  // No service manager to reach: "restart service" fails with a notification.
  Program p(folders_, {}, {}, {},
            {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folders_.top / "no-bus").string()}});
  const std::string item = wait_for_tray();
  ASSERT_FALSE(item.empty());
  ASSERT_TRUE(wait_for([&] { return visible_windows(p) == 1; }));
  const auto windows = platform::x11_window_system()->visible_windows_of(p.pid());
  ASSERT_EQ(windows.size(), 1u);
  const std::string name(config::kDesktopEntryId);
  EXPECT_EQ(wm_class(windows[0]), name + "/" + name);
  const platform::WindowId leader = client_leader(windows[0]);
  ASSERT_NE(leader, 0u);
  EXPECT_EQ(wm_class(leader), name + "/" + name);

  click(item, "restart service");
  nlohmann::json records;
  // Keeps the last list received, so the checks below read the records that ended the wait. A
  // failed question leaves it empty and is asked again.
  ASSERT_TRUE(wait_for([&] {
    auto got = notifications.notifications();
    if (got.ok()) records = *got;
    return !records.empty();
  })) << read_text(folders_.log());
  EXPECT_EQ(records[0]["summary"], "restart failed");
  EXPECT_EQ(records[0]["app_icon"], name);
  EXPECT_EQ(records[0]["hints"]["desktop-entry"], name);

  click(item, "start on login");
  const fs::path entry = folders_.config / "autostart" / "Zorvane.desktop";
  ASSERT_TRUE(wait_for([&] { return fs::exists(entry); }));
  // The line ends on both sides make this match a whole line, so a longer name beginning the same
  // way would not pass.
  EXPECT_NE(read_text(entry).find("\nStartupWMClass=" + name + "\n"), std::string::npos)
      << read_text(entry);
}

TEST_F(DesktopProgram, ATrayStartWithoutAHostSaysSoOnceAndSaysWhenOneComes) {
  // Takes away the host that `SetUp` started, before the program looks for one.
  ASSERT_TRUE(fake_->stop().ok());
  Program p(folders_, {"--tray"});
  const std::string no_host =
      "[WARN][zorvane_shell::tray] no notification-area host is present; the tray icon is not shown";
  ASSERT_TRUE(wait_for([&] { return log_has(folders_, no_host); })) << read_text(folders_.log());
  auto fake = FakeWatcher::start();
  ASSERT_TRUE(fake.ok()) << fake.error();
  // Kept in the fixture so that the new host lives until the test is over.
  fake_ = std::move(fake).value();
  ASSERT_FALSE(wait_for_tray().empty());
  EXPECT_TRUE(wait_for([&] {
    return log_has(folders_,
                   "[INFO][zorvane_shell::tray] a notification-area host appeared; the tray icon is shown");
  })) << read_text(folders_.log());
  const std::string log = read_text(folders_.log());
  // The first and the last place are the same only when the text occurs once, so a warning
  // repeated at each retry is caught.
  EXPECT_EQ(log.find(no_host), log.rfind(no_host)) << log;
}

TEST_F(DesktopProgram, ASilentSystemBusHoldsNeitherTheTrayNorTheStop) {
  const fs::path socket = folders_.top / "system_bus_socket";
  // Declared before the program, so the socket stays open until the program has ended.
  zorvane::testing::SilentSocket bus(socket);
  ASSERT_TRUE(bus.ok());
  // The keep-awake holder asks logind on the same bus.
  fs::create_directories(folders_.data / "tmp");
  std::ofstream(folders_.data / "tmp" / "service_status.json") << R"({"keep_awake":{"wanted":true}})";
  Program p(folders_, {"--tray"}, {}, {}, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + socket.string()}});
  const std::string item = wait_for_tray();
  ASSERT_FALSE(item.empty());
  ASSERT_TRUE(wait_for([&] { return log_has(folders_, "tray item zorvane registered"); }))
      << read_text(folders_.log());
  // The toolkit is told from the program's first instruction, not by a
  // change while its threads run: the environment the process started with
  // (the same process) already names the stand-in.
  const std::string environment = read_text(fs::path("/proc") / std::to_string(p.pid()) / "environ");
  EXPECT_NE(environment.find(std::string("DBUS_SYSTEM_BUS_ADDRESS=") + platform::kRefusingSystemBus + '\0'),
            std::string::npos);
  EXPECT_EQ(environment.find("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + socket.string()), std::string::npos);
  // The polls go on and say what they can: the service is not reached.
  ASSERT_TRUE(wait_for([&] {
    auto menu = watcher_->menu(item);
    return menu.ok() && FakeWatcher::find_by_label((*menu)["root"], "service: stopped") != nullptr;
  }));
  ASSERT_TRUE(wait_for([&] { return log_has(folders_, "keep screens awake: held by execution_state"); }))
      << read_text(folders_.log());
  // Taken just before the signal, from a clock that does not jump, so only the stop is measured.
  const auto signalled = std::chrono::steady_clock::now();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(kWait), 0);
  // Far below the limit given to `wait_exit`: a stop that sat out a long reply timeout would end
  // with 0 and still fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(3));
  EXPECT_FALSE(fs::exists(folders_.tray_pid()));
}

// Keep-awake asks logind on the system bus; one that never answers costs it
// that way only: the X server still holds, and the stop is not held.
TEST_F(DesktopProgram, AHoldOnASilentSystemBusStillHoldsAndLetsGoAtTheStop) {
  const fs::path socket = folders_.top / "system_bus_socket";
  zorvane::testing::SilentSocket bus(socket);
  ASSERT_TRUE(bus.ok());
  ASSERT_TRUE(testing::set_x_screensaver_timeout(300));
  fs::create_directories(folders_.data / "tmp");
  std::ofstream(folders_.data / "tmp" / "service_status.json") << R"({"keep_awake":{"wanted":true}})";
  const fs::path report = folders_.data / "ipc" / "keep_awake.json";
  Program p(folders_, {"--tray"}, {}, {}, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + socket.string()}});
  ASSERT_TRUE(wait_for([&] { return read_text(report).find(R"("held":true)") != std::string::npos; }))
      << read_text(folders_.log());
  EXPECT_EQ(testing::x_screensaver_timeout(), 0);
  const auto signalled = std::chrono::steady_clock::now();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(kWait), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(3));
  // Read after the exit, so the value had to be put back within the short stop and not left for a
  // later start.
  EXPECT_EQ(testing::x_screensaver_timeout(), 300);
}

// A hold ended by SIGKILL cannot put anything back; the next start, finding
// no want, puts back the timeout it switched off from what it wrote down.
// On a bare window manager and on a desktop with a screen saver service.
class KilledHold : public DesktopProgram, public ::testing::WithParamInterface<bool> {};

TEST_P(KilledHold, IsPutBackByTheNextStartWithoutAWant) {
  const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::unique_ptr<testing::FakeProcess> saver;
  if (GetParam()) {
    auto started = testing::FakeScreenSaver::start(/*login1=*/true);
    ASSERT_TRUE(started.ok()) << started.error();
    saver = std::move(started).value();
  }
  ASSERT_TRUE(testing::set_x_screensaver_timeout(300));
  fs::create_directories(folders_.data / "tmp");
  const fs::path status = folders_.data / "tmp" / "service_status.json";
  std::ofstream(status) << R"({"keep_awake":{"wanted":true}})";
  const fs::path report = folders_.data / "ipc" / "keep_awake.json";
  {
    Program p(folders_, {"--tray"}, {}, {}, {{"DBUS_SYSTEM_BUS_ADDRESS", bus}});
    ASSERT_TRUE(wait_for([&] { return read_text(report).find(R"("held":true)") != std::string::npos; }))
        << read_text(folders_.log());
    // Confirms that the hold reached the X server; without this, a 300 at the end could mean it
    // had never been changed.
    ASSERT_EQ(testing::x_screensaver_timeout(), 0);
    p.signal(SIGKILL);
    // SIGKILL cannot be caught, so no clean-up code runs: 128 + 9 = 137.
    ASSERT_EQ(p.wait_exit(kWait), 128 + SIGKILL);
  }
  EXPECT_EQ(testing::x_screensaver_timeout(), 0) << "nothing could put it back";
  // With the status file gone the next start finds no wish, so it must restore the timeout and not
  // take a new hold.
  fs::remove(status);

  Program again(folders_, {"--tray"}, {}, {}, {{"DBUS_SYSTEM_BUS_ADDRESS", bus}});
  EXPECT_TRUE(wait_for([] { return testing::x_screensaver_timeout() == 300; })) << read_text(folders_.log());
  // The report still says held from the killed run, so waiting for the new reason shows that the
  // second program has rewritten it.
  EXPECT_TRUE(wait_for([&] { return read_text(report).find(R"("reason":"not_wanted")") != std::string::npos; }));
  // The note of the old timeout has to go once it is used; left behind, it could be applied again
  // over a value set in the meantime.
  EXPECT_FALSE(fs::exists(folders_.state / std::string(config::kAppIdentifier) / "keep_awake_saved.json"));
}

// The names replace the default numbering, so a failure says at once which kind of session it was.
INSTANTIATE_TEST_SUITE_P(Sessions, KilledHold, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithScreenSaverService" : "Bare"; });

}  // namespace
}  // namespace zorvane::desktop

// Process termination against real child processes on a real X server.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "process_ctl.h"
#include "zorvane/platform/x11_windows.h"

extern char** environ;

namespace zorvane::desktop {
namespace {

const std::string kWindowHelper = std::filesystem::canonical(ZORVANE_TEST_WINDOW).string();
const std::string kSleeper = std::filesystem::canonical(ZORVANE_TEST_SLEEPER).string();
const std::string kWindowManager = std::filesystem::canonical(ZORVANE_TEST_WM).string();
constexpr const char* kDash = " \u2014 ";

// A helper program started for one test; killed and reaped when the test
// ends, whatever the test did to it.
class Child {
 public:
  // Without `says_ready` (a program of the machine's), nothing is awaited.
  explicit Child(std::vector<std::string> argv, const std::string& cwd = "", bool says_ready = true) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (says_ready) {
      posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc == 0 && !says_ready) {
      pid_ = pid;
      ready_ = true;
    } else if (rc == 0) {
      pid_ = pid;
      // The helper says "ready" once its windows are on screen (a program
      // of the machine's may say other things first).
      std::string said;
      char buffer[256];
      while (!ready_ && said.size() < 65536) {
        ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0) break;
        said.append(buffer, static_cast<std::size_t>(got));
        ready_ = said.rfind("ready\n", 0) == 0 || said.find("\nready\n") != std::string::npos;
      }
    }
    // Kept open: a program that writes more after "ready" must not die of
    // a closed pipe.
    output_ = out[0];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(output_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool ready() const { return ready_; }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

  // Still running: not ended, not even a zombie.
  bool running() {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }
  // The wait status once it has ended.
  int reap() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  bool ready_ = false;
  bool reaped_ = false;
};

// The identity as the usual recorder on Linux (psutil, which a service
// would use) reads it: an account of the process that does not go through
// our code, with the kernel's clock-tick precision.
struct Oracle {
  double createTime = -1;
  std::string exe;
};

Oracle recorded_by_psutil(std::uint32_t pid) {
  std::string command =
      "/usr/bin/python3 -c 'import psutil, sys; p = psutil.Process(int(sys.argv[1])); "
      "print(repr(p.create_time())); print(p.exe())' " +
      std::to_string(pid);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  char time[64] = {};
  char exe[4096] = {};
  Oracle oracle;
  if (fgets(time, sizeof time, pipe) && fgets(exe, sizeof exe, pipe)) {
    oracle.createTime = std::strtod(time, nullptr);
    oracle.exe = exe;
    if (!oracle.exe.empty() && oracle.exe.back() == '\n') oracle.exe.pop_back();
  }
  pclose(pipe);
  return oracle;
}

double start_time_from_psutil(std::uint32_t pid) { return recorded_by_psutil(pid).createTime; }

const double kTick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));

TEST(ProcessIdentity, StartTimeAndImageAreThoseOfTheProcess) {
  Child child({kSleeper});
  ASSERT_TRUE(child.ready());
  auto handle = platform::process_system()->open(child.pid());
  ASSERT_TRUE(handle) << handle.error();
  ASSERT_TRUE(*handle);
  auto started = (*handle)->start_time();
  ASSERT_TRUE(started) << started.error();
  EXPECT_NEAR(*started, start_time_from_psutil(child.pid()), 1e-6);
  auto image = (*handle)->image_path();
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(*image, kSleeper);
}

TEST(X11Windows, FindsOnlyTheViewableWindowsOfTheProcess) {
  Child shown({kWindowHelper, "ignore", "2"});
  Child hidden({kWindowHelper, "hidden", "1"});
  ASSERT_TRUE(shown.ready());
  ASSERT_TRUE(hidden.ready());
  auto windows = platform::x11_window_system();
  // Without a window manager, the windows to close are the visible ones.
  EXPECT_EQ(windows->visible_windows_of(shown.pid()).size(), 2u);
  EXPECT_TRUE(windows->visible_windows_of(hidden.pid()).empty());
  EXPECT_EQ(windows->windows_to_close(shown.pid()), windows->visible_windows_of(shown.pid()));
  EXPECT_TRUE(windows->windows_to_close(hidden.pid()).empty());
}

// Where a window manager runs, the top-level windows are its frames and the
// clients are listed in _NET_CLIENT_LIST on the root: that list is used.
TEST(X11Windows, PrefersTheWindowManagersClientList) {
  Child child({kWindowHelper, "ignore", "2"});
  ASSERT_TRUE(child.ready());
  auto windows = platform::x11_window_system();
  auto both = windows->windows_to_close(child.pid());
  ASSERT_EQ(both.size(), 2u);

  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(conn));
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
  const char name[] = "_NET_CLIENT_LIST";
  auto* atom = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, sizeof name - 1, name), nullptr);
  ASSERT_NE(atom, nullptr);
  xcb_window_t listed = both[1];
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_WINDOW, 32, 1, &listed);
  std::free(atom);
  std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
  xcb_disconnect(conn);

  EXPECT_EQ(windows->windows_to_close(child.pid()), std::vector<platform::WindowId>{listed});
}

TEST(TerminatePid, AWindowThatClosesOnRequestEndsByItself) {
  Child child({kWindowHelper, "close", "2"});
  ASSERT_TRUE(child.ready());
  auto result = terminate_pid(child.pid(), "zorvane-test-window", std::nullopt, 60'000);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->method, TerminateMethod::WmClose);
  EXPECT_EQ(result->windowsClosed, 2u);
  EXPECT_LT(result->waitedMs, 60'000u);
  EXPECT_EQ(result->imagePath, kWindowHelper);
  int status = child.reap();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(TerminatePid, AWindowThatIgnoresTheRequestIsKilledAfterTheGrace) {
  Child child({kWindowHelper, "ignore", "1"});
  ASSERT_TRUE(child.ready());
  auto result = terminate_pid(child.pid(), kWindowHelper, std::nullopt, 300);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->method, TerminateMethod::Terminated);
  EXPECT_EQ(result->windowsClosed, 1u);
  EXPECT_GE(result->waitedMs, 300u);
  int status = child.reap();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

TEST(TerminatePid, WithoutAGraceTheDefaultIsFiveSeconds) {
  Child child({kWindowHelper, "ignore", "1"});
  ASSERT_TRUE(child.ready());
  auto result = terminate_pid(child.pid(), kWindowHelper, std::nullopt, std::nullopt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->method, TerminateMethod::Terminated);
  EXPECT_GE(result->waitedMs, 5'000u);
}

// No viewable window: killed at once. The grace is an hour, so a grace wait
// would show as a hung test.
struct NoWindowCase {
  const char* name;
  std::vector<std::string> argv;
};

void PrintTo(const NoWindowCase& c, std::ostream* os) { *os << c.name; }

class KilledAtOnce : public ::testing::TestWithParam<NoWindowCase> {};

TEST_P(KilledAtOnce, WithoutWaitingForTheGrace) {
  Child child(GetParam().argv);
  ASSERT_TRUE(child.ready());
  auto result = terminate_pid(child.pid(), GetParam().argv[0], std::nullopt, 3'600'000);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->method, TerminateMethod::Terminated);
  EXPECT_EQ(result->windowsClosed, 0u);
  EXPECT_EQ(result->imagePath, GetParam().argv[0]);
  int status = child.reap();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

INSTANTIATE_TEST_SUITE_P(Table, KilledAtOnce,
                         ::testing::Values(NoWindowCase{"Windowless", {kSleeper}},
                                           NoWindowCase{"HiddenWindow", {kWindowHelper, "hidden", "1"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TerminatePid, AZeroGraceStillAsksTheWindowsFirst) {
  Child child({kWindowHelper, "ignore", "1"});
  ASSERT_TRUE(child.ready());
  auto result = terminate_pid(child.pid(), kWindowHelper, std::nullopt, 0);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->method, TerminateMethod::Terminated);
  EXPECT_EQ(result->windowsClosed, 1u);
}

std::uint32_t pid_max() {
  std::ifstream in("/proc/sys/kernel/pid_max");
  std::uint32_t value = 0;
  in >> value;
  return value;
}

TEST(TerminatePid, APidNoProcessHasIsNotFound) {
  Child reaped({kSleeper});
  ASSERT_TRUE(reaped.ready());
  kill(static_cast<pid_t>(reaped.pid()), SIGKILL);
  reaped.reap();
  for (std::uint32_t pid : {pid_max() + 1, 4'294'967'295u}) {
    auto result = terminate_pid(pid, "anything", RecordedIdentity{1.0, std::string("/x")}, 0);
    ASSERT_TRUE(result) << pid << ": " << result.error();
    EXPECT_EQ(to_json(*result).dump(),
              R"({"method":"not_found","waitedMs":0,"windowsClosed":0,"imagePath":null})");
  }
}

TEST(TerminatePid, AProcessThatEndedButIsNotReapedIsNotFound) {
  Child child({kSleeper});
  ASSERT_TRUE(child.ready());
  kill(static_cast<pid_t>(child.pid()), SIGKILL);
  siginfo_t info{};
  waitid(P_PID, child.pid(), &info, WEXITED | WNOWAIT);  // a zombie now
  auto result = terminate_pid(child.pid(), kSleeper, RecordedIdentity{1.0, std::nullopt}, 0);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->method, TerminateMethod::NotFound);
}

// Refusals leave the process untouched: it still runs, and its windows were
// never asked to close (the helper in "close" mode would have ended).
struct RefusalCase {
  const char* name;
  double time_offset;  // seconds added to the true start time
  std::optional<std::string> recorded_exe;
  std::string expected_exe;
  std::string message;  // "{pid}" stands for the pid
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refused, LeavesTheProcessAlone) {
  Child child({kWindowHelper, "close", "1"});
  ASSERT_TRUE(child.ready());
  const auto& c = GetParam();
  double started = start_time_from_psutil(child.pid());
  ASSERT_GT(started, 0);
  auto result = terminate_pid(child.pid(), c.expected_exe,
                              RecordedIdentity{started + c.time_offset, c.recorded_exe}, 0);
  ASSERT_FALSE(result);
  std::string message = c.message;
  message.replace(message.find("{pid}"), 5, std::to_string(child.pid()));
  EXPECT_EQ(result.error(), message);
  EXPECT_NE(result.error().find("refusing to terminate"), std::string::npos);
  EXPECT_TRUE(child.running());
}

const std::string kNoLonger =
    std::string("pid {pid} is no longer the process the service recorded") + kDash +
    "refusing to terminate it";

INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    ::testing::Values(
        RefusalCase{"StartedOneSecondLater", 1, std::nullopt, "zorvane-test-window", kNoLonger},
        RefusalCase{"StartedOneSecondEarlier", -1, std::nullopt, "zorvane-test-window", kNoLonger},
        RefusalCase{"StartedTwoTicksLater", 2 * kTick, std::nullopt, "zorvane-test-window",
                    kNoLonger},
        RefusalCase{"StartedHalfASecondEarlier", -0.5, std::nullopt, "zorvane-test-window",
                    kNoLonger},
        RefusalCase{"RecordedAnotherImage", 0, std::string("/usr/bin/zorvane-test-window"),
                    "zorvane-test-window", kNoLonger},
        RefusalCase{"RunningAnotherExecutable", 0, kWindowHelper, " \"zorvane-test-sleeper\" ",
                    "pid {pid} is running " + kWindowHelper +
                        ", not  \"zorvane-test-sleeper\" " + kDash + "refusing to terminate it"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminatePid, AMatchingRecordedIdentityLetsTheCloseGoAhead) {
  Child child({kWindowHelper, "close", "1"});
  ASSERT_TRUE(child.ready());
  double started = start_time_from_psutil(child.pid());
  auto result = terminate_pid(child.pid(), "ZORVANE-TEST-WINDOW",
                              RecordedIdentity{started, kWindowHelper}, 60'000);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->method, TerminateMethod::WmClose);
  EXPECT_EQ(result->windowsClosed, 1u);
}

TEST(TerminatePid, ARecordWithinOneTickIsTheSameInstance) {
  for (double offset : {0.0, kTick, -kTick}) {
    Child child({kSleeper});
    ASSERT_TRUE(child.ready());
    Oracle oracle = recorded_by_psutil(child.pid());
    ASSERT_GT(oracle.createTime, 0);
    auto result = terminate_pid(child.pid(), "zorvane-test-sleeper",
                                RecordedIdentity{oracle.createTime + offset, oracle.exe}, 0);
    ASSERT_TRUE(result) << offset << ": " << result.error();
    EXPECT_EQ(result->method, TerminateMethod::Terminated);
  }
}

// ---- the program itself and init -----------------------------------------

TEST(TerminatePid, NeverEndsThisProgramOrInit) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto own = static_cast<std::uint32_t>(getpid());
  auto ours = terminate_pid(own, self, std::nullopt, 0);
  ASSERT_FALSE(ours);
  EXPECT_EQ(ours.error(), fmt::format("pid {} is not a terminable process (it is this program)", own));
  auto init = terminate_pid(1, "init", std::nullopt, 0);
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error(), "pid 1 is not a terminable process");
}

// ---- a fresh folder of files for one test --------------------------------

class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zorvane-proc-XXXXXX").string();
    // Canonical, as the kernel reports the paths of what runs from it.
    if (mkdtemp(pattern.data())) path_ = std::filesystem::canonical(pattern).string();
  }
  ~Folder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// "{dir}" in a case's text stands for the test's folder.
std::string with_folder(std::string text, const std::string& folder) {
  if (auto at = text.find("{dir}"); at != std::string::npos) text.replace(at, 5, folder);
  return text;
}

std::string running_refusal(std::uint32_t pid, const std::string& image, const std::string& expected) {
  return "pid " + std::to_string(pid) + " is running " + image + ", not " + expected + kDash +
         "refusing to terminate it";
}

// ---- an executable replaced or removed while it runs ----------------------

struct ReplacedCase {
  const char* name;
  const char* file;      // the program's file name in the folder
  const char* change;    // "remove", "replace" or "none"
  const char* expected;  // "{dir}" stands for the folder
  bool ended;
};

void PrintTo(const ReplacedCase& c, std::ostream* os) { *os << c.name; }

class ReplacedExecutable : public ::testing::TestWithParam<ReplacedCase> {};

TEST_P(ReplacedExecutable, IsStillTheProcessStartedFromIt) {
  const auto& c = GetParam();
  Folder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string program = folder / c.file;
  std::filesystem::copy_file(kSleeper, program);
  Child child({program});
  ASSERT_TRUE(child.ready());
  // The service records the instance when it starts it, before the upgrade.
  Oracle oracle = recorded_by_psutil(child.pid());
  ASSERT_EQ(oracle.exe, program);
  const std::string change = c.change;
  if (change == "remove") std::filesystem::remove(program);
  if (change == "replace") {
    // As a package manager upgrades: a new file renamed over the old one.
    std::filesystem::copy_file(kSleeper, folder / "new");
    std::filesystem::rename(folder / "new", program);
  }
  const std::string expected = with_folder(c.expected, folder.path());
  const std::string reported = change == "none" ? program : program + " (deleted)";

  auto result = terminate_pid(child.pid(), expected,
                              RecordedIdentity{oracle.createTime, oracle.exe}, 0);
  if (c.ended) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->method, TerminateMethod::Terminated);
    EXPECT_EQ(result->imagePath, reported);
    EXPECT_FALSE(child.running());
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), running_refusal(child.pid(), reported, expected));
    EXPECT_TRUE(child.running());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplacedExecutable,
    ::testing::Values(
        ReplacedCase{"RemovedByPath", "show", "remove", "{dir}/show", true},
        ReplacedCase{"RemovedByName", "show", "remove", "show", true},
        ReplacedCase{"ReplacedByPath", "show", "replace", "{dir}/show", true},
        ReplacedCase{"RemovedIsNotAnother", "show", "remove", "{dir}/other", false},
        // A file really named so is not marked: its name is its own.
        ReplacedCase{"NamedLikeTheMark", "show (deleted)", "none", "show (deleted)", true},
        ReplacedCase{"NamedLikeTheMarkIsNotItsStem", "show (deleted)", "none", "{dir}/show", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- scripts, which run as their interpreter ------------------------------

struct ScriptCase {
  const char* name;
  std::vector<std::string> argv;  // "{dir}" stands for the folder
  bool in_folder;                 // started with the folder as its working folder
  const char* expected;           // "{dir}" stands for the folder
  bool recorded;
  bool ended;
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class Script : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(Script, IsEndedByItsOwnPathOrName) {
  const auto& c = GetParam();
  Folder folder;
  ASSERT_FALSE(folder.path().empty());
  // The shell waits in open(2) on a pipe nobody writes: no child process of
  // its own outlives the test.
  ASSERT_EQ(mkfifo((folder / "never").c_str(), 0600), 0);
  for (const char* name : {"show.sh", "other.sh"}) {
    std::ofstream(folder / name) << "#!/bin/sh\necho ready\nread line < " << (folder / "never")
                                 << "\n";
    std::filesystem::permissions(folder / name, std::filesystem::perms::owner_all);
  }
  std::vector<std::string> argv;
  for (const auto& arg : c.argv) argv.push_back(with_folder(arg, folder.path()));
  Child child(argv, c.in_folder ? folder.path() : "");
  ASSERT_TRUE(child.ready());
  Oracle oracle = recorded_by_psutil(child.pid());
  ASSERT_GT(oracle.createTime, 0);
  const std::string interpreter = std::filesystem::canonical("/bin/sh").string();
  ASSERT_EQ(oracle.exe, interpreter);

  const std::string expected = with_folder(c.expected, folder.path());
  std::optional<RecordedIdentity> recorded;
  if (c.recorded) recorded = RecordedIdentity{oracle.createTime, oracle.exe};
  auto result = terminate_pid(child.pid(), expected, recorded, 3'600'000);
  if (c.ended) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->method, TerminateMethod::Terminated);
    EXPECT_EQ(result->imagePath, interpreter);
    int status = child.reap();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), running_refusal(child.pid(), interpreter, expected));
    EXPECT_TRUE(child.running());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Script,
    ::testing::Values(
        ScriptCase{"ByItsPath", {"{dir}/show.sh"}, false, "{dir}/show.sh", true, true},
        ScriptCase{"ByItsName", {"{dir}/show.sh"}, false, "show.sh", true, true},
        ScriptCase{"StartedRelativeToItsFolder", {"/bin/sh", "-e", "./show.sh"}, true,
                   "{dir}/show.sh", true, true},
        ScriptCase{"AnotherScriptByPath", {"{dir}/other.sh"}, false, "{dir}/show.sh", true, false},
        ScriptCase{"AnotherScriptByName", {"{dir}/other.sh"}, false, "show.sh", true, false},
        ScriptCase{"WithoutARecordedIdentity", {"{dir}/show.sh"}, false, "show.sh", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- windows that carry no _NET_WM_PID -----------------------------------

// The X server names the process behind each local client (X-Resource), so
// a process's windows are found without the property too: only its own, and
// not the popups it shows (a menu, a tooltip).
TEST(X11Windows, FindsTheWindowsOfClientsThatNameNoPid) {
  Child two({kWindowHelper, "--no-pid", "ignore", "2"});
  Child one({kWindowHelper, "--no-pid", "--popup", "ignore", "1"});
  Child named({kWindowHelper, "ignore", "1"});
  ASSERT_TRUE(two.ready());
  ASSERT_TRUE(one.ready());
  ASSERT_TRUE(named.ready());
  auto windows = platform::x11_window_system();
  const auto of_two = windows->windows_to_close(two.pid());
  const auto of_one = windows->windows_to_close(one.pid());
  EXPECT_EQ(of_two.size(), 2u);
  ASSERT_EQ(of_one.size(), 1u);
  EXPECT_EQ(std::find(of_two.begin(), of_two.end(), of_one[0]), of_two.end());
  EXPECT_EQ(windows->windows_to_close(named.pid()).size(), 1u);
}

enum class Manager { None, StandIn, Openbox };

template <typename Condition>
bool wait_until(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(50'000);
  }
  return true;
}

struct NoPidCase {
  const char* name;
  std::vector<std::string> argv;
  bool says_ready;  // the test helper; the machine's programs say nothing
  Manager manager;
};

void PrintTo(const NoPidCase& c, std::ostream* os) { *os << c.name; }

class ClosesWithoutAPid : public ::testing::TestWithParam<NoPidCase> {};

TEST_P(ClosesWithoutAPid, AndTheProgramEndsByItself) {
  const auto& c = GetParam();
  std::optional<Child> manager;
  if (c.manager == Manager::StandIn) manager.emplace(std::vector<std::string>{kWindowManager});
  // Openbox runs its start-up command once it manages the screen.
  if (c.manager == Manager::Openbox) {
    manager.emplace(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable", "--startup", "/bin/echo ready"});
  }
  if (manager) {
    ASSERT_TRUE(manager->ready());
  }
  Child child(c.argv, "", c.says_ready);
  ASSERT_TRUE(child.ready());
  auto windows = platform::x11_window_system();
  // A program of the machine's says nothing once its window is up.
  (void)wait_until([&] { return !windows->windows_to_close(child.pid()).empty(); });
  auto result = terminate_pid(child.pid(), c.argv[0], std::nullopt, 60'000);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->method, TerminateMethod::WmClose);
  EXPECT_GE(result->windowsClosed, 1u);
  int status = child.reap();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClosesWithoutAPid,
    ::testing::Values(NoPidCase{"Helper", {kWindowHelper, "--no-pid", "close", "2"}, true, Manager::None},
                      NoPidCase{"HelperMinimised", {kWindowHelper, "--no-pid", "close", "2", "1"}, true,
                                Manager::StandIn},
                      NoPidCase{"Xeyes", {"/usr/bin/xeyes"}, false, Manager::None},
                      NoPidCase{"XeyesUnderOpenbox", {"/usr/bin/xeyes"}, false, Manager::Openbox}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- under a window manager ----------------------------------------------

// Window managers unmap minimised windows and those on other workspaces;
// the user can still bring them back, so they are asked to close too.
TEST(X11Windows, UnderAWindowManagerCountsEveryManagedWindow) {
  Child manager({kWindowManager});
  ASSERT_TRUE(manager.ready());
  Child child({kWindowHelper, "ignore", "3", "1"});
  Child hidden({kWindowHelper, "hidden", "1"});
  ASSERT_TRUE(child.ready());
  ASSERT_TRUE(hidden.ready());
  auto windows = platform::x11_window_system();
  EXPECT_EQ(windows->windows_to_close(child.pid()).size(), 3u);
  EXPECT_EQ(windows->visible_windows_of(child.pid()).size(), 2u);
  // A window that never asked to be shown is not the window manager's.
  EXPECT_TRUE(windows->windows_to_close(hidden.pid()).empty());
}

TEST(TerminatePid, AMinimisedWindowGetsItsCloseRequest) {
  Child manager({kWindowManager});
  ASSERT_TRUE(manager.ready());
  Child child({kWindowHelper, "close", "1", "1"});
  ASSERT_TRUE(child.ready());
  auto result = terminate_pid(child.pid(), "zorvane-test-window", std::nullopt, 60'000);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->method, TerminateMethod::WmClose);
  EXPECT_EQ(result->windowsClosed, 1u);
  int status = child.reap();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace zorvane::desktop

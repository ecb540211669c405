// Real children of the test program: /bin/sh and /bin/sleep, started
// through the seam and looked at from outside through /proc.
#include "zorvane/platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "zorvane/testing/files.h"

namespace zorvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// The test ends with the reason when the child did not start.
Child started(const ChildSpec& spec) {
  auto outcome = spawn_child(spec);
  if (auto* failed = std::get_if<SpawnFailed>(&outcome)) {
    // gtest's fatal assertions need a function returning void, so a helper that returns a Child
    // throws to end the test.
    throw std::runtime_error(fmt::format("could not start {}: {}", spec.program.string(),
                                         os_error_text(failed->error_number)));
  }
  // Child can be moved but not copied, and std::get on a named variant yields an lvalue, hence the
  // explicit move.
  return std::move(std::get<Child>(outcome));
}

// With sh -c, the word after the script becomes $0. The fixed "sh" fills that place, so args start
// at $1 and "$@" holds exactly them.
ChildSpec shell(std::string script, std::vector<std::string> args = {}) {
  ChildSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", std::move(script), "sh"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  return spec;
}

// Reads until a read of zero bytes, which comes once no process holds the writing end any more. A
// background process that inherited the stream would keep this waiting after the child itself has
// ended.
std::string read_all(ChildPipe& pipe) {
  std::string text;
  char buffer[256];
  for (;;) {
    auto got = pipe.read(buffer);
    if (!got.ok()) {
      ADD_FAILURE() << got.error();
      return text;
    }
    if (*got == 0) return text;
    text.append(buffer, *got);
  }
}

// One line of what the child wrote: its first word, for a process id.
std::string first_line(ChildPipe& pipe) {
  std::string line;
  char c = 0;
  while (true) {
    // Taking one byte at a time leaves whatever follows the newline in the pipe. The result is
    // checked before c, which a failed or empty read leaves at its old value.
    auto got = pipe.read({&c, 1});
    if (!got.ok() || *got == 0 || c == '\n') return line;
    line += c;
  }
}

// The key carries its colon and tab, so what is left of the line is the bare value. A process that
// no longer exists gives an empty string, which gone() relies on.
std::string proc_status_line(int pid, std::string_view key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return {};
}

// Ended: no such process, or a zombie waiting for whoever adopted it. The
// bound only stops a broken test.
bool gone(int pid) {
  // 500 rounds of 10 ms give a process about 5 seconds to end.
  for (int i = 0; i < 500; ++i) {
    const std::string state = proc_status_line(pid, "State:\t");
    if (state.empty() || state[0] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The listing of this program's own folder also names the descriptor the iterator reads it
// through, which is closed again by the time the caller looks at the names.
std::vector<std::string> open_descriptors(int pid) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Spawn, OutputAndErrorAreCapturedApartAndTheExitCodeKept) {
  // The shell's printf repeats its format until the arguments run out, so three arguments give
  // three "out …|" pieces. An argument the shell expanded again would show up as different text.
  ChildSpec spec = shell("printf 'out %s|' \"$@\"; printf 'err' >&2; exit 3", {"a b", "$(touch x)", "*"});
  spec.output = ChildStream::Pipe;
  spec.error = ChildStream::Pipe;
  Child child = started(spec);
  ChildPipe out = child.take_output();
  ChildPipe err = child.take_error();
  ASSERT_TRUE(out && err);
  EXPECT_FALSE(child.take_output()) << "a pipe is taken once";
  // Draining one pipe before the other works here because the error text is three bytes. A child
  // that filled the error pipe would block before closing its output, and this read would never
  // end.
  EXPECT_EQ(read_all(out), "out a b|out $(touch x)|out *|") << "every argument reaches the child as it is";
  EXPECT_EQ(read_all(err), "err");
  auto ended = child.wait();
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_EQ(ended->code, 3);
  EXPECT_EQ(ended->signal, 0);
  // Reaped once; later questions get the same end, and no kill goes out.
  auto again = child.try_reap();
  ASSERT_TRUE(again.ok() && *again);
  EXPECT_EQ((*again)->code, 3);
  // The end kept by wait() answers this before any signal is sent.
  EXPECT_EQ(*child.kill(), KillOutcome::AlreadyGone);
}

TEST(Spawn, RunsInTheWorkingFolderWithNullStreamsByDefault) {
  TempDir folder;
  // Descriptor 1 is left out because it is the pipe the answer travels through.
  ChildSpec spec = shell("pwd; for fd in 0 2; do readlink /proc/self/fd/$fd; done");
  spec.working_folder = folder.path();
  spec.output = ChildStream::Pipe;
  Child child = started(spec);
  ChildPipe out = child.take_output();
  // The canonical form resolves links, so a temporary folder reached through one still compares
  // equal to the physical path.
  EXPECT_EQ(read_all(out), fs::canonical(folder.path()).string() + "\n/dev/null\n/dev/null\n");
  EXPECT_EQ(child.wait()->code, 0);
}

TEST(Spawn, AnInheritedInputIsThisProgramsOwn) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  // dup2 does not copy the close-on-exec flag, so descriptor 0 survives into the child although
  // ends[0] is marked.
  ASSERT_EQ(::dup2(ends[0], 0), 0);
  ChildSpec spec = shell("read line; echo \"got $line\"");
  spec.input = ChildStream::Inherit;
  spec.output = ChildStream::Pipe;
  Child child = started(spec);
  ::dup2(saved, 0);
  ::close(saved);
  ::close(ends[0]);
  // By now the child's descriptor 0 is the remaining reading end. Writing before the child had
  // started would also work, but closing ends[0] before then would leave the pipe without a
  // reader.
  ASSERT_EQ(::write(ends[1], "hello\n", 6), 6);
  ::close(ends[1]);
  ChildPipe out = child.take_output();
  EXPECT_EQ(read_all(out), "got hello\n");
  EXPECT_EQ(child.wait()->code, 0);
}

TEST(Spawn, AHungChildIsEndedAtItsLimitTogetherWithItsGroup) {
  // The background sleep inherits the output pipe and holds it open, so the test reads just the
  // line with its id. The final wait keeps the shell itself running.
  ChildSpec spec = shell("sleep 600 & echo $!; wait");
  spec.output = ChildStream::Pipe;
  spec.group = ChildGroup::Own;
  Child child = started(spec);
  ChildPipe out = child.take_output();
  const int grandchild = std::stoi(first_line(out));
  EXPECT_EQ(proc_status_line(grandchild, "NSpgid:\t"), std::to_string(child.pid())) << "one group for both";

  const auto before = std::chrono::steady_clock::now();
  auto waited = child.wait_for(300ms);
  ASSERT_TRUE(waited.ok()) << waited.error();
  EXPECT_FALSE(*waited) << "a hung child is still running at its limit";
  // wait_for rounds the time left up to whole milliseconds: with 0.4 ms to go it waits 1 ms more
  // and does not return early.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);

  auto killed = child.kill_group();
  ASSERT_TRUE(killed.ok()) << killed.error();
  EXPECT_EQ(*killed, KillOutcome::Sent);
  auto ended = child.wait_for(10s);
  ASSERT_TRUE(ended.ok() && *ended);
  // A child ended by a signal has no exit code; exit_of fills in the signal number alone.
  EXPECT_FALSE((*ended)->code);
  EXPECT_EQ((*ended)->signal, SIGKILL);
  // Waiting for the child says nothing about the grandchild, which is not ours to reap, so its end
  // is polled for through /proc.
  EXPECT_TRUE(gone(grandchild)) << "what the child started outlived it";
  EXPECT_EQ(*child.kill_group(), KillOutcome::AlreadyGone) << "a reaped child's group is nobody's to kill";
}

TEST(Spawn, AKillReachesTheChildAloneAndAGroupKillNeedsAGroup) {
  ChildSpec spec;
  spec.program = "/bin/sleep";
  spec.args = {"600"};
  Child child = started(spec);
  EXPECT_EQ(proc_status_line(child.pid(), "NSpgid:\t"), std::to_string(::getpgrp())) << "this program's group";
  // The child's id names no group here, so killpg would find nothing and a running child would be
  // reported as AlreadyGone. The refusal keeps the two cases apart.
  auto refused = child.kill_group();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the child leads no process group of its own");
  EXPECT_EQ(*child.kill(), KillOutcome::Sent);
  auto ended = child.wait();
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(ended->signal, SIGKILL);
}

TEST(Spawn, ASessionOfItsOwnLeadsItsGroupAndSession) {
  ChildSpec spec;
  spec.program = "/bin/sleep";
  spec.args = {"600"};
  // A new session also makes its leader the head of a new process group with the same id, so
  // kill_group works as it does for ChildGroup::Own.
  spec.group = ChildGroup::Session;
  Child child = started(spec);
  EXPECT_EQ(proc_status_line(child.pid(), "NSsid:\t"), std::to_string(child.pid()));
  EXPECT_EQ(proc_status_line(child.pid(), "NSpgid:\t"), std::to_string(child.pid()));
  EXPECT_EQ(*child.kill_group(), KillOutcome::Sent);
  EXPECT_EQ(child.wait()->signal, SIGKILL);
}

struct MissingCase {
  const char* name;
  const char* program;  // below a fresh folder, written as text when `write` is set
  bool write;
  int error_number;
};

// gtest finds this by argument-dependent lookup and prints the case's name; without it a failure
// would show the struct's raw bytes.
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class SpawnRefused : public ::testing::TestWithParam<MissingCase> {};

TEST_P(SpawnRefused, IsReportedWithTheSystemsReason) {
  TempDir folder;
  const fs::path program = folder.path() / GetParam().program;
  // The file exists but is expected to lack execute permission, which gives EACCES. With that
  // permission, the same text would fail as ENOEXEC.
  if (GetParam().write) testing::write_file(program, "not a program");
  ChildSpec spec;
  spec.program = program;
  auto outcome = spawn_child(spec);
  auto* failed = std::get_if<SpawnFailed>(&outcome);
  ASSERT_NE(failed, nullptr) << "started anyway";
  EXPECT_EQ(failed->error_number, GetParam().error_number) << os_error_text(failed->error_number);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpawnRefused,
                         ::testing::Values(MissingCase{"Missing", "absent", false, ENOENT},
                                           MissingCase{"NotExecutable", "text", true, EACCES}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Spawn, ANameWithoutAFolderIsNotLookedUpOnThePath) {
  ChildSpec spec;
  spec.program = "sh";
  // The folder change happens before the program is started, so "sh" means /sh, whatever folder
  // the tests run in.
  spec.working_folder = "/";
  auto outcome = spawn_child(spec);
  auto* failed = std::get_if<SpawnFailed>(&outcome);
  ASSERT_NE(failed, nullptr) << "sh was found on PATH";
  EXPECT_EQ(failed->error_number, ENOENT);
}

TEST(Spawn, AMissingWorkingFolderIsReported) {
  TempDir folder;
  // /bin/sh itself exists, so the ENOENT below comes from the change of folder.
  ChildSpec spec = shell("exit 0");
  spec.working_folder = folder.path() / "absent";
  auto outcome = spawn_child(spec);
  auto* failed = std::get_if<SpawnFailed>(&outcome);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error_number, ENOENT);
}

// The child's own view of its descriptors, once it runs: a listing of
// /proc from outside would race with the program opening its own files.
constexpr const char* kListDescriptors =
    "import os\n"
    "def is_open(fd):\n"
    "    try:\n"
    "        os.fstat(fd)\n"
    "        return True\n"
    "    except OSError:\n"
    "        return False\n"
    "print(' '.join(str(fd) for fd in range(1024) if is_open(fd)), end='')\n";

TEST(Spawn, TheChildGetsNoDescriptorButItsStandardStreams) {
  // A descriptor this program forgot to mark close-on-exec.
  const int stray = ::open("/dev/null", O_RDONLY);
  // A number below 3 would be one of the standard streams, which spawn_child replaces or keeps,
  // and the test would prove nothing about closing the rest.
  ASSERT_GE(stray, 3);
  ChildSpec spec;
  spec.program = "/usr/bin/python3";
  spec.args = {"-c", kListDescriptors};
  spec.output = ChildStream::Pipe;
  spec.error = ChildStream::Pipe;
  Child child = started(spec);
  ::close(stray);

  // This program's ends of the pipes are close-on-exec, so no other child
  // started meanwhile (by any means) holds them.
  const std::string pipe = fs::read_symlink(fmt::format("/proc/{}/fd/1", child.pid())).string();
  int ours = 0;
  for (const auto& name : open_descriptors(::getpid())) {
    std::error_code ec;
    // Both ends of a pipe show the same link text, so a writing end left open here would be
    // counted too. A descriptor closed since the listing gives an error and an empty path, which
    // does not match.
    if (fs::read_symlink("/proc/self/fd/" + name, ec).string() != pipe) continue;
    ++ours;
    std::ifstream info("/proc/self/fdinfo/" + name);
    std::string key;
    std::string flags;
    // The file holds pairs such as "pos: 0". The loop stops at "flags:" with its value, written in
    // octal, in flags.
    while (info >> key >> flags && key != "flags:") {
    }
    EXPECT_TRUE(std::stoul(flags, nullptr, 8) & O_CLOEXEC) << "descriptor " << name;
  }
  EXPECT_EQ(ours, 1) << "only the reading end stays here";

  ChildPipe out = child.take_output();
  EXPECT_EQ(read_all(out), "0 1 2");
  EXPECT_EQ(child.wait()->code, 0);
}

// A signal set of /proc/<pid>/status, as a number.
std::uint64_t signal_set(int pid, std::string_view key) {
  // The kernel prints the set in hexadecimal with signal n at bit n - 1: signal 10 alone reads as
  // 200. An empty line, from a process already gone, makes stoull throw.
  return std::stoull(proc_status_line(pid, key), nullptr, 16);
}

TEST(Spawn, TheChildGetsNoBlockedOrIgnoredSignal) {
  sigset_t usr1;
  sigset_t before;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  // A child inherits the mask of the thread that starts it, so blocking the signal on this thread
  // is enough.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &before), 0);
  struct sigaction ignore {};
  struct sigaction old {};
  // Ignoring is what has to be tested: exec resets a caught signal to its default by itself, but
  // leaves an ignored one ignored.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &old), 0);

  ChildSpec spec;
  spec.program = "/bin/sleep";
  spec.args = {"600"};
  Child child = started(spec);

  ::sigaction(SIGUSR2, &old, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);

  // Of the C library's own signals above 31 it keeps some ignored in every
  // child it starts; a program of its own sets them up again.
  constexpr std::uint64_t kStandardSignals = (std::uint64_t{1} << 31) - 1;
  EXPECT_EQ(signal_set(child.pid(), "SigBlk:\t"), 0u);
  // The mask keeps bits 0 to 30, which are signals 1 to 31.
  EXPECT_EQ(signal_set(child.pid(), "SigIgn:\t") & kStandardSignals, 0u);

  EXPECT_EQ(*child.kill(), KillOutcome::Sent);
  EXPECT_EQ(child.wait()->signal, SIGKILL);
}

TEST(Spawn, EndedWithinWaitsWithoutReaping) {
  ChildSpec spec = shell("exit 7");
  Child child = started(spec);
  auto ended = child.ended_within(10s);
  ASSERT_TRUE(ended.ok() && *ended);
  // This has to come before try_reap: reaping removes the /proc entry and frees the id for another
  // process.
  EXPECT_EQ(proc_status_line(child.pid(), "State:\t").substr(0, 1), "Z") << "still there to be reaped";
  auto reaped = child.try_reap();
  ASSERT_TRUE(reaped.ok() && *reaped);
  EXPECT_EQ((*reaped)->code, 7);
}

}  // namespace
}  // namespace zorvane::platform

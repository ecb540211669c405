#include "zorvane/platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <cstdint>

#include "pidfd.h"
#include "zorvane/platform/own_environment.h"


#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace zorvane::platform {

struct Child::State {
  pid_t pid = 0;
  UniqueFd pidfd;
  UniqueFd output;
  UniqueFd error;
  bool leads_group = false;
  std::optional<ChildExit> ended;
};

namespace {

ChildExit exit_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ChildExit{info.si_status, 0};
  return ChildExit{std::nullopt, info.si_status};
}

// Both ends close-on-exec from the moment they exist, so a child another
// thread starts meanwhile never holds one (a stray writer would keep the
// stream open past the child's end).
int make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  read_end = UniqueFd(ends[0]);
  write_end = UniqueFd(ends[1]);
  return 0;
}

// The file actions and attributes of one start, released however it ends.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void stream(int target, ChildStream how, const UniqueFd& pipe_write) {
    switch (how) {
      case ChildStream::Null:
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case ChildStream::Pipe:
        posix_spawn_file_actions_adddup2(&actions, pipe_write.get(), target);
        break;
      case ChildStream::Inherit:
        break;
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

}  // namespace

Result<std::size_t> ChildPipe::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EPIPE) return std::size_t{0};
    return fail("{}", os_error_text(errno));
  }
}

PipeStop::PipeStop() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void PipeStop::raise() {
  raised_.store(true);
  // Without the descriptor a waiting reader sees the stop only at its next
  // read; the flag still holds.
  if (!wake_) return;
  const std::uint64_t one = 1;
  while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

Result<std::size_t> ChildPipe::read(std::span<char> buffer, const PipeStop& stop) {
  for (;;) {
    const bool stopping = stop.raised();
    pollfd ready[2] = {{fd_.get(), POLLIN, 0}, {stop.wake_.get(), POLLIN, 0}};
    // Once stopped, only what is there already; else until either comes.
    const int n = ::poll(ready, stopping ? 1 : 2, stopping ? 0 : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("{}", os_error_text(errno));
    }
    // Data, the end or an error: the read tells which.
    if (ready[0].revents != 0) return read(buffer);
    if (stopping) return std::size_t{0};
  }
}

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

int Child::pid() const { return state_->pid; }

ChildPipe Child::take_output() { return ChildPipe(std::move(state_->output)); }

ChildPipe Child::take_error() { return ChildPipe(std::move(state_->error)); }

Result<std::optional<ChildExit>> Child::try_reap() {
  if (state_->ended) return state_->ended;
  for (;;) {
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(state_->pidfd.get()), &info,
                 WEXITED | WNOHANG) != 0) {
      if (errno == EINTR) continue;
      return fail("{}", os_error_text(errno));
    }
    if (info.si_pid == 0) return std::optional<ChildExit>();
    state_->ended = exit_of(info);
    return state_->ended;
  }
}

Result<std::optional<ChildExit>> Child::wait_for(std::chrono::milliseconds limit) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + limit;
  for (;;) {
    auto ended = try_reap();
    if (!ended || *ended) return ended;
    const auto left = ceil<milliseconds>(deadline - steady_clock::now());
    if (left <= milliseconds::zero()) return std::optional<ChildExit>();
    if (auto ready = ended_within(left); !ready) return Error{ready.error()};
  }
}

Result<ChildExit> Child::wait() {
  if (state_->ended) return *state_->ended;
  for (;;) {
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(state_->pidfd.get()), &info, WEXITED) != 0) {
      if (errno == EINTR) continue;
      return fail("{}", os_error_text(errno));
    }
    state_->ended = exit_of(info);
    return *state_->ended;
  }
}

Result<bool> Child::ended_within(std::chrono::milliseconds limit) const {
  return pidfd_ended_within(state_->pidfd.get(), limit);
}

Result<KillOutcome> Child::kill() {
  if (state_->ended) return KillOutcome::AlreadyGone;
  return pidfd_kill(state_->pidfd.get());
}

Result<KillOutcome> Child::kill_group() {
  if (!state_->leads_group) return fail("the child leads no process group of its own");
  // Until the child is reaped its id is taken, so the group of that id is
  // still the child's.
  if (state_->ended) return KillOutcome::AlreadyGone;
  if (::killpg(state_->pid, SIGKILL) == 0) return KillOutcome::Sent;
  if (errno == ESRCH) return KillOutcome::AlreadyGone;
  return fail("{}", os_error_text(errno));
}

std::variant<Child, SpawnFailed> spawn_child(const ChildSpec& spec) {
  if (spec.input == ChildStream::Pipe) return SpawnFailed{EINVAL};
  auto state = std::make_unique<Child::State>();
  UniqueFd output_write;
  UniqueFd error_write;
  if (spec.output == ChildStream::Pipe) {
    if (int e = make_pipe(state->output, output_write)) return SpawnFailed{e};
  }
  if (spec.error == ChildStream::Pipe) {
    if (int e = make_pipe(state->error, error_write)) return SpawnFailed{e};
  }

  SpawnSetup setup;
  setup.stream(0, spec.input, UniqueFd());
  setup.stream(1, spec.output, output_write);
  setup.stream(2, spec.error, error_write);
  if (spec.working_folder) posix_spawn_file_actions_addchdir_np(&setup.actions, spec.working_folder->c_str());
  // Nothing but the three standard streams reaches the child, whether it
  // was opened close-on-exec or not.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  // Signals this program ignores or blocks must not stay so in the child.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (spec.group == ChildGroup::Own) {
    posix_spawnattr_setpgroup(&setup.attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  } else if (spec.group == ChildGroup::Session) {
    flags |= POSIX_SPAWN_SETSID;
  }
  posix_spawnattr_setflags(&setup.attr, flags);
  state->leads_group = spec.group != ChildGroup::Inherit;

  std::vector<std::string> argv_text{spec.program.string()};
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // This program's own variables stay with it.
  std::vector<std::string> env_text = child_environment();
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);

  // posix_spawn, not posix_spawnp: the program is never looked up on PATH.
  const int started = ::posix_spawn(&state->pid, spec.program.c_str(), &setup.actions, &setup.attr,
                                    argv.data(), env.data());
  output_write = UniqueFd();
  error_write = UniqueFd();
  if (started != 0) return SpawnFailed{started};

  // The child is ours and not reaped yet, so its id cannot name anyone else
  // until the pidfd holds it.
  state->pidfd = UniqueFd(::pidfd_open(state->pid, 0));
  if (!state->pidfd.valid()) {
    const int e = errno;
    ::kill(state->pid, SIGKILL);
    while (::waitpid(state->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return SpawnFailed{e};
  }
  return Child(std::move(state));
}

}  // namespace zorvane::platform

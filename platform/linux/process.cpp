#include "zorvane/platform/process.h"

#include "command_line.h"
#include "pidfd.h"

#include <glib.h>
#include <poll.h>
#include <signal.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sstream>
#include <vector>

namespace zorvane::platform {

std::string os_error_text(int error_number) {
  char buffer[256];
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (errno {})", text, error_number);
}

namespace {

Result<std::string> read_whole_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("{}", os_error_text(errno));
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      int error_number = errno;
      ::close(fd);
      return fail("{}", os_error_text(error_number));
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

Result<unsigned long long> boot_time_seconds() {
  auto stat = read_whole_file("/proc/stat");
  if (!stat) return Error{stat.error()};
  std::istringstream lines(*stat);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("btime ", 0) == 0) {
      try {
        return std::stoull(line.substr(6));
      } catch (...) {
        break;
      }
    }
  }
  return fail("the boot time is missing from /proc/stat");
}

long clock_ticks_per_second() { return ::sysconf(_SC_CLK_TCK); }

Result<std::string> read_link(const std::string& link) {
  std::vector<char> buffer(PATH_MAX + 1);
  for (;;) {
    ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0) return fail("{}", os_error_text(errno));
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

// File names need not be UTF-8; the page gets text, with U+FFFD for what
// cannot be read.
std::string valid_text(std::string_view bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string text(valid);
  g_free(valid);
  return text;
}

class PidfdProcess final : public ProcessHandle {
 public:
  PidfdProcess(std::uint32_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~PidfdProcess() override { ::close(pidfd_); }
  PidfdProcess(const PidfdProcess&) = delete;
  PidfdProcess& operator=(const PidfdProcess&) = delete;

  Result<double> start_time() override {
    auto stat = read_whole_file(fmt::format("/proc/{}/stat", pid_));
    if (!stat) return Error{stat.error()};
    // The command name in parentheses may hold blanks and parentheses, so the
    // fields are counted from the last ')'. Field 3 (the state) follows it;
    // field 22 is the start time in clock ticks since boot.
    auto close = stat->rfind(')');
    if (close == std::string::npos) return fail("/proc/{}/stat is unreadable", pid_);
    std::istringstream fields(stat->substr(close + 1));
    std::string field;
    for (int index = 3; index <= 22; ++index) {
      if (!(fields >> field)) return fail("/proc/{}/stat is unreadable", pid_);
    }
    unsigned long long ticks = 0;
    try {
      ticks = std::stoull(field);
    } catch (...) {
      return fail("/proc/{}/stat is unreadable", pid_);
    }
    long hz = clock_ticks_per_second();
    if (hz <= 0) return fail("the clock tick rate is unknown");
    auto boot = boot_time_seconds();
    if (!boot) return Error{boot.error()};
    // As the usual recorders on Linux compute it, so that their value and
    // ours agree to the tick.
    return static_cast<double>(*boot) + static_cast<double>(ticks) / static_cast<double>(hz);
  }

  Result<std::string> native_image_path() override { return executable_path(); }

  Result<std::string> image_path() override {
    auto link = read_link(fmt::format("/proc/{}/exe", pid_));
    if (!link) return Error{link.error()};
    return valid_text(*link);
  }

  Result<std::string> executable_path() override {
    auto link = read_link(fmt::format("/proc/{}/exe", pid_));
    if (!link) return Error{link.error()};
    // An executable replaced since the start (a package upgrade) or removed
    // reads as "/path/prog (deleted)". A file really named so is the one
    // the process runs, which the link itself leads to.
    constexpr std::string_view kDeleted = " (deleted)";
    std::string_view text = *link;
    if (text.size() > kDeleted.size() && text.substr(text.size() - kDeleted.size()) == kDeleted) {
      struct stat running {};
      struct stat named {};
      const bool literal = ::stat(fmt::format("/proc/{}/exe", pid_).c_str(), &running) == 0 &&
                           ::stat(link->c_str(), &named) == 0 && running.st_dev == named.st_dev &&
                           running.st_ino == named.st_ino;
      if (!literal) text.remove_suffix(kDeleted.size());
    }
    return valid_text(text);
  }

  Result<std::optional<std::string>> script_path() override {
    auto command_line = read_whole_file(fmt::format("/proc/{}/cmdline", pid_));
    if (!command_line) return Error{command_line.error()};
    auto cwd = read_link(fmt::format("/proc/{}/cwd", pid_));
    auto script = script_of_command_line(*command_line, cwd ? std::string_view(*cwd) : "");
    if (!script) return std::optional<std::string>();
    return std::optional<std::string>(valid_text(*script));
  }

  Result<bool> present() override {
    auto ended = wait_for_exit(std::chrono::milliseconds(0));
    if (!ended) return Error{ended.error()};
    return !*ended;
  }

  Result<bool> wait_for_exit(std::chrono::milliseconds limit) override {
    return pidfd_ended_within(pidfd_, limit);
  }

  Result<KillOutcome> kill() override { return pidfd_kill(pidfd_); }

 private:
  std::uint32_t pid_;
  int pidfd_;
};

class LinuxProcessSystem final : public ProcessSystem {
 public:
  Result<std::unique_ptr<ProcessHandle>> open(std::uint32_t pid) override {
    // Process ids on Linux stay far below INT_MAX; a larger number (or 0,
    // which pidfd_open would take as ours) names no process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) {
      return std::unique_ptr<ProcessHandle>();
    }
    int fd = ::pidfd_open(static_cast<pid_t>(pid), 0);
    if (fd < 0) {
      // EINVAL: the id is a thread of another process, not a process.
      if (errno == ESRCH || errno == EINVAL) return std::unique_ptr<ProcessHandle>();
      return fail("{}", os_error_text(errno));
    }
    return std::unique_ptr<ProcessHandle>(std::make_unique<PidfdProcess>(pid, fd));
  }

  std::uint32_t own_pid() const override { return static_cast<std::uint32_t>(::getpid()); }

  double start_time_resolution() const override {
    long hz = clock_ticks_per_second();
    return hz > 0 ? 1.0 / static_cast<double>(hz) : 0;
  }
};

}  // namespace

std::shared_ptr<ProcessSystem> process_system() {
  static auto system = std::make_shared<LinuxProcessSystem>();
  return system;
}

}  // namespace zorvane::platform

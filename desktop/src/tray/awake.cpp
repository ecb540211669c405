/*
 * Turns the want in the service's status file into a hold on the screens, pass by pass. run()
 * sleeps for the time next_pass_in() answers or until it is poked; pass() then judges the want,
 * takes, rechecks or drops the hold, and tells report() whether anything changed, so that a change
 * is written at once and an unchanged state about once a minute. release_at_exit() sets stopped_
 * under both locks, which ends the loop. The private steps touch the shared state without locking,
 * so they must run with mutex_ held.
 */
#include "awake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "tray/status.h"
#include "zorvane/common/atomic_write.h"
#include "zorvane/common/beneath.h"
#include "zorvane/common/data_file.h"
#include "zorvane/common/log.h"
#include "zorvane/common/thread.h"
#include "zorvane/common/user_folders.h"
#include "zorvane/desktop_config/app_config.h"

namespace zorvane::desktop {
namespace {

namespace fs = std::filesystem;

Error system_error(const fs::path& path, int err) {
  return fail("{}: {}", path.string(), std::strerror(err));
}

// The folder "ipc" of the data folder, never through a link.
Result<UniqueFd> open_ipc_folder(const fs::path& data_root) {
  const fs::path ipc = data_root / "ipc";
  std::error_code error;
  fs::create_directories(data_root, error);
  if (error) return fail("{}: {}", data_root.string(), error.message());
  UniqueFd root(::open(data_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return system_error(data_root, errno);
  // An existing entry of whatever kind passes here; the open below insists on a real folder.
  if (::mkdirat(root.get(), "ipc", 0755) != 0 && errno != EEXIST) return system_error(ipc, errno);
  UniqueFd fd(open_beneath_without_links(root.get(), "ipc", O_PATH | O_DIRECTORY));
  // A failed open carries its negated errno in the descriptor: -20 is turned back into 20 for the
  // message.
  if (!fd) return system_error(ipc, -fd.release());
  return fd;
}

}  // namespace

Want want_of(const nlohmann::ordered_json& status) {
  static const nlohmann::ordered_json::json_pointer kWanted("/keep_awake/wanted");
  if (!status.contains(kWanted)) return Want::NotWanted;
  const auto& wanted = status.at(kWanted);
  // The type is checked first because get<bool>() throws on anything else; the number 1 or the
  // text "true" therefore counts as not wanted.
  return wanted.is_boolean() && wanted.get<bool>() ? Want::Wanted : Want::NotWanted;
}

Want judge_want(const fs::path& data_root, const Clock& clock) {
  const StatusRead read = read_status_file(data_root, clock);
  // Unreadable stays apart from NotWanted because pass() drops a hold on the latter but leaves
  // everything as it is on the former.
  switch (read.kind) {
    case StatusRead::Kind::Missing:
    case StatusRead::Kind::Stale:
      return Want::NotWanted;
    case StatusRead::Kind::Unreadable:
      return Want::Unreadable;
    case StatusRead::Kind::Parsed:
      break;
  }
  return want_of(read.value);
}

std::string keep_awake_report_text(bool held, std::string_view reason, std::uint64_t at) {
  // The ordered type keeps the keys as inserted: false, "not_wanted" and 1700000000 give
  // {"held":false,"how":null,"reason":"not_wanted","at":1700000000}. While held, the reason passed
  // in is ignored.
  nlohmann::ordered_json report = nlohmann::ordered_json::object();
  report["held"] = held;
  report["how"] = held ? nlohmann::ordered_json(kHeldHow) : nlohmann::ordered_json(nullptr);
  report["reason"] = held ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(reason);
  report["at"] = at;
  return report.dump();
}

Status write_keep_awake_report(const fs::path& data_root, bool held, std::string_view reason,
                               Clock::SystemTime now) {
  auto ipc = open_ipc_folder(data_root);
  if (!ipc) return Error{ipc.error()};
  // Must come before the cast to unsigned below, where -1 second would become
  // 18446744073709551615.
  if (now < Clock::SystemTime{}) return fail("the system clock is before 1970");
  const auto at = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::string bytes = keep_awake_report_text(held, reason, static_cast<std::uint64_t>(at));

  AtomicWriteOptions options;
  options.create_mode = 0644;
  options.keep_target_mode = false;
  options.temporary_name = [] { return fmt::format("keep_awake.json.{}.tmp", ::getpid()); };
  options.taken_name = AtomicWriteOptions::TakenName::FailAndRemove;
  return write_file_atomically_at(ipc->get(), data_root / "ipc", "keep_awake.json", bytes,
                                  options);
}

// The default judge captures this and reads data_root_ and clock_, so both must stay declared
// before judge_.
KeepAwakeHolder::KeepAwakeHolder(fs::path data_root, std::shared_ptr<platform::KeepAwakeSystem> system,
                                 std::shared_ptr<Clock> clock, WantJudge judge)
    : data_root_(std::move(data_root)),
      system_(std::move(system)),
      clock_(std::move(clock)),
      judge_(judge ? std::move(judge) : WantJudge([this] { return judge_want(data_root_, *clock_); })) {}

void KeepAwakeHolder::pass() {
  std::lock_guard lock(mutex_);
  // wake_ is let go again after this check, so a poke need not wait for the pass. mutex_ stays
  // locked, so release_at_exit() cannot slip in between the check and a new hold.
  if (std::lock_guard wake(wake_); stopped_) return;
  const Want want = judge_();
  unreadable_ = want == Want::Unreadable;
  bool forced = false;
  // An unreadable file (the service may be replacing it) changes nothing.
  if (want != Want::Unreadable) {
    // Counts the first readable pass, not the first pass: an unreadable file at start only
    // postpones the putting back below.
    const bool first = !started_;
    started_ = true;
    if (!held_ && want == Want::Wanted) {
      forced = acquire();
    } else if (!held_) {
      if (first) {
        // A run that ended while holding (killed, crashed) could not put
        // back what it switched off.
        system_->put_back_left_over();
        repair_screensaver();
      }
      // True only when the reason changes, as from refused to not wanted. On a fresh holder it is
      // false, yet the first report is still written because last_report_ is empty.
      forced = settle(kNotWanted);
    } else if (want == Want::Wanted) {
      recheck_screensaver();
    } else {
      forced = release();
    }
  }
  report(forced);
}

void KeepAwakeHolder::run() {
  pass();
  for (;;) {
    {
      // Taken before next_pass_in(), so the 5 s after a poke count from the end of the last pass.
      const auto passed = std::chrono::steady_clock::now();
      const auto wait = next_pass_in();
      std::unique_lock lock(wake_);
      woken_.wait_for(lock, wait, [this] { return poked_ || stopped_; });
      // A service that writes its file often is still looked at no more
      // than once in 5 s.
      if (poked_) woken_.wait_until(lock, passed + kAwakePassInterval, [this] { return stopped_; });
      // Cleared after the waits and before the pass: pokes during the waits merge into one pass,
      // while one that arrives during the pass brings another.
      poked_ = false;
      if (stopped_) return;
    }
    pass();
  }
}

std::chrono::milliseconds KeepAwakeHolder::next_pass_in() const {
  using std::chrono::milliseconds;
  std::lock_guard lock(mutex_);
  const bool watched = [this] {
    std::lock_guard wake(wake_);
    return file_watched_;
  }();
  // last_report_ is empty before the first report and after a failed write, so either leads to the
  // short interval.
  if (!watched || unreadable_ || !last_report_ || (!held_ && reason_ == kRefused)) return kAwakePassInterval;
  const auto now = clock_->steady_now();
  // Rounded up so that the thread does not wake just before the period is over: 29.9996 s left
  // becomes 30000 ms. An overdue period gives 0.
  auto left = [&](Clock::SteadyTime since, std::chrono::seconds period) {
    return std::max(milliseconds(0), std::chrono::ceil<milliseconds>(since + period - now));
  };
  milliseconds due = left(*last_report_, kReportRefresh);
  if (held_ && screensaver_checked_) due = std::min(due, left(*screensaver_checked_, kScreensaverRecheck));
  // A fresh file turns stale with no change to tell of it.
  if (auto info = stat_data_file(data_root_, kStatusFile)) {
    // A modification time in the future counts as now, which keeps the wait from growing beyond
    // the stale limit.
    const auto modified = std::min(info->modified, clock_->now());
    // The extra millisecond puts the pass just past the limit: a file changed 100 s ago with a
    // limit of 120 s gives 20.001 s.
    const auto stale_in =
        std::chrono::ceil<milliseconds>(modified + kStatusStaleAfter - clock_->now()) + milliseconds(1);
    // A file already stale gives zero or less and is left out; otherwise run() would pass again
    // and again without sleeping.
    if (stale_in.count() > 0) due = std::min(due, stale_in);
  }
  return due;
}

void KeepAwakeHolder::poke() {
  {
    std::lock_guard lock(wake_);
    // Set under the lock, so the sleeper cannot miss it between testing its condition and going to
    // sleep.
    poked_ = true;
  }
  woken_.notify_all();
}

void KeepAwakeHolder::set_file_watched(bool watched) {
  {
    std::lock_guard lock(wake_);
    file_watched_ = watched;
  }
  woken_.notify_all();
}

void KeepAwakeHolder::release_at_exit() {
  {
    // Waits for a running pass to finish, so a hold it has just taken is seen and released below.
    std::lock_guard lock(mutex_);
    {
      std::lock_guard wake(wake_);
      if (stopped_) return;
      stopped_ = true;
    }
    // release() finds held_ still true and so answers true, which makes this last report go out
    // even if one was written a second ago.
    if (held_) report(release());
  }
  woken_.notify_all();
}

bool KeepAwakeHolder::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::string KeepAwakeHolder::reason() const {
  std::lock_guard lock(mutex_);
  return held_ ? std::string() : reason_;
}

bool KeepAwakeHolder::acquire() {
  auto held = system_->hold();
  if (!held) {
    log::debug(kAwakeOsTarget, "keep screens awake: {}", held.error());
    // Later passes try again, but only the first refusal in a row logs and forces a report.
    return settle(kRefused);
  }
  // Held all the same: the session lacks some ways (a bare window manager
  // has no screen saver service, say).
  for (const auto& missing : *held) log::debug(kAwakeOsTarget, "keep screens awake: {}", missing);
  // Reached only once the hold has succeeded, so a refusal leaves the screen saver flag alone.
  if (system_->screensaver_configured()) set_screensaver_active(false);
  screensaver_checked_ = clock_->steady_now();
  held_ = true;
  reason_.clear();
  log::info(kAwakeTarget, "keep screens awake: held by {}", kHeldHow);
  return true;
}

void KeepAwakeHolder::recheck_screensaver() {
  const auto now = clock_->steady_now();
  if (screensaver_checked_ && now - *screensaver_checked_ < kScreensaverRecheck) return;
  // Noted before the flag is read, so a failed read is tried again after a minute rather than at
  // the next pass.
  screensaver_checked_ = now;
  // The flag first: the configuration is asked only when the flag is on.
  auto active = screensaver_active();
  if (active && *active && system_->screensaver_configured()) set_screensaver_active(false);
}

bool KeepAwakeHolder::release() {
  system_->let_go();
  repair_screensaver();
  return settle(kNotWanted);
}

// The flag follows the user's configuration, whoever changed it.
void KeepAwakeHolder::repair_screensaver() {
  const bool configured = system_->screensaver_configured();
  auto active = screensaver_active();
  // A flag that could not be read is written anyway, since it may differ from the configuration.
  if (!active || *active != configured) set_screensaver_active(configured);
}

// Answers whether the state changed, which callers hand on as report()'s forced. Settling twice on
// the same reason logs once.
bool KeepAwakeHolder::settle(std::string_view reason) {
  if (!held_ && reason_ == reason) return false;
  held_ = false;
  reason_ = std::string(reason);
  log::info(kAwakeTarget, "keep screens awake: not held ({})", reason);
  return true;
}

void KeepAwakeHolder::report(bool forced) {
  const auto now = clock_->steady_now();
  // With a last report at 100 s, a pass at 159 s writes nothing and one at 160 s writes.
  if (!forced && last_report_ && now - *last_report_ < kReportRefresh) return;
  if (auto written = write_keep_awake_report(data_root_, held_, reason_, clock_->now()); !written) {
    // Warns once per run of failures; a successful write arms the warning again.
    if (!report_failure_logged_) log::warn(kAwakeTarget, "could not write the keep-awake report: {}", written.error());
    report_failure_logged_ = true;
    // Written again at the next pass.
    last_report_.reset();
    return;
  }
  last_report_ = now;
  report_failure_logged_ = false;
}

std::optional<bool> KeepAwakeHolder::screensaver_active() {
  auto active = system_->screensaver_active();
  if (!active) {
    log::warn(kAwakeOsTarget, "keep screens awake: could not read the screensaver flag: {}", active.error());
    return std::nullopt;
  }
  return *active;
}

void KeepAwakeHolder::set_screensaver_active(bool on) {
  if (auto set = system_->set_screensaver_active(on); !set) {
    log::warn(kAwakeOsTarget, "keep screens awake: could not turn the screensaver {}: {}", on ? "on" : "off",
              set.error());
  }
}

std::shared_ptr<KeepAwakeHolder> start_keep_awake(const fs::path& data_root) {
  fs::path saved;
  if (auto state = user_state_folder(config::kAppIdentifier)) {
    saved = *state / std::string(kKeepAwakeSavedFile);
  } else {
    log::warn(kAwakeTarget, "keep screens awake: what the hold switches off is kept only in memory: {}",
              state.error());
  }
  auto holder =
      std::make_shared<KeepAwakeHolder>(data_root, platform::desktop_keep_awake_system(saved), system_clock());
  // The thread's copy of the pointer keeps the holder alive after the caller drops its own, which
  // the detached thread relies on.
  auto thread = spawn_thread(std::string(kAwakeThreadName), [holder] { holder->run(); });
  if (!thread) {
    log::error(kAwakeTarget, "could not start the keep-awake holder: {}", thread.error());
    return nullptr;
  }
  thread->detach();
  return holder;
}

}  // namespace zorvane::desktop

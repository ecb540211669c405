#pragma once
// Keeps the screens awake while the outside service asks for it (the
// boolean "keep_awake" → "wanted" of a fresh tmp/service_status.json),
// switches the user's screen saver off meanwhile and back when it lets go,
// and reports what it holds in ipc/keep_awake.json for the service.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zorvane/common/clock.h"
#include "zorvane/common/result.h"
#include "zorvane/platform/keep_awake.h"

namespace zorvane::desktop {

inline constexpr std::string_view kAwakeTarget = "zorvane_desktop_lib::awake";
inline constexpr std::string_view kAwakeOsTarget = "zorvane_desktop_lib::awake::os";
inline constexpr std::string_view kAwakeThreadName = "zorvane-awake";

// The report's texts; the service reads them, so they are the same on
// every platform.
inline constexpr std::string_view kHeldHow = "execution_state";
inline constexpr std::string_view kNotWanted = "not_wanted";
inline constexpr std::string_view kRefused = "windows refused the execution state";
// In the user's state folder: what the hold switched off, for a later run
// to put back when this one ends without letting go.
inline constexpr std::string_view kKeepAwakeSavedFile = "keep_awake_saved.json";

inline constexpr std::chrono::seconds kAwakePassInterval{5};
inline constexpr std::chrono::seconds kScreensaverRecheck{60};
inline constexpr std::chrono::seconds kReportRefresh{60};

enum class Want { Wanted, NotWanted, Unreadable };

// "/keep_awake/wanted" of the status document: only the boolean true wants.
Want want_of(const nlohmann::ordered_json& status);

// The want from the service's status file, read as the tray reads it
// (without the JSON lock): a missing file or one older than 120 s is not
// wanted; a file that cannot be read or parsed is unreadable.
Want judge_want(const std::filesystem::path& data_root, const Clock& clock);

// {"held":…,"how":…,"reason":…,"at":…} written compactly.
std::string keep_awake_report_text(bool held, std::string_view reason, std::uint64_t at);

// Replaces `data_root`/ipc/keep_awake.json through keep_awake.json.{pid}.tmp
// beside it, creating the folders. A leftover temporary file fails this
// write and is removed, so the next one goes through.
Status write_keep_awake_report(const std::filesystem::path& data_root, bool held,
                               std::string_view reason, Clock::SystemTime now);

using WantJudge = std::function<Want()>;

// The hold and its loop. Every call runs under one lock, so the exit path
// may release the hold while the thread sleeps.
class KeepAwakeHolder {
 public:
  // `judge` defaults to judge_want on the data folder.
  KeepAwakeHolder(std::filesystem::path data_root, std::shared_ptr<platform::KeepAwakeSystem> system,
                  std::shared_ptr<Clock> clock, WantJudge judge = {});

  // One pass: judge the want, act on it, report when due.
  void pass();
  // One pass at once, then one each time the next is due or the status file
  // changed (5 s after the last at the soonest), until released at exit.
  void run();
  // How long after the last pass the next one is due: at the minute's
  // report, the minute's screen-saver check while held, or the moment the
  // status file turns stale, whichever comes first. Every 5 s while a
  // change of the status file is not told (no watch yet), the file could
  // not be read, the hold was refused or the report could not be written.
  std::chrono::milliseconds next_pass_in() const;
  // The status file changed: the next pass runs now.
  void poke();
  // Whether every change of the status file is told through poke().
  void set_file_watched(bool watched);
  // Lets go of a hold and puts the screen saver back, so nothing stays
  // switched off once the program has ended; no pass runs afterwards.
  void release_at_exit();

  bool held() const;
  // "" while held.
  std::string reason() const;

 private:
  bool acquire();
  void recheck_screensaver();
  bool release();
  void repair_screensaver();
  bool settle(std::string_view reason);
  void report(bool forced);
  std::optional<bool> screensaver_active();
  void set_screensaver_active(bool on);

  const std::filesystem::path data_root_;
  const std::shared_ptr<platform::KeepAwakeSystem> system_;
  const std::shared_ptr<Clock> clock_;
  const WantJudge judge_;

  // A pass holds mutex_ through the session's calls (seconds, on a silent
  // bus); the watcher's poke takes only wake_, so it never waits for one.
  // wake_ is taken after mutex_ where both are, never before.
  mutable std::mutex mutex_;
  mutable std::mutex wake_;
  std::condition_variable woken_;
  bool poked_ = false;         // guarded by wake_
  bool file_watched_ = false;  // guarded by wake_
  bool stopped_ = false;       // guarded by wake_, changed under mutex_ too
  bool unreadable_ = false;
  bool held_ = false;
  std::string reason_{kNotWanted};
  bool started_ = false;
  std::optional<Clock::SteadyTime> screensaver_checked_;
  std::optional<Clock::SteadyTime> last_report_;
  bool report_failure_logged_ = false;
};

// Starts the detached thread "zorvane-awake" on the desktop's own inhibitors
// and screen saver, writing what it switches off to kKeepAwakeSavedFile in
// the user's state folder; null (after an Error log) when it cannot start.
std::shared_ptr<KeepAwakeHolder> start_keep_awake(const std::filesystem::path& data_root);

}  // namespace zorvane::desktop

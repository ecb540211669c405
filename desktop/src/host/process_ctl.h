#pragma once
// Ends one managed process on the user's request, but only after proving
// that the process id still belongs to the instance the service recorded: a
// reused id must never cost an unrelated program its life.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zorvane/common/clock.h"
#include "zorvane/common/result.h"
#include "zorvane/platform/process.h"
#include "zorvane/platform/x11_windows.h"

namespace zorvane::desktop {

inline constexpr std::uint64_t kDefaultGraceMs = 5'000;
// The wait takes a 32-bit count in which the all-ones value means "forever";
// longer graces are held to the longest finite wait instead.
inline constexpr std::uint64_t kMaxGraceMs = 4'294'967'294;
inline constexpr std::chrono::milliseconds kKillWait{3'000};

struct RecordedIdentity {
  // Seconds since 1970 (UTC), compared to within the system's clock tick.
  double createTime = 0;
  // Null or empty: the image path is not compared.
  std::optional<std::string> exe;
};

enum class TerminateMethod { NotFound, WmClose, Terminated };
std::string_view terminate_method_text(TerminateMethod method);

struct TerminateResult {
  TerminateMethod method = TerminateMethod::NotFound;
  std::uint64_t waitedMs = 0;
  std::uint64_t windowsClosed = 0;
  std::optional<std::string> imagePath;
};
nlohmann::ordered_json to_json(const TerminateResult& result);

// Both ends trimmed of Unicode White_Space.
std::string trim_white_space(std::string_view text);

// The comparison form of an executable path: trimmed, outer double quotes
// dropped, "/" made "\", fully lower-cased.
std::string normalize_exe_path(std::string_view path);

// Whether a process running `image_path` is the `expected_exe` the caller
// named: a full path, a bare file name, or an application bundle folder.
bool executable_matches(std::string_view image_path, std::string_view expected_exe);

// The first target of a drive letter's device name ("C" → "\Device\HarddiskVolume3").
using DosDeviceLookup = std::function<std::optional<std::string>(char letter)>;

// A native Windows image path in the drive-letter form users know; any other
// path comes back unchanged.
std::string drive_letter_form(std::string_view native_path, const DosDeviceLookup& devices);

struct ProcessCtlSystem {
  std::shared_ptr<platform::ProcessSystem> processes = platform::process_system();
  std::shared_ptr<platform::WindowSystem> windows = platform::x11_window_system();
  std::shared_ptr<Clock> clock = system_clock();
  // Drive letters exist only on Windows.
  DosDeviceLookup devices = [](char) { return std::optional<std::string>(); };
};

Result<TerminateResult> terminate_process(std::uint32_t pid, std::string_view expected_exe,
                                          const std::optional<RecordedIdentity>& recorded,
                                          std::uint64_t grace_ms,
                                          const ProcessCtlSystem& system = {});

// The page's command: the grace defaults to 5,000 ms.
Result<TerminateResult> terminate_pid(std::uint32_t pid, const std::string& expectedExe,
                                      const std::optional<RecordedIdentity>& recorded,
                                      std::optional<std::uint64_t> gracefulTimeoutMs);

}  // namespace zorvane::desktop

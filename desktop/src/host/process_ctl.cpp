#include "process_ctl.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

namespace zorvane::desktop {
namespace {

constexpr std::string_view kEmDash = "\u2014";
// Start times near 2^31 s carry about 0.2 µs of rounding in a double.
constexpr double kRoundingSlack = 1e-6;

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code point that starts at `at` and its length in bytes; a byte that
// starts no valid sequence counts as one non-blank character.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  gunichar c = g_utf8_get_char_validated(text.data() + at, static_cast<gssize>(text.size() - at));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return {0xFFFD, 1};
  auto length = static_cast<std::size_t>(g_utf8_skip[static_cast<unsigned char>(text[at])]);
  return {static_cast<char32_t>(c), length};
}

std::string lower_case(std::string_view text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  gchar* lower = g_utf8_strdown(valid, -1);
  std::string out(lower);
  g_free(lower);
  g_free(valid);
  return out;
}

std::string_view last_component(std::string_view path) {
  auto slash = path.rfind('\\');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

TerminateResult not_found() { return TerminateResult{}; }

std::uint64_t whole_ms_since(const Clock& clock, Clock::SteadyTime start) {
  auto elapsed = clock.steady_now() - start;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

std::string_view terminate_method_text(TerminateMethod method) {
  switch (method) {
    case TerminateMethod::NotFound: return "not_found";
    case TerminateMethod::WmClose: return "wm_close";
    case TerminateMethod::Terminated: return "terminated";
  }
  return "not_found";
}

nlohmann::ordered_json to_json(const TerminateResult& result) {
  nlohmann::ordered_json out;
  out["method"] = terminate_method_text(result.method);
  out["waitedMs"] = result.waitedMs;
  out["windowsClosed"] = result.windowsClosed;
  out["imagePath"] = result.imagePath ? nlohmann::ordered_json(*result.imagePath)
                                      : nlohmann::ordered_json(nullptr);
  return out;
}

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [c, length] = decode_at(text, begin);
    if (!is_white_space(c)) break;
    begin += length;
  }
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    auto [c, length] = decode_at(text, at);
    at += length;
    if (!is_white_space(c)) end = at;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string normalize_exe_path(std::string_view path) {
  std::string text = trim_white_space(path);
  std::string_view view = text;
  while (!view.empty() && view.front() == '"') view.remove_prefix(1);
  while (!view.empty() && view.back() == '"') view.remove_suffix(1);
  std::string out(view);
  std::replace(out.begin(), out.end(), '/', '\\');
  return lower_case(out);
}

bool executable_matches(std::string_view image_path, std::string_view expected_exe) {
  const std::string expected = normalize_exe_path(expected_exe);
  const std::string image = normalize_exe_path(image_path);
  if (expected.empty()) return false;
  const bool expected_has_separator = expected.find('\\') != std::string::npos;
  if (expected_has_separator ? image == expected : last_component(image) == expected) return true;

  // An application bundle named by its folder matches the program inside it.
  std::string_view folder = expected;
  while (!folder.empty() && folder.back() == '\\') folder.remove_suffix(1);
  constexpr std::string_view kApp = ".app";
  if (folder.size() < kApp.size() || folder.substr(folder.size() - kApp.size()) != kApp) {
    return false;
  }
  const std::string inside = std::string(folder) + "\\contents\\macos\\";
  if (folder.find('\\') != std::string_view::npos) return image.rfind(inside, 0) == 0;
  return image.find("\\" + inside) != std::string::npos;
}

std::string drive_letter_form(std::string_view native, const DosDeviceLookup& devices) {
  auto starts = [&](std::string_view prefix) { return native.substr(0, prefix.size()) == prefix; };
  if (native.empty() || native.front() != '\\') return std::string(native);
  if (starts("\\\\")) return std::string(native);
  if (starts("\\Device\\Mup\\")) return "\\\\" + std::string(native.substr(12));
  if (starts("\\??\\UNC\\")) return "\\\\" + std::string(native.substr(8));
  if (starts("\\??\\")) return std::string(native.substr(4));

  // "\Device\HarddiskVolume3\Apps\show.exe": the device is everything before
  // the third "\".
  std::size_t split = std::string_view::npos;
  for (std::size_t at = 0, seen = 0; at < native.size(); ++at) {
    if (native[at] == '\\' && ++seen == 3) {
      split = at;
      break;
    }
  }
  std::string_view device = split == std::string_view::npos ? native : native.substr(0, split);
  std::string_view rest = split == std::string_view::npos ? std::string_view() : native.substr(split);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    auto target = devices(letter);
    if (!target || target->empty()) continue;
    if (*target == device) return std::string(1, letter) + ":" + std::string(rest);
  }
  return std::string(rest);
}

Result<TerminateResult> terminate_process(std::uint32_t pid, std::string_view expected_exe,
                                          const std::optional<RecordedIdentity>& recorded,
                                          std::uint64_t grace_ms,
                                          const ProcessCtlSystem& system) {
  if (pid == 0 || pid == 1) return fail("pid {} is not a terminable process", pid);
  // Ending ourselves would answer nothing and leave our pid files claiming
  // we still run.
  if (pid == system.processes->own_pid()) {
    return fail("pid {} is not a terminable process (it is this program)", pid);
  }
  if (trim_white_space(expected_exe).empty()) {
    return fail("an expected executable is required to terminate a process");
  }

  auto opened = system.processes->open(pid);
  if (!opened) return fail("could not open process {}: {}", pid, opened.error());
  if (!*opened) return not_found();
  platform::ProcessHandle& process = **opened;

  // A read can fail because the process ended meanwhile; then its id may
  // already name another program, so nothing read about it can be trusted
  // and there is nothing left to end.
  auto ended = [&] {
    auto present = process.present();
    return present.ok() && !*present;
  };

  if (recorded) {
    auto started = process.start_time();
    if (!started) {
      if (ended()) return not_found();
      return fail("could not read the identity of process {}: {}", pid, started.error());
    }
    auto native = process.native_image_path();
    if (!native) {
      if (ended()) return not_found();
      return fail("could not read the identity of process {}: {}", pid, native.error());
    }
    const std::string image_path = drive_letter_form(*native, system.devices);
    // Two recorders may round the system's clock ticks differently; nothing
    // else can start under the same pid within one tick.
    const double tick = system.processes->start_time_resolution();
    const double apart = std::fabs(*started - recorded->createTime);
    const bool same_time = tick > 0 ? apart <= tick + kRoundingSlack : apart == 0;
    const bool same_exe = !recorded->exe || recorded->exe->empty() ||
                          normalize_exe_path(*recorded->exe) == normalize_exe_path(image_path);
    if (!same_time || !same_exe) {
      return fail("pid {} is no longer the process the service recorded {} refusing to terminate it",
                  pid, kEmDash);
    }
  }

  auto image = process.image_path();
  if (!image) {
    if (ended()) return not_found();
    return fail("could not read the image path of process {}: {}", pid, image.error());
  }
  auto executable = process.executable_path();
  if (!executable) {
    if (ended()) return not_found();
    return fail("could not read the image path of process {}: {}", pid, executable.error());
  }
  bool matches = executable_matches(*executable, expected_exe);
  if (!matches && recorded) {
    // A script runs as its interpreter. Its command line names the script,
    // but a process can rewrite that line at will: it counts only for the
    // instance whose start time was proved above.
    auto script = process.script_path();
    matches = script.ok() && *script && executable_matches(**script, expected_exe);
  }
  if (!matches) {
    return fail("pid {} is running {}, not {} {} refusing to terminate it", pid, *image,
                expected_exe, kEmDash);
  }

  // Everything above was read while the handle pinned the process; if it is
  // still there now, it was there throughout and what was read is its own.
  // Only then may it be signalled.
  auto present = process.present();
  if (!present) return fail("could not read the identity of process {}: {}", pid, present.error());
  if (!*present) return not_found();

  TerminateResult result;
  result.imagePath = *image;

  const Clock::SteadyTime start = system.clock->steady_now();
  const auto windows = system.windows->windows_to_close(pid);
  for (platform::WindowId window : windows) {
    // A request that cannot be sent still counts: the window was asked.
    (void)system.windows->request_close(window);
  }
  result.windowsClosed = windows.size();

  if (!windows.empty()) {
    auto grace = std::chrono::milliseconds(std::min(grace_ms, kMaxGraceMs));
    auto exited = process.wait_for_exit(grace);
    if (exited.ok() && *exited) {
      result.method = TerminateMethod::WmClose;
      result.waitedMs = whole_ms_since(*system.clock, start);
      return result;
    }
    // It may have gone just as the grace ran out: that is still a close.
    if (ended()) {
      result.method = TerminateMethod::WmClose;
      result.waitedMs = whole_ms_since(*system.clock, start);
      return result;
    }
  }

  auto killed = process.kill();
  if (!killed) return fail("could not terminate process {}: {}", pid, killed.error());
  result.method = TerminateMethod::Terminated;
  if (*killed == platform::KillOutcome::AlreadyGone) {
    // It ended on its own between the grace and the kill: what was asked for
    // has happened.
    if (!windows.empty()) result.method = TerminateMethod::WmClose;
    result.waitedMs = whole_ms_since(*system.clock, start);
    return result;
  }
  auto exited = process.wait_for_exit(kKillWait);
  if (!exited.ok() || !*exited) {
    return fail("process {} did not exit within {}s of being terminated", pid,
                std::chrono::duration_cast<std::chrono::seconds>(kKillWait).count());
  }
  result.waitedMs = whole_ms_since(*system.clock, start);
  return result;
}

Result<TerminateResult> terminate_pid(std::uint32_t pid, const std::string& expectedExe,
                                      const std::optional<RecordedIdentity>& recorded,
                                      std::optional<std::uint64_t> gracefulTimeoutMs) {
  return terminate_process(pid, expectedExe, recorded, gracefulTimeoutMs.value_or(kDefaultGraceMs));
}

}  // namespace zorvane::desktop

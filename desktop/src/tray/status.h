#pragma once
// What the tray shows of the service: one read of the service's status
// file, the lines and tone made of it and of the service manager's answer,
// and the tooltip text. Nothing here fails; every problem is folded into
// the result.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zorvane/common/clock.h"

namespace zorvane::desktop {

inline constexpr std::string_view kStatusFile = "tmp/service_status.json";
inline constexpr std::string_view kAgentVersionFile = "agent/VERSION";
inline constexpr std::string_view kProgramVersion = "4.2.16";
// A status file older than this is stale; exactly this old is still fresh.
inline constexpr std::chrono::seconds kStatusStaleAfter{120};
inline constexpr std::size_t kTooltipUnits = 127;
inline constexpr std::size_t kSiteNameChars = 40;
inline constexpr std::size_t kHealthMessageChars = 60;

// One read of the status file.
struct StatusRead {
  enum class Kind {
    Missing,     // its metadata cannot be read
    Stale,       // last written more than 120 s ago
    Unreadable,  // fresh, but not UTF-8 text or not JSON
    Parsed,      // `value` holds the document (any JSON value)
  };
  Kind kind = Kind::Missing;
  nlohmann::ordered_json value;

  static StatusRead missing() { return {Kind::Missing, {}}; }
  static StatusRead stale() { return {Kind::Stale, {}}; }
  static StatusRead unreadable() { return {Kind::Unreadable, {}}; }
  static StatusRead parsed(nlohmann::ordered_json v) { return {Kind::Parsed, std::move(v)}; }
};

// The icon's tone; its value is also the index of the tray picture.
enum class TrayTone : std::uint8_t { Online = 0, Waiting = 1, Problem = 2 };

// The tray menu's status lines and the tooltip's model, compared field by
// field to tell what changed.
struct TrayLines {
  std::string service_line;
  std::string status_line;
  std::optional<std::string> health_line;
  std::optional<std::string> kivra_line;
  std::uint64_t kivra_since = 0;
  bool kivra_tray_indicator = false;
  bool start_on_login = false;
  TrayTone tone = TrayTone::Waiting;

  bool operator==(const TrayLines&) const = default;
};

// tmp/service_status.json beneath `data_root`, aged against `clock`'s wall
// time. A document that is not JSON is logged at Debug as a torn read: the
// service may be rewriting it, and no lock is taken.
StatusRead read_status_file(const std::filesystem::path& data_root, const Clock& clock);
StatusRead read_status_file(const std::filesystem::path& data_root);

// `service_running`: the service manager's query succeeded and says running.
TrayLines tray_lines_from_status(const StatusRead& read, bool service_running);

// Shown before the first real read has answered.
TrayLines placeholder_tray_lines();

// agent/VERSION trimmed, else the program's own version.
std::string read_agent_version(const std::filesystem::path& data_root);

// At most `limit` characters (Unicode scalar values); a longer text keeps
// its first `limit` - 3 and ends in "...".
std::string truncate_chars(std::string_view text, std::size_t limit);

// The length of `text` in UTF-16 code units.
std::size_t utf16_units(std::string_view text);

// "zorvane {version} · {host}", the service and status lines and the kivra
// line, shortened to at most 127 UTF-16 units and joined by line feeds.
std::string tray_tooltip_from(std::string_view version, std::string_view host,
                              const TrayLines& lines);
std::string tray_tooltip(const std::filesystem::path& data_root, const TrayLines& lines);

}  // namespace zorvane::desktop

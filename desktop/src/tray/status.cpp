/*
 * Turns the service's status file into the texts and the tone of the tray. A read is first sorted
 * into a StatusRead, checking age, then encoding, then JSON; tray_lines_from_status weighs that
 * against the service manager's answer, and the tooltip functions fit the resulting lines into a
 * fixed number of UTF-16 units. No state is kept between calls, so each read stands for itself.
 * Lengths are counted in characters for names and messages but in UTF-16 units for the tooltip,
 * and both counts rest on char_bytes.
 */
#include "tray/status.h"

#include <glib.h>

#include <memory>
#include <vector>

#include "host/utility_commands.h"
#include "host/window_ops.h"
#include "zorvane/common/data_file.h"
#include "zorvane/common/log.h"
#include "zorvane/common/paths.h"

namespace zorvane::desktop {
namespace {

using nlohmann::ordered_json;

// The service writes a few kilobytes; anything this large is not its file.
constexpr std::size_t kStatusFileCap = 1024 * 1024;
constexpr std::size_t kVersionFileCap = 64 * 1024;

// The pointer leads into `value` and is good only while that document lives. Null covers a
// document or section that is no object as well as a missing key, so callers need no type checks
// of their own.
const ordered_json* member(const ordered_json& value, std::string_view section,
                           std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto outer = value.find(section);
  if (outer == value.end() || !outer->is_object()) return nullptr;
  auto inner = outer->find(key);
  if (inner == outer->end()) return nullptr;
  return &*inner;
}

// Only a JSON boolean counts: the string "true" or the number 1 gives false.
bool is_true(const ordered_json& value, std::string_view section, std::string_view key) {
  const ordered_json* m = member(value, section, key);
  return m != nullptr && m->is_boolean() && m->get<bool>();
}

std::optional<std::string> text_of(const ordered_json& value, std::string_view section,
                                   std::string_view key) {
  const ordered_json* m = member(value, section, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::string lower_case(const std::string& text) {
  // GLib allocates the result, so it has to go back through g_free.
  std::unique_ptr<gchar, decltype(&g_free)> lowered(
      g_utf8_strdown(text.data(), static_cast<gssize>(text.size())), g_free);
  return lowered ? std::string(lowered.get()) : text;
}

// Byte length of the character that starts at `text[at]` (1 for a stray byte).
std::size_t char_bytes(std::string_view text, std::size_t at) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative and pass for
  // ASCII.
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A character cut off at the end of the text yields just the bytes left, so a walk never steps
  // past the end.
  return at + n <= text.size() ? n : text.size() - at;
}

// Four UTF-8 bytes encode a character above U+FFFF, which takes a surrogate pair in UTF-16.
std::size_t char_units(std::size_t bytes) { return bytes == 4 ? 2 : 1; }

TrayLines lines_of(std::string service, std::string status, TrayTone tone) {
  TrayLines lines;
  lines.service_line = std::move(service);
  lines.status_line = std::move(status);
  lines.tone = tone;
  return lines;
}

}  // namespace

StatusRead read_status_file(const std::filesystem::path& data_root, const Clock& clock) {
  const auto now = clock.now();
  auto info = stat_data_file(data_root, kStatusFile);
  if (!info) return StatusRead::missing();
  // The age is judged before the content is read, so an old file is stale even if it is also
  // broken.
  if (age_since(info->modified, now) > kStatusStaleAfter) return StatusRead::stale();
  auto text = read_data_file(data_root, kStatusFile, kStatusFileCap);
  // Text that is not UTF-8 stops here, before the parser, and so leaves no torn-read line in the
  // log.
  if (!text || !g_utf8_validate_len(text->data(), text->size(), nullptr)) {
    return StatusRead::unreadable();
  }
  auto parsed = parse_json_bounded(*text);
  if (!parsed) {
    log::debug(kTrayTarget, "torn read of {}: {}", (data_root / kStatusFile).string(),
               parsed.error());
    return StatusRead::unreadable();
  }
  return StatusRead::parsed(std::move(parsed).value());
}

StatusRead read_status_file(const std::filesystem::path& data_root) {
  return read_status_file(data_root, *system_clock());
}

TrayLines tray_lines_from_status(const StatusRead& read, bool service_running) {
  // The manager's answer outranks the file, which may still say "running" after the service has
  // stopped.
  if (!service_running) return lines_of("service: stopped", "status: unknown", TrayTone::Problem);
  switch (read.kind) {
    case StatusRead::Kind::Stale:
      return lines_of("service: running", "status: not responding", TrayTone::Problem);
    case StatusRead::Kind::Missing:
    case StatusRead::Kind::Unreadable:
      return lines_of("service: running", "status: starting", TrayTone::Waiting);
    case StatusRead::Kind::Parsed:
      break;
  }
  const ordered_json& value = read.value;
  const bool connected = is_true(value, "firebase", "connected");

  const auto health = text_of(value, "health", "status");
  // The comparison is case-sensitive, so "Ok" counts as a problem. A live connection hides the
  // health report altogether.
  if (health && *health != "unknown" && *health != "ok" && !connected) {
    // Each text falls back to the one before it: status "bad" with code "AUTH_ERROR" and no
    // message gives "status: auth_error" and the health line "  AUTH_ERROR".
    const std::string code = text_of(value, "health", "error_code").value_or(*health);
    const std::string message = text_of(value, "health", "error_message").value_or(code);
    TrayLines lines =
        lines_of("service: error", fmt::format("status: {}", lower_case(code)), TrayTone::Problem);
    lines.health_line = fmt::format("  {}", truncate_chars(message, kHealthMessageChars));
    return lines;
  }

  const std::string site_id = text_of(value, "firebase", "site_id").value_or("");
  std::string name = text_of(value, "firebase", "site_name").value_or("");
  if (name.empty()) name = site_id;
  // Needs the id, not just a name: a site_name without a site_id is shown as disabled.
  const bool configured = !site_id.empty() && is_true(value, "firebase", "enabled");
  const bool running = is_true(value, "service", "running");
  const std::string shown = truncate_chars(name, kSiteNameChars);
  const std::string site = !configured ? std::string("disabled")
                           : connected ? fmt::format("connected to {}", shown)
                                       : fmt::format("disconnected from {}", shown);
  TrayTone tone = TrayTone::Problem;
  if (configured && running) tone = connected ? TrayTone::Online : TrayTone::Waiting;
  return lines_of(running ? "service: running" : "service: stopped",
                  fmt::format("status: {}", site), tone);
}

TrayLines placeholder_tray_lines() {
  return lines_of("service: checking...", "status: checking...", TrayTone::Waiting);
}

std::string read_agent_version(const std::filesystem::path& data_root) {
  auto text = read_data_file(data_root, kAgentVersionFile, kVersionFileCap);
  if (!text || !g_utf8_validate_len(text->data(), text->size(), nullptr)) {
    return std::string(kProgramVersion);
  }
  std::string version(paths::trim_whitespace(*text));
  return version.empty() ? std::string(kProgramVersion) : version;
}

std::string truncate_chars(std::string_view text, std::size_t limit) {
  std::vector<std::size_t> starts;  // byte offset of each character
  for (std::size_t at = 0; at < text.size(); at += char_bytes(text, at)) starts.push_back(at);
  if (starts.size() <= limit) return std::string(text);
  // With limit 5, "abcdef" keeps 2 characters and becomes "ab..."; with limit 2 it keeps none and
  // becomes "..". The index is in range because there are more than `limit` starts.
  const std::size_t keep = limit >= 3 ? limit - 3 : 0;
  std::string out(text.substr(0, starts[keep]));
  out.append(std::string_view("...").substr(0, limit - keep));
  return out;
}

std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = char_bytes(text, at);
    units += char_units(n);
    at += n;
  }
  return units;
}

std::string tray_tooltip_from(std::string_view version, std::string_view host,
                              const TrayLines& lines) {
  std::vector<std::string> rows{fmt::format("zorvane {} \u00b7 {}", version, host),
                                lines.service_line, lines.status_line};
  if (lines.kivra_line) rows.push_back(*lines.kivra_line);

  auto total = [&] {
    // Starts with the line feeds that will join the rows.
    std::size_t units = rows.size() - 1;
    for (const auto& row : rows) units += utf16_units(row);
    return units;
  };
  while (total() > kTooltipUnits) {
    std::size_t longest = 0;
    std::size_t longest_units = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::size_t units = utf16_units(rows[i]);
      if (units >= longest_units) {  // ties: the later line
        longest = i;
        longest_units = units;
      }
    }
    // A row this short cannot shrink, and the subtraction below would wrap around.
    if (longest_units < 2) break;
    const std::string& row = rows[longest];
    std::size_t bytes = 0;
    std::size_t units = 0;
    while (bytes < row.size()) {
      const std::size_t n = char_bytes(row, bytes);
      // Keeping two units fewer and adding a one-unit ellipsis makes the row at least one unit
      // shorter, so the loop ends. On a row already cut, the old ellipsis falls within those two
      // units, so they never pile up. A surrogate pair that does not fit is left out whole.
      if (units + char_units(n) > longest_units - 2) break;
      units += char_units(n);
      bytes += n;
    }
    rows[longest] = row.substr(0, bytes) + "\u2026";
  }

  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += '\n';
    out += rows[i];
  }
  return out;
}

std::string tray_tooltip(const std::filesystem::path& data_root, const TrayLines& lines) {
  return tray_tooltip_from(read_agent_version(data_root), machine_hostname(), lines);
}

}  // namespace zorvane::desktop

/*
 * Cleans or checks text from outside, then passes it to the log, the caller or the desktop's
 * opener. Links go through check_web_link first; data-folder paths go through resolve_in_data_root
 * and then open_resolved_path, which can fall back to a text editor. The opening functions work on
 * an Opener given by the caller, and the short overloads supply the platform's default one.
 * Failures travel back as text in a Status or Result.
 */
#include "utility_commands.h"

#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>

#include "process_ctl.h"
#include "zorvane/common/data_folder.h"
#include "zorvane/common/log.h"
#include "zorvane/common/paths.h"
#include "zorvane/platform/host_name.h"

namespace zorvane::desktop {
namespace {

std::string valid_text(std::string_view text) {
  // The explicit length allows a view that has no terminating zero. GLib returns a new block,
  // which is copied and then released with g_free.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

bool starts_with_ascii_folded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (g_ascii_tolower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, "\xC2\x80" to
// "\xC2\x9F" in UTF-8).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and count
    // as below 0x20, refusing all non-ASCII text.
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

std::string cut_on_character_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The return above guarantees that text[limit] exists. Example: "é" is C3 A9, so a limit of 1
  // lands on A9, steps back to 0 and gives an empty string rather than half a character.
  std::size_t end = limit;
  // Step back over continuation bytes (10xxxxxx) to the start of the
  // character that would be split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

Status log_event(std::string_view level, std::string_view message) {
  log::Level chosen = log::Level::Info;
  if (level == "error") chosen = log::Level::Error;
  else if (level == "warn") chosen = log::Level::Warn;
  else if (level == "debug") chosen = log::Level::Debug;
  // The message is an argument, not the format string, so braces in it are printed as they are.
  log::log(chosen, kCommandsTarget, "[ui] {}", cut_on_character_boundary(message, kLogMessageLimit));
  return {};
}

std::string machine_hostname_from(const std::optional<std::string>& system_name,
                                  const std::optional<std::string>& computername) {
  if (system_name) {
    std::string name = trim_white_space(valid_text(*system_name));
    // A name that is empty after trimming counts as missing, and the next source is tried.
    if (!name.empty()) return name;
  }
  if (computername) {
    std::string name = trim_white_space(valid_text(*computername));
    if (!name.empty()) return name;
  }
  return "unknown";
}

std::string machine_hostname() {
  // getenv returns null when the variable is unset, and a std::string must not be built from null.
  const char* variable = std::getenv("COMPUTERNAME");
  return machine_hostname_from(platform::system_host_name(),
                               variable ? std::optional<std::string>(variable) : std::nullopt);
}

Result<std::string> hostname() { return machine_hostname(); }

Result<std::vector<std::string>> launch_args(const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  out.reserve(argv.size());
  for (const auto& argument : argv) out.push_back(valid_text(argument));
  return out;
}

std::string could_not_open_text(paths::Flavour platform, std::string_view what,
                                std::string_view why) {
  if (platform == paths::Flavour::Windows) return fmt::format("windows could not open {} ({})", what, why);
  return fmt::format("the desktop could not open {} ({})", what, why);
}

Result<std::string> check_web_link(std::string_view text) {
  // Trimming comes first so that the checks run on exactly the string that is returned and later
  // opened.
  std::string link = trim_white_space(text);
  if (!starts_with_ascii_folded(link, "https://") && !starts_with_ascii_folded(link, "http://")) {
    return fail("refusing to open a non-web link: {}", link);
  }
  if (has_control_character(link)) return fail("refusing to open a link containing control characters");
  return link;
}

Status open_external_url(std::string_view url, platform::Opener& opener) {
  auto link = check_web_link(url);
  if (!link) return Error{link.error()};
  if (auto failure = opener.open_uri(*link)) {
    return Error{could_not_open_text(paths::kHostFlavour, *link, failure->message)};
  }
  return {};
}

Status open_external_url(std::string_view url) {
  return open_external_url(url, *platform::default_opener());
}

Status open_resolved_path(const std::string& resolved, platform::Opener& opener) {
  struct stat info {};
  // stat follows symbolic links, so a link whose target is gone is reported as not existing.
  if (::stat(resolved.c_str(), &info) != 0) return fail("{} does not exist", resolved);
  auto failure = opener.open_path(resolved);
  if (!failure) return {};
  // Only a missing application leads to the editor. Other failures, folders and entries that have
  // vanished since fall through to the first failure's message; if the editor fails, its own
  // message is given.
  if (failure->no_application) {
    // Asked again: the entry may have changed while the lookup ran.
    if (::stat(resolved.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
      auto editor = opener.open_in_text_editor(resolved);
      if (!editor) return {};
      return Error{could_not_open_text(paths::kHostFlavour, resolved, editor->message)};
    }
  }
  return Error{could_not_open_text(paths::kHostFlavour, resolved, failure->message)};
}

Status open_zorvane_path(std::string_view path, platform::Opener& opener) {
  auto resolved = resolve_in_data_root(data_root(), path);
  // A path that cannot be resolved ends here with the resolver's text, before the opener is
  // touched.
  if (!resolved) return Error{resolved.error()};
  return open_resolved_path(resolved->string(), opener);
}

Status open_zorvane_path(std::string_view path) {
  return open_zorvane_path(path, *platform::default_opener());
}

Status clipboard_sharing() { return {}; }
Status accessibility_granted() { return clipboard_sharing(); }
Status screen_recording_granted() { return clipboard_sharing(); }

Status request_clipboard_sharing() { return fail("clipboard sharing is a macos setting"); }
Status request_accessibility() { return fail("accessibility is a macos setting"); }
Status open_screen_recording_settings() { return fail("screen recording is a macos setting"); }

}  // namespace zorvane::desktop

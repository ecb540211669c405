/*
 * Turns start at login on or off for the current user by writing or deleting a desktop entry in
 * the autostart folder, and reports whether one is there. set_startup_link drives this: it changes
 * the entry, raises the caller's flag, then reads the state back from disk. A present and a legacy
 * file name are in play, and the state check accepts either. The folder is worked out from the
 * environment on each call.
 */
#include "startup_link.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "zorvane/common/atomic_write.h"
#include "zorvane/common/log.h"
#include "zorvane/desktop_config/app_config.h"

namespace zorvane::desktop {
namespace fs = std::filesystem;
namespace {

Result<fs::path> entry_path(std::string_view name) {
  auto folder = startup_folder();
  if (!folder) return Error{folder.error()};
  return *folder / std::string(name);
}

// The error_code overload turns a missing file or unreadable folder into false instead of an
// exception.
bool names_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);  // follows links
}

// A value of the "string" kind of a desktop entry.
std::string entry_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else out.push_back(c);
  }
  // Readers skip blanks after the "=", so a leading space must be escaped; later ones survive as
  // they are.
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  return out;
}

// One argument of an Exec line: quoted, with the characters that are
// special inside quotes escaped, and "%" doubled so it is no field code.
std::string exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  // Quoting comes first and string escaping second, as a reader undoes them in reverse: a$b
  // becomes "a\$b" and is then written as "a\\$b".
  return entry_string(quoted);
}

bool has_control_character(std::string_view text) {
  // Unsigned, so UTF-8 bytes from 0x80 up don't turn negative and pass for control characters.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

Result<fs::path> startup_folder() {
  // A relative value is passed over and HOME is tried instead.
  if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && value[0] == '/')
    return fs::path(value) / "autostart";
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config" / "autostart";
  return fail("neither XDG_CONFIG_HOME nor HOME names the user's configuration folder");
}

bool startup_link_state() {
  auto entry = entry_path(kStartupLinkName);
  if (!entry) {
    log::warn(kStartupLinkTarget, "could not locate the startup folder: {}", entry.error());
    return false;
  }
  if (names_regular_file(*entry)) return true;
  auto legacy = entry_path(kLegacyStartupLinkName);
  return legacy && names_regular_file(*legacy);
}

Result<std::string> startup_entry_text(const fs::path& exe) {
  const std::string target = exe.string();
  // A newline in the path would end the Exec line and start another key.
  if (has_control_character(target))
    return fail("could not locate this exe: its path holds a control character");
  const fs::path folder = exe.has_parent_path() ? exe.parent_path() : exe;
  // Path gets string escaping alone, since quotes there would become part of the folder name.
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Comment=zorvane\n"
      "Exec={} --tray\n"
      "Path={}\n"
      "StartupWMClass={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      config::kProductName, exec_argument(target), entry_string(folder.string()),
      config::kDesktopEntryId);
}

Result<fs::path> create_startup_link() {
  auto entry = entry_path(kStartupLinkName);
  if (!entry) return Error{entry.error()};
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("could not locate this exe: {}", ec.message());
  auto text = startup_entry_text(exe);
  if (!text) return Error{text.error()};
  fs::create_directories(entry->parent_path(), ec);
  if (ec) return fail("could not write {}: {}", entry->string(), ec.message());
  AtomicWriteOptions options;
  options.mode = 0644;
  if (auto written = write_file_atomically(*entry, *text, options); !written)
    return fail("could not write {}: {}", entry->string(), written.error());
  // Comes after the write, so a failed write leaves a legacy entry in place.
  remove_legacy_link();
  return *entry;
}

Status remove_startup_link() {
  auto entry = entry_path(kStartupLinkName);
  if (!entry) return Error{entry.error()};
  Status outcome;
  // An entry that is already gone counts as removed.
  if (::unlink(entry->c_str()) != 0 && errno != ENOENT)
    outcome = fail("could not remove {}: {}", entry->string(), std::strerror(errno));
  // Runs even if the first unlink failed; a leftover legacy file would still read as on.
  remove_legacy_link();
  return outcome;
}

// Failures are only logged, so they never change the caller's result.
void remove_legacy_link() {
  auto legacy = entry_path(kLegacyStartupLinkName);
  if (!legacy) return;
  if (::unlink(legacy->c_str()) == 0) {
    log::info(kStartupLinkTarget, "removed the legacy startup shortcut {}", legacy->string());
  } else if (errno != ENOENT) {
    log::warn(kStartupLinkTarget, "could not remove {}: {}", legacy->string(), std::strerror(errno));
  }
}

Result<bool> set_startup_link(bool enabled, std::atomic<bool>* poke) {
  if (enabled) {
    if (auto created = create_startup_link(); !created) return Error{created.error()};
  } else if (auto removed = remove_startup_link(); !removed) {
    return Error{removed.error()};
  }
  // Reached only after a successful change; on an error the flag keeps its value.
  if (poke != nullptr) poke->store(true);
  return startup_link_state();
}

}  // namespace zorvane::desktop

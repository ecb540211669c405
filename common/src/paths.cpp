/*
 * Joins, compares and confines file paths by text alone, for either Windows or POSIX rules chosen
 * by a flavour argument, so both sets of rules work on one host. resolve_in_data_root is where the
 * pieces meet: it trims the input, joins it to the data root, splits the result into prefix, root
 * and names, rebuilds it without empty or "." parts, and compares normalised forms to decide
 * whether it lies inside. The Windows side rests on windows_prefix, which the splitting, joining
 * and absolute-path tests all consult.
 */
#include "zorvane/common/paths.h"

#include <glib.h>

#include <memory>
#include <vector>

namespace zorvane::paths {
namespace {

// Decodes one UTF-8 character at `i`; a malformed byte reads as itself so
// that it is never mistaken for white space.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t* length) {
  // GLib reports a malformed sequence as -1 and one cut off by the end of the text as -2; both
  // advance by a single byte, so a scan moves on and cannot run past the end.
  const auto* p = reinterpret_cast<const gchar*>(text.data() + i);
  gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(text.size() - i));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
    *length = 1;
    return 0xFFFF'FFFF;
  }
  *length = static_cast<std::size_t>(g_utf8_next_char(p) - p);
  return c;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_windows_sep(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The prefix of a Windows path: a drive ("C:"), a UNC share
// ("\\server\share"), or a device or verbatim form ("\\.\x", "\\?\x").
struct WindowsPrefix {
  std::size_t length = 0;
  bool is_drive = false;        // "C:" alone
  bool implicit_root = false;   // UNC, device and verbatim prefixes are rooted
  bool verbatim = false;        // after "\\?\" only "\" separates
};

// First separator at or after `from`, or npos. In a verbatim path "/" is an ordinary character of
// a name, so just "\" counts there.
std::size_t find_sep(std::string_view s, std::size_t from, bool verbatim) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\\' || (!verbatim && s[i] == '/')) return i;
  }
  return std::string_view::npos;
}

// Measures the prefix without its following separator; length 0 means there is none. The longer
// forms must be tested first, because "\\?\" and "\\.\" also begin with the two separators of a
// UNC path.
WindowsPrefix windows_prefix(std::string_view s) {
  WindowsPrefix prefix;
  if (s.size() >= 4 && s.substr(0, 4) == "\\\\?\\") {
    prefix.verbatim = true;
    prefix.implicit_root = true;
    std::string_view rest = s.substr(4);
    if (rest.size() >= 4 && (rest.substr(0, 4) == "UNC\\" || rest.substr(0, 4) == "unc\\")) {
      // Offset 8 skips "\\?\" and "UNC\". For "\\?\UNC\srv\share\x" the server ends at 11 and the
      // share at 17, so the prefix is 17 long.
      std::size_t server_end = find_sep(s, 8, true);
      if (server_end == std::string_view::npos) {
        prefix.length = s.size();
      } else {
        std::size_t share_end = find_sep(s, server_end + 1, true);
        prefix.length = share_end == std::string_view::npos ? s.size() : share_end;
      }
    } else if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == ':') {
      // Four characters of "\\?\" plus the two of "C:".
      prefix.length = 6;
    } else {
      std::size_t end = find_sep(s, 4, true);
      prefix.length = end == std::string_view::npos ? s.size() : end;
    }
    return prefix;
  }
  if (s.size() >= 4 && s[0] == '\\' && s[1] == '\\' && s[2] == '.' && s[3] == '\\') {
    prefix.implicit_root = true;
    // The device name belongs to the prefix: "\\.\pipe\x" has the 8-character prefix "\\.\pipe".
    std::size_t end = find_sep(s, 4, false);
    prefix.length = end == std::string_view::npos ? s.size() : end;
    return prefix;
  }
  if (s.size() >= 2 && is_windows_sep(s[0]) && is_windows_sep(s[1])) {
    // UNC: a server and a share name after the two separators.
    std::size_t server_end = find_sep(s, 2, false);
    // Without a server name, or without a separator after it, this is no UNC path; the empty
    // prefix leaves it to be read as a path from the root of the current drive.
    if (server_end == std::string_view::npos || server_end == 2) return prefix;
    std::size_t share_end = find_sep(s, server_end + 1, false);
    prefix.length = share_end == std::string_view::npos ? s.size() : share_end;
    prefix.implicit_root = true;
    return prefix;
  }
  if (s.size() >= 2 && is_drive_letter(s[0]) && s[1] == ':') {
    prefix.length = 2;
    prefix.is_drive = true;
  }
  return prefix;
}

// Tells "C:\x", which is rooted, from "C:x", which is relative to the current folder of drive C.
// With an empty prefix, a leading separator counts as the root.
bool windows_has_root(std::string_view s, const WindowsPrefix& prefix) {
  if (prefix.implicit_root) return true;
  if (prefix.length >= s.size()) return false;
  return s[prefix.length] == '\\' || (!prefix.verbatim && s[prefix.length] == '/');
}

struct Components {
  std::string prefix;
  bool root = false;
  // These are views into the text given to split, so that text has to outlive the Components.
  std::vector<std::string_view> names;  // "." dropped, ".." kept
};

Components split(std::string_view s, Flavour flavour) {
  Components out;
  std::size_t pos = 0;
  bool verbatim = false;
  if (flavour == Flavour::Windows) {
    WindowsPrefix prefix = windows_prefix(s);
    out.prefix = std::string(s.substr(0, prefix.length));
    out.root = windows_has_root(s, prefix);
    verbatim = prefix.verbatim;
    pos = prefix.length;
  } else {
    out.root = !s.empty() && s[0] == '/';
  }
  while (pos < s.size()) {
    std::size_t end = flavour == Flavour::Windows ? find_sep(s, pos, verbatim) : s.find('/', pos);
    if (end == std::string_view::npos) end = s.size();
    std::string_view name = s.substr(pos, end - pos);
    // Dropping empty names swallows the separator after the prefix as well as doubled ones:
    // "C:\a\.\\b" yields the names "a" and "b".
    if (!name.empty() && name != ".") out.names.push_back(name);
    pos = end + 1;
  }
  return out;
}

bool ends_with_sep(std::string_view s, Flavour flavour) {
  if (s.empty()) return false;
  return flavour == Flavour::Windows ? is_windows_sep(s.back()) : s.back() == '/';
}

}  // namespace

// Returns a view into the caller's text, empty when it is all white space. Blanks between words
// stay.
std::string_view trim_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, begin, &length))) break;
    begin += length;
  }
  std::size_t end = begin;
  // UTF-8 is decoded forwards, so the end is found by remembering where the last non-blank
  // character stopped: for "  a b  " begin is 2 and this ends at 5.
  std::size_t last_content_end = begin;
  while (end < text.size()) {
    std::size_t length = 0;
    bool white = is_white_space(decode_at(text, end, &length));
    end += length;
    if (!white) last_content_end = end;
  }
  return text.substr(begin, last_content_end - begin);
}

bool is_blank(std::string_view text) { return trim_whitespace(text).empty(); }

// The dedicated variable wins and is used as it stands, then a "Zorvane" folder under programdata,
// then a fixed default. Null and empty both count as not set.
std::string data_root_from(const char* zorvane_data_root, const char* programdata,
                           Flavour flavour) {
  if (zorvane_data_root != nullptr && *zorvane_data_root != '\0') return zorvane_data_root;
  if (programdata != nullptr && *programdata != '\0') {
    return join(programdata, "Zorvane", flavour);
  }
  return flavour == Flavour::Windows ? "C:\\ProgramData\\Zorvane" : "/var/lib/zorvane";
}

// A Windows path needs both a prefix and a root: "\x" lacks the drive and "C:x" lacks the root, so
// neither is absolute.
bool is_absolute(std::string_view path, Flavour flavour) {
  if (flavour == Flavour::Posix) return !path.empty() && path[0] == '/';
  WindowsPrefix prefix = windows_prefix(path);
  return prefix.length > 0 && windows_has_root(path, prefix);
}

std::string join(std::string_view base, std::string_view child, Flavour flavour) {
  if (flavour == Flavour::Posix) {
    if (is_absolute(child, flavour)) return std::string(child);
    std::string out(base);
    if (!out.empty() && !ends_with_sep(out, flavour)) out += '/';
    out += child;
    return out;
  }
  WindowsPrefix child_prefix = windows_prefix(child);
  if (child_prefix.length > 0) return std::string(child);  // absolute, or "D:x"
  if (!child.empty() && is_windows_sep(child[0])) {
    // "\x": the base's drive, then the child from its root.
    WindowsPrefix base_prefix = windows_prefix(base);
    return std::string(base.substr(0, base_prefix.length)) + std::string(child);
  }
  std::string out(base);
  WindowsPrefix base_prefix = windows_prefix(base);
  // Adding "\" to a bare "C:" would turn the drive-relative "C:x" into the rooted "C:\x", so the
  // child is appended directly.
  bool bare_drive = base_prefix.is_drive && base_prefix.length == base.size();
  if (!out.empty() && !ends_with_sep(out, flavour) && !bare_drive) out += '\\';
  out += child;
  return out;
}

// Builds a form for comparison, not for opening files: the Windows form is lower-cased. A lone
// root loses its separator, so "/" becomes "" and "C:\" becomes "c:".
std::string normalize_path(std::string_view path, Flavour flavour) {
  if (flavour == Flavour::Posix) {
    // Exact: the file system tells "Data" from "data", and "\" is an ordinary
    // character in a name.
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    return std::string(path.substr(0, end));
  }
  // g_utf8_strdown needs valid UTF-8, so malformed bytes are replaced first. GLib allocates both
  // results, hence the g_free deleters.
  std::unique_ptr<gchar, decltype(&g_free)> valid(
      g_utf8_make_valid(path.data(), static_cast<gssize>(path.size())), &g_free);
  std::string text(valid.get());
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  while (!text.empty() && text.back() == '\\') text.pop_back();
  std::unique_ptr<gchar, decltype(&g_free)> lower(
      g_utf8_strdown(text.data(), static_cast<gssize>(text.size())), &g_free);
  return std::string(lower.get());
}

// Returns the cleaned absolute path or an error. The disk is not consulted, so the path need not
// exist. data_root is normalised but not split, so it has to come without doubled separators or
// "." parts for the comparison to match.
Result<std::string> resolve_in_data_root(std::string_view data_root, std::string_view input,
                                         Flavour flavour) {
  std::string_view trimmed = trim_whitespace(input);
  if (trimmed.empty()) return fail("path is empty");

  std::string joined =
      is_absolute(trimmed, flavour) ? std::string(trimmed) : join(data_root, trimmed, flavour);

  Components parts = split(joined, flavour);
  const char sep = flavour == Flavour::Windows ? '\\' : '/';
  std::string rebuilt = parts.prefix;
  if (parts.root) rebuilt += sep;
  bool first = true;
  for (std::string_view name : parts.names) {
    // ".." is refused outright, even where it would stay inside the root, so the prefix comparison
    // below never has to account for it.
    if (name == "..") return fail("path must not contain '..': {}", trimmed);
    if (!first) rebuilt += sep;
    rebuilt += name;
    first = false;
  }

  std::string root_form = normalize_path(data_root, flavour);
  std::string form = normalize_path(rebuilt, flavour);
  // The separator after the root's text matters: with root "/var/lib/zorvane", the path
  // "/var/lib/zorvane2/x" shares the text but has "2" there and is refused. A root of "/" has the
  // empty form and still works, as "/x" has the separator at index 0.
  bool inside = form == root_form ||
                (form.size() > root_form.size() && form.compare(0, root_form.size(), root_form) == 0 &&
                 form[root_form.size()] == sep);
  if (!inside) return fail("path escapes the zorvane data directory: {}", rebuilt);
  return rebuilt;
}

}  // namespace zorvane::paths

#pragma once
// The path grammar of the data folder as pure text functions, in two
// flavours: Windows (drive letters, "\" and "/", case-insensitive compare)
// and POSIX (one separator, exact compare, since the file system is
// case-sensitive). Nothing here touches the disk or the environment.
#include <string>
#include <string_view>

#include "zorvane/common/result.h"

namespace zorvane::paths {

enum class Flavour { Windows, Posix };

#ifdef _WIN32
inline constexpr Flavour kHostFlavour = Flavour::Windows;
#else
inline constexpr Flavour kHostFlavour = Flavour::Posix;
#endif

// `text` without Unicode White_Space at either end.
std::string_view trim_whitespace(std::string_view text);
// True when `text` is empty or holds only Unicode White_Space.
bool is_blank(std::string_view text);

// The data folder from the two environment values (nullptr: unset):
// `zorvane_data_root` unchanged when set and not empty, else `programdata`
// joined with "Zorvane" when set and not empty, else the flavour's fallback
// ("C:\ProgramData\Zorvane" or "/var/lib/zorvane").
std::string data_root_from(const char* zorvane_data_root, const char* programdata,
                           Flavour flavour);

// `child` joined to `base` by the flavour's rule: an absolute child (or, on
// Windows, one naming a drive) replaces the base; on Windows a child that
// starts with a separator keeps only the base's drive; otherwise a separator
// is put between the two unless the base already ends in one.
std::string join(std::string_view base, std::string_view child, Flavour flavour);

// Windows: a drive, UNC or device prefix and a root. POSIX: a leading "/".
bool is_absolute(std::string_view path, Flavour flavour);

// The comparison form of a path. Windows: invalid UTF-8 replaced by U+FFFD,
// "/" made "\", every trailing "\" cut, full Unicode lower case. POSIX: the
// text with every trailing "/" cut, otherwise byte for byte as given.
std::string normalize_path(std::string_view path, Flavour flavour);

// `input` (as the page sends it) as a path inside `data_root`, rebuilt from
// its components; fails with "path is empty", "path must not contain '..': {}"
// or "path escapes the zorvane data directory: {}".
Result<std::string> resolve_in_data_root(std::string_view data_root, std::string_view input,
                                         Flavour flavour);

}  // namespace zorvane::paths

#pragma once
// What the drop import needs to know of a dropped file to tell how it is
// launched: the file it really is (links resolved), its permission bits
// (the execute bits make a program) and, of a file the user dropped, its
// first bytes (a "#!" line, a desktop entry's keys).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorvane/common/result.h"

namespace zorvane::desktop {

// Enough for a "#!" line and for a desktop entry with its translations.
inline constexpr std::size_t kFileHeadLimit = 64 * 1024;

struct FileFacts {
  std::string real;                                // every link resolved
  std::uint32_t mode = 0;                          // permission bits, 07777
  std::optional<std::vector<std::uint8_t>> head;   // none when not read or unreadable
  bool truncated = false;                          // the file goes on past the head
};
// {"real", "mode", "head", "truncated"}: the head in standard Base64, or null.
nlohmann::ordered_json to_json(const FileFacts& facts);

enum class ReadHead { No, Yes };

// Regular files only: a folder, a pipe or a device is refused, and nothing
// is opened in a way that can block on one. The head is read only when asked.
Result<FileFacts> probe_file(const std::string& path, ReadHead head);

}  // namespace zorvane::desktop

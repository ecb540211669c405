#pragma once
// One file-system lookup of an entry, with or without following links. Kept
// behind a seam because on an unreachable network mount it can block for a
// long time.
#include <functional>
#include <string>
#include <variant>

namespace zorvane::platform {

struct EntryAttributes {
  bool folder = false;
  bool symlink = false;
};

// The entry's attributes, or the system's error number.
using EntryQueryResult = std::variant<EntryAttributes, int>;

using EntryQuery = std::function<EntryQueryResult(const std::string& path, bool follow_links)>;

// stat(2) / lstat(2).
EntryQueryResult query_entry(const std::string& path, bool follow_links);

}  // namespace zorvane::platform

#include "zorvane/platform/file_query.h"

#include <sys/stat.h>

#include <cerrno>

namespace zorvane::platform {

EntryQueryResult query_entry(const std::string& path, bool follow_links) {
  // A NUL inside would silently cut the path short.
  if (path.find('\0') != std::string::npos) return EINVAL;
  struct stat info {};
  int rc = follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (rc != 0) return errno;
  return EntryAttributes{S_ISDIR(info.st_mode), S_ISLNK(info.st_mode)};
}

}  // namespace zorvane::platform

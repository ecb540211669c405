/*
 * Applies the path rules of `paths` to this process, supplying its environment variables and the
 * host's path flavour and converting to and from std::filesystem::path.
 */
#include "zorvane/common/data_folder.h"

#include <cstdlib>

#include "zorvane/common/paths.h"

namespace zorvane {

std::filesystem::path data_root() {
  // getenv gives null for an unset variable, and that null is passed on as it is.
  return paths::data_root_from(std::getenv("ZORVANE_DATA_ROOT"), std::getenv("PROGRAMDATA"),
                               paths::kHostFlavour);
}

Result<std::filesystem::path> resolve_in_data_root(const std::filesystem::path& data_root,
                                                   std::string_view path) {
  auto resolved = paths::resolve_in_data_root(data_root.native(), path, paths::kHostFlavour);
  if (!resolved) return Error{resolved.error()};
  return std::filesystem::path(std::move(resolved).value());
}

std::string normalize_path(const std::filesystem::path& path) {
  return paths::normalize_path(path.native(), paths::kHostFlavour);
}

}  // namespace zorvane

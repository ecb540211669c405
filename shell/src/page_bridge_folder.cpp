#include <filesystem>
#include <system_error>

#include "shell_internal.h"
#include "zorvane/common/log.h"

namespace zorvane::shell::detail {

std::string page_bridge_folder() {
  namespace fs = std::filesystem;
  // Beside the program's own bin folder, where it is installed and where the
  // build puts it; then the build's own folder, for programs (tests) that
  // run from elsewhere in the build tree.
  std::vector<fs::path> places;
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (!error) places.push_back(exe.parent_path().parent_path() / ZORVANE_PAGE_BRIDGE_RELATIVE_DIR);
  places.emplace_back(ZORVANE_PAGE_BRIDGE_BUILD_DIR);
  for (const auto& place : places) {
    if (fs::is_regular_file(place / page_bridge::kModuleFile, error)) return place.string();
  }
  static const bool logged = [&] {
    log::error(kTarget, "the page bridge module {} is in neither {} nor {}: pages cannot call the host",
               page_bridge::kModuleFile, places.front().string(), places.back().string());
    return true;
  }();
  (void)logged;
  return places.front().string();
}

}  // namespace zorvane::shell::detail

/*
 * Builds an application's per-user config and state paths from the XDG variables, falling back to
 * fixed folders under HOME, and creates nothing on disk.
 */
#include "zorvane/common/user_folders.h"

#include <cstdlib>

namespace zorvane {
namespace fs = std::filesystem;
namespace {

Result<fs::path> xdg_folder(const char* variable, const char* home_relative, std::string_view app_id) {
  // A relative or empty value is passed over as if unset, as the XDG specification asks.
  if (const char* value = std::getenv(variable); value && value[0] == '/') {
    return fs::path(value) / std::string(app_id);
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return fs::path(home) / home_relative / std::string(app_id);
  }
  return fail("neither {} nor HOME is set", variable);
}

}  // namespace

Result<fs::path> user_config_folder(std::string_view app_id) {
  return xdg_folder("XDG_CONFIG_HOME", ".config", app_id);
}

Result<fs::path> user_state_folder(std::string_view app_id) {
  return xdg_folder("XDG_STATE_HOME", ".local/state", app_id);
}

}  // namespace zorvane

#include "helper_paths.h"

namespace zorvane::desktop {

std::filesystem::path agent_interpreter(const std::filesystem::path& data_root) {
  return data_root / "python" / "bin" / "python3";
}

std::filesystem::path agent_source_dir(const std::filesystem::path& data_root) {
  return data_root / "agent" / "src";
}

std::filesystem::path configure_site_script(const std::filesystem::path& data_root) {
  return agent_source_dir(data_root) / "configure_site.py";
}

std::filesystem::path fleet_mcp_script(const std::filesystem::path& data_root) {
  return agent_source_dir(data_root) / "fleet_mcp.py";
}

}  // namespace zorvane::desktop

/*
 * Joins fixed names onto the data folder; only the function that gives the MCP server's command
 * line looks at the disk.
 */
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

std::optional<std::array<std::string, 2>> agent_helper_paths(const std::filesystem::path& data_root) {
  const auto script = fleet_mcp_script(data_root);
  std::error_code ec;
  // The overload taking `ec` does not throw: a missing script and a folder that cannot be searched
  // both read as false here and give nullopt.
  if (!std::filesystem::is_regular_file(script, ec)) return std::nullopt;
  return std::array<std::string, 2>{agent_interpreter(data_root).string(), script.string()};
}

}  // namespace zorvane::desktop

#pragma once
// Where the agent installation puts its interpreter and scripts in the data
// folder. The agent-helper runs and the AI-tool entries both point at them.
#include <filesystem>

namespace zorvane::desktop {

// The agent's own Python interpreter (`python/bin/python3` in the data folder).
std::filesystem::path agent_interpreter(const std::filesystem::path& data_root);
// The helper that joins and leaves sites, files reports and answers prompts.
std::filesystem::path configure_site_script(const std::filesystem::path& data_root);
// The folder the helper runs in (`agent/src`).
std::filesystem::path agent_source_dir(const std::filesystem::path& data_root);
// The MCP server the AI tools are pointed at.
std::filesystem::path fleet_mcp_script(const std::filesystem::path& data_root);

}  // namespace zorvane::desktop

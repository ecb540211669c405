#pragma once
// Where the agent installation puts its interpreter and scripts in the data
// folder. The agent-helper runs and the AI-tool entries both point at them.
#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace zorvane::desktop {

// The agent's own Python interpreter (`python/bin/python3` in the data folder).
std::filesystem::path agent_interpreter(const std::filesystem::path& data_root);
// The helper that joins and leaves sites, files reports and answers prompts.
std::filesystem::path configure_site_script(const std::filesystem::path& data_root);
// The folder the helper runs in (`agent/src`).
std::filesystem::path agent_source_dir(const std::filesystem::path& data_root);
// The MCP server the AI tools are pointed at.
std::filesystem::path fleet_mcp_script(const std::filesystem::path& data_root);

// The MCP server's command line, [interpreter, MCP script], while the script
// is an existing file; the interpreter is not checked, as the AI tools only
// need to be pointed at it.
std::optional<std::array<std::string, 2>> agent_helper_paths(const std::filesystem::path& data_root);

}  // namespace zorvane::desktop

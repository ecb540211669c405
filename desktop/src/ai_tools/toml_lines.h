#pragma once
// The line rules by which the program finds its own TOML table: a header is a
// line whose first non-blank character is "[", and its name is what is left
// between the brackets once blanks and every bracket are cut.
#include <string_view>

namespace zorvane::desktop::ai_tools::toml_lines {

inline constexpr std::string_view kBlanks = " \t\r\n\f\v";

inline std::string_view trim(std::string_view text) {
  auto start = text.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

inline bool is_header(std::string_view line) {
  auto first = line.find_first_not_of(kBlanks);
  return first != std::string_view::npos && line[first] == '[';
}

inline std::string_view header_name(std::string_view line) {
  std::string_view name = trim(line);
  while (!name.empty() && name.front() == '[') name.remove_prefix(1);
  while (!name.empty() && name.back() == ']') name.remove_suffix(1);
  return trim(name);
}

inline bool names_entry(std::string_view name) { return name == "mcp_servers.quib"; }

// The table itself or one of its sub-tables (its environment, say).
inline bool names_entry_or_sub_table(std::string_view name) {
  return names_entry(name) || name.starts_with("mcp_servers.quib.");
}

}  // namespace zorvane::desktop::ai_tools::toml_lines

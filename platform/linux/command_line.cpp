/*
 * Finds the script in an interpreter's command line by splitting it at the NULs, stepping over the
 * options and making the next argument an absolute path. The work is done on text alone, so the
 * script need not exist.
 */
#include "command_line.h"

#include <filesystem>
#include <vector>

namespace zorvane::platform {

std::optional<std::string> script_of_command_line(std::string_view command_line,
                                                  std::string_view working_folder) {
  std::vector<std::string_view> args;
  // A final NUL leaves nothing behind and ends the loop without an extra argument, whereas two
  // NULs in a row do give an empty one.
  while (!command_line.empty()) {
    auto end = command_line.find('\0');
    args.push_back(command_line.substr(0, end));
    if (end == std::string_view::npos) break;
    command_line.remove_prefix(end + 1);
  }
  std::size_t at = 1;
  for (; at < args.size(); ++at) {
    std::string_view arg = args[at];
    if (arg == "--") {
      ++at;
      break;
    }
    // A lone "-" also stops the walk here and is turned down below as standard input.
    if (arg.size() < 2 || arg.front() != '-') break;
    // A kernel-started script gets its "#!" line's options as one argument
    // ("-e -u"); only a short-option group of its own can carry "-c".
    const bool group = arg[1] != '-' && arg.find(' ') == std::string_view::npos;
    if (group && (arg.find('c') != std::string_view::npos || arg == "-m")) return std::nullopt;
  }
  if (at >= args.size()) return std::nullopt;
  std::string_view script = args[at];
  if (script.empty() || script == "-") return std::nullopt;

  std::filesystem::path path(script);
  if (path.is_relative()) {
    if (working_folder.empty() || working_folder.front() != '/') return std::nullopt;
    path = std::filesystem::path(working_folder) / path;
  }
  // "/opt/show/./sub/../run.py" becomes "/opt/show/run.py" without following any symbolic link.
  return path.lexically_normal().string();
}

}  // namespace zorvane::platform

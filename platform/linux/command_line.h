#pragma once
// What a process's command line says it runs: for an interpreter, the script.
#include <optional>
#include <string>
#include <string_view>

namespace zorvane::platform {

// `command_line` as /proc/<pid>/cmdline holds it: the arguments, each ended
// by a NUL. The script is the first argument after the interpreter (the
// first argument) and its options, made absolute against `working_folder`
// and tidied of "." and ".." components. Nothing when the interpreter reads
// its program from elsewhere: inline code (a "-c" option), a module ("-m"),
// the standard input ("-"), or no argument at all.
std::optional<std::string> script_of_command_line(std::string_view command_line,
                                                  std::string_view working_folder);

}  // namespace zorvane::platform

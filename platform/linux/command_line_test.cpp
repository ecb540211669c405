/*
 * Checks script_of_command_line against a table in which each row holds a command line, a working
 * folder and the path expected, or nothing. One parameterised test runs every row, and the row's
 * name becomes part of the test's name.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvane::platform {
namespace {

using namespace std::string_literals;

struct CommandLineCase {
  const char* name;
  // The rows need the s suffix on their literals: converted from a plain literal, the string would
  // end at its first NUL.
  std::string command_line;  // NUL-separated, as the system keeps it
  const char* cwd;
  std::optional<std::string> script;
};

// GoogleTest calls this to describe a row, so a failure shows its name rather than the bytes of
// the structure.
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class ScriptOfCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(ScriptOfCommandLine, NamesTheScriptAnInterpreterRuns) {
  EXPECT_EQ(script_of_command_line(GetParam().command_line, GetParam().cwd), GetParam().script);
}

// An argument that starts with a digit from 0 to 7 cannot directly follow "\0" in a literal,
// because "\01" is read as a single octal character. Row names must be unique and made of letters,
// digits and underscores, as GoogleTest builds test names from them.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptOfCommandLine,
    ::testing::Values(
        // "#!/bin/sh" started by its path: the kernel puts the script second.
        CommandLineCase{"StartedByItsPath", "/bin/sh\0/opt/show/run.sh\0--fast\0"s, "/home/u",
                        "/opt/show/run.sh"},
        CommandLineCase{"RelativeToTheWorkingFolder", "python3\0run.py\0"s, "/opt/show",
                        "/opt/show/run.py"},
        CommandLineCase{"DotsTidied", "python3\0./sub/../run.py\0"s, "/opt/show/",
                        "/opt/show/run.py"},
        CommandLineCase{"AfterOptions", "/usr/bin/python3\0-u\0-B\0/opt/show/run.py\0"s, "/",
                        "/opt/show/run.py"},
        // A "#!" line's options reach the interpreter as one argument.
        CommandLineCase{"ShebangOptionsAsOne", "/bin/bash\0-e -u -c\0/opt/show/run.sh\0"s, "/",
                        "/opt/show/run.sh"},
        CommandLineCase{"AfterDoubleDash", "/bin/sh\0--\0-odd.sh\0"s, "/opt", "/opt/-odd.sh"},
        CommandLineCase{"NoFinalNul", "/bin/sh\0/opt/run.sh"s, "/", "/opt/run.sh"},
        CommandLineCase{"InlineCode", "/bin/sh\0-c\0/opt/show/run.sh\0"s, "/", std::nullopt},
        CommandLineCase{"InlineCodeInAGroup", "/bin/bash\0-ec\0run.sh\0"s, "/", std::nullopt},
        CommandLineCase{"AModule", "python3\0-m\0http.server\0"s, "/", std::nullopt},
        CommandLineCase{"StandardInput", "/bin/sh\0-\0"s, "/", std::nullopt},
        CommandLineCase{"InterpreterAlone", "/usr/bin/python3\0"s, "/", std::nullopt},
        CommandLineCase{"OnlyOptions", "/usr/bin/python3\0-i\0"s, "/", std::nullopt},
        CommandLineCase{"Empty", ""s, "/", std::nullopt},
        CommandLineCase{"EmptyArgument", "/bin/sh\0\0"s, "/", std::nullopt},
        // A relative script with no readable working folder cannot be placed.
        CommandLineCase{"NoWorkingFolder", "python3\0run.py\0"s, "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::platform

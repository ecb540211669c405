#pragma once
// The system bus as a whole process sees it. Linux: a bus that takes
// connections and then never answers would hold every library that talks to
// it synchronously without a time-out (the toolkit does, on the main loop);
// the program settles the question once, at its very start.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zorvane::platform {

// What the rest of the process is told the system bus is when the real one
// takes connections and never answers.
inline constexpr const char* kRefusingSystemBus = "unix:path=/dev/null";

// The system bus is settled at the very start of a program, while it has
// no thread but the main one: an executable does it before its libraries'
// own start-up code (the web engine's starts a thread). When the bus takes
// the connection and does not answer within `budget` (asked with plain
// system calls, on the calling thread, starting no thread and no GLib),
// the program starts again as the same process with an environment that
// names kRefusingSystemBus, so libraries that talk to the bus
// synchronously and without a time-out fail at once instead of hanging,
// while system_bus() keeps trying the real address. The environment is
// never changed while the program runs: it is whole from the first
// instruction.
void settle_system_bus_at_start(char** argv, char** env, std::chrono::milliseconds budget);

// The steps of it: the environment to start again with when the bus in
// `env` is silent (nothing otherwise), for process `pid`...
std::optional<std::vector<std::string>> settled_environment(char** env, long pid,
                                                            std::chrono::milliseconds budget);
// ...and, in the process started with it, taking its word: true when `env`
// is such an environment made for `pid`.
bool adopt_settled_environment(char** env, long pid);

// Whether this process runs with the system bus pointed elsewhere.
bool system_bus_pointed_elsewhere();

// Begins the process's own connection to the system bus without waiting
// for it, so that its first users find it made (or its failure known). For
// right after the start; starts the connection's threads.
void begin_system_bus();

}  // namespace zorvane::platform

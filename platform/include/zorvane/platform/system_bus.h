#pragma once
// The system bus as a whole process sees it. Linux: a bus that takes
// connections and then never answers would hold every library that talks to
// it synchronously without a time-out (the toolkit does, on the main loop);
// the program settles the question once, at its very start.
#include <chrono>

namespace zorvane::platform {

// What the rest of the process is told the system bus is when the real one
// takes connections and never answers.
inline constexpr const char* kRefusingSystemBus = "unix:path=/dev/null";

// For the very start of a program, before its other threads run: waits at
// most `budget` for the connection. False when the bus took the connection
// and did not answer in time; the process's environment then names
// kRefusingSystemBus, so libraries that talk to the bus synchronously and
// without a time-out fail at once instead of hanging, while system_bus()
// keeps trying the real address.
bool settle_system_bus(std::chrono::milliseconds budget);

}  // namespace zorvane::platform

// zorvane-desktop: everything happens in the start function.
#include "lib.h"

namespace {

// Runs before every library's own start-up code, the one moment the process
// surely has no thread but this one.
[[gnu::section(".preinit_array"), gnu::used]] void (*const kBeforeLibraries)(int, char**, char**) =
    [](int, char** argv, char** env) { zorvane::desktop::settle_before_libraries(argv, env); };

}  // namespace

int main(int argc, char** argv) { return zorvane::desktop::run_application(argc, argv); }

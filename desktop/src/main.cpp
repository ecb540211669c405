// zorvane-desktop: everything happens in the start function.
#include "lib.h"

int main(int argc, char** argv) { return zorvane::desktop::run_application(argc, argv); }

// zorvane-kivra-viewer: everything happens in the start function.
#include "lib.h"

int main(int argc, char** argv) { return zorvane::viewer::run_application(argc, argv); }

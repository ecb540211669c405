// A windowless process for tests of process termination: prints "ready"
// and waits until it is killed.
#include <unistd.h>

#include <cstdio>

int main() {
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}

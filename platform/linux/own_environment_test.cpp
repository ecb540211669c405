// A real child, /usr/bin/env, started through the spawn seam: what it is
// given is what it prints.
#include "zorvane/platform/own_environment.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "zorvane/platform/spawn.h"

namespace zorvane::platform {
namespace {

std::string environment_of_a_child() {
  ChildSpec spec;
  spec.program = "/usr/bin/env";
  spec.output = ChildStream::Pipe;
  auto outcome = spawn_child(spec);
  if (!std::holds_alternative<Child>(outcome)) return "(not started)";
  auto& child = std::get<Child>(outcome);
  ChildPipe out = child.take_output();
  std::string text = "\n";
  char buffer[4096];
  for (;;) {
    auto got = out.read(std::span<char>(buffer, sizeof buffer));
    if (!got || *got == 0) break;
    text.append(buffer, *got);
  }
  (void)child.wait();
  return text;
}

// Each case runs in a process of its own, single-threaded as the program
// is when it sets its variables.
TEST(OwnEnvironment, AnOwnVariableStaysWithThisProgram) {
  ::unsetenv("ZORVANE_TEST_OWN");
  set_own_variable("ZORVANE_TEST_OWN", "1");
  ASSERT_STREQ(std::getenv("ZORVANE_TEST_OWN"), "1");
  ::setenv("ZORVANE_TEST_SHARED", "2", 1);
  const std::string seen = environment_of_a_child();
  EXPECT_EQ(seen.find("\nZORVANE_TEST_OWN="), std::string::npos) << seen;
  EXPECT_NE(seen.find("\nZORVANE_TEST_SHARED=2\n"), std::string::npos) << seen;
  EXPECT_EQ(std::count(own_variables().begin(), own_variables().end(), "ZORVANE_TEST_OWN"), 1);
}

TEST(OwnEnvironment, TheUsersOwnSettingIsKeptAndReachesChildren) {
  ::setenv("ZORVANE_TEST_USERS", "mine", 1);
  set_own_variable("ZORVANE_TEST_USERS", "1");
  EXPECT_STREQ(std::getenv("ZORVANE_TEST_USERS"), "mine");
  EXPECT_EQ(std::count(own_variables().begin(), own_variables().end(), "ZORVANE_TEST_USERS"), 0);
  EXPECT_NE(environment_of_a_child().find("\nZORVANE_TEST_USERS=mine\n"), std::string::npos);
}

}  // namespace
}  // namespace zorvane::platform

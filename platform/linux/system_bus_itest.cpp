// The start-of-program settling of the system bus.
#include "zorvane/platform/system_bus.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "system_bus.h"
#include "zorvane/testing/silent_socket.h"

namespace zorvane::platform {
namespace {

namespace fs = std::filesystem;

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

enum class BusKind { Silent, Answering, Missing };

struct SettleCase {
  const char* name;
  BusKind bus;
  bool silent;
};

class SettleSystemBus : public ::testing::TestWithParam<SettleCase> {
 protected:
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_ = fs::temp_directory_path() / ("zorvane-settle-" + std::to_string(::getpid()));
};

// Asked without a thread of its own; a silent bus gives an environment that
// points the others elsewhere and carries the real address for this module
// (for this process only), every other variable as it was.
TEST_P(SettleSystemBus, AsksWithoutAThreadAndPointsOnlyASilentBusElsewhere) {
  const SettleCase& c = GetParam();
  fs::create_directories(folder_);
  const fs::path socket = folder_ / "bus";
  zorvane::testing::SilentSocket silent(c.bus == BusKind::Silent ? socket : folder_ / "unused");
  ASSERT_TRUE(silent.ok());
  std::string address;
  if (c.bus == BusKind::Answering) {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(session, nullptr) << "runs on a private session bus";
    address = session;
  } else {
    address = "unix:path=" + (c.bus == BusKind::Silent ? socket : folder_ / "nothing").string();
  }
  std::string bus_entry = "DBUS_SYSTEM_BUS_ADDRESS=" + address;
  std::string kept_entry = "KEPT=a=b";
  std::string stale_entry = "ZORVANE_SETTLED_SYSTEM_BUS=1:unix:path=/old";
  std::vector<char*> env{kept_entry.data(), bus_entry.data(), stale_entry.data(), nullptr};

  const std::size_t threads = thread_count();
  const auto settled = settled_environment(env.data(), 4242, std::chrono::milliseconds(300));
  EXPECT_EQ(thread_count(), threads);
  ASSERT_EQ(settled.has_value(), c.silent);
  if (!c.silent) return;
  EXPECT_EQ(*settled, (std::vector<std::string>{"KEPT=a=b", "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/dev/null",
                                                "ZORVANE_SETTLED_SYSTEM_BUS=4242:" + address}));

  // Another process's word counts for nothing; this one's is taken, and the
  // module then still tries the silent bus, not the refusing stand-in.
  std::vector<std::string> given = *settled;
  std::vector<char*> started;
  for (auto& entry : given) started.push_back(entry.data());
  started.push_back(nullptr);
  EXPECT_FALSE(adopt_settled_environment(started.data(), 4343));
  EXPECT_FALSE(system_bus_pointed_elsewhere());
  ASSERT_TRUE(adopt_settled_environment(started.data(), 4242));
  EXPECT_TRUE(system_bus_pointed_elsewhere());
  auto bus = system_bus(std::chrono::milliseconds(300));
  ASSERT_FALSE(bus.ok());
  EXPECT_EQ(bus.error(), "the system bus did not answer within 300 ms");
}

INSTANTIATE_TEST_SUITE_P(Buses, SettleSystemBus,
                         ::testing::Values(SettleCase{"Silent", BusKind::Silent, true},
                                           SettleCase{"Answering", BusKind::Answering, false},
                                           SettleCase{"Missing", BusKind::Missing, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::platform

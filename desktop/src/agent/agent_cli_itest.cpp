// Reliability of helper runs against a helper that never ends its line:
// the program's memory stays bounded and the run still ends exactly once.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "agent/agent_cli.h"
#include "agent/agent_testing.h"

namespace zorvane::desktop {
namespace {

using nlohmann::ordered_json;

TEST(AgentRunReliability, AHundredMegabytesWithoutALineEndKeepMemoryBoundedAndEndOnce) {
  testing::AgentInstall install;
  install.write_script(
      "import sys\n"
      "chunk = b'a' * (1024 * 1024)\n"
      "for _ in range(100):\n"
      "    sys.stdout.buffer.write(chunk)\n"
      "sys.stdout.buffer.flush()\n");
  auto events = std::make_shared<testing::EventLog>();
  auto registry = std::make_shared<AgentRunRegistry>([events](std::string_view name, const ordered_json& payload) {
    events->add(name, payload);
    return Status{};
  });

  // Peak memory from here on, against what the process holds now.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long before = testing::status_figure("VmRSS");
  ASSERT_GT(before, 0);

  auto run = start_agent_run(*registry, "leave", std::nullopt, std::nullopt);
  ASSERT_TRUE(run.ok()) << run.error();
  auto seen = events->wait_for_exit(*run, std::chrono::seconds(120));
  const long peak = testing::status_figure("VmHWM");

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["stream"], "stdout");
  EXPECT_EQ(seen[0]["line"], std::string(kAgentLongestLine, 'a'));
  EXPECT_EQ(seen[1], (ordered_json{{"run", *run}, {"stream", "exit"}, {"line", nullptr}, {"code", 0}}));
  // Holding the whole line would take 100 MB; the reader keeps one line's
  // worth and its buffer.
  EXPECT_LT(peak - before, 16 * 1024) << "peak " << peak << " kB, before " << before << " kB";
  stop_all_agent_runs(*registry);
}

}  // namespace
}  // namespace zorvane::desktop

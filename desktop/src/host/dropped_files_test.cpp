// The probe of a dropped file reads its first bytes only for a path the user
// dropped onto the window; the page may name any path, so for every other
// one it learns no more than the file system queries already tell it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "agent/agent_testing.h"
#include "commands.h"
#include "host/dropped_files.h"
#include "zorvane/common/clock.h"
#include "zorvane/testing/files.h"

namespace zorvane::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

class ProbeOfAPath : public ::testing::Test {
 protected:
  void SetUp() override {
    secret = folder.path() / "id_ed25519";
    std::ofstream(secret) << "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  }
  ordered_json probe(const fs::path& path) {
    auto answer = testing::dispatch(app, "probe_file", shell::JsonBody{ordered_json{{"path", path.string()}}.dump()});
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer ? ordered_json::parse(*answer) : ordered_json();
  }
  zorvane::testing::TempDir folder;
  fs::path secret;
  testing::RecordingApp app;
};

TEST_F(ProbeOfAPath, NeverDroppedGivesItsKindButNoneOfItsBytes) {
  auto facts = probe(secret);
  EXPECT_EQ(facts["real"], secret.string());
  EXPECT_EQ(facts["mode"], 0600);
  EXPECT_TRUE(facts["head"].is_null()) << facts.dump();
}

struct AskedCase {
  const char* label;
  std::string asked;  // relative to the folder
  std::chrono::seconds since_drop;
  bool head;
};

class ProbeAfterADrop : public ProbeOfAPath, public ::testing::WithParamInterface<AskedCase> {};

TEST_P(ProbeAfterADrop, ReadsTheHeadOnlyOfTheDroppedPathWhileItIsFresh) {
  const auto& c = GetParam();
  auto clock = std::make_shared<ManualClock>();
  app.manage<DroppedFiles>(clock);
  fs::create_directory(folder.path() / "sub");
  app.try_state<DroppedFiles>()->remember({(folder.path() / "other").string(), secret.string()});
  clock->advance(c.since_drop);
  auto facts = probe(folder.path() / c.asked);
  EXPECT_EQ(facts["real"], secret.string());
  EXPECT_EQ(facts["head"].is_string(), c.head) << facts.dump();
  if (c.head) {
    EXPECT_EQ(facts["head"], "LS0tLS1CRUdJTiBPUEVOU1NIIFBSSVZBVEUgS0VZLS0tLS0K");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeAfterADrop,
    ::testing::Values(AskedCase{"as_dropped", "id_ed25519", std::chrono::seconds(0), true},
                      AskedCase{"at_the_end_of_the_memory", "id_ed25519", kDroppedFileMemory, true},
                      AskedCase{"once_forgotten", "id_ed25519", kDroppedFileMemory + std::chrono::seconds(1), false},
                      // The same file by another name is not what was dropped.
                      AskedCase{"spelt_otherwise", "sub/../id_ed25519", std::chrono::seconds(0), false},
                      AskedCase{"through_a_dot", "./id_ed25519", std::chrono::seconds(0), false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DroppedFiles, KeepOnlyTheLatestPathsOfAHugeDrop) {
  DroppedFiles dropped(std::make_shared<ManualClock>());
  std::vector<std::string> paths;
  for (std::size_t i = 0; i <= kDroppedFilesKept; ++i) paths.push_back("/drop/" + std::to_string(i));
  dropped.remember(paths);
  EXPECT_FALSE(dropped.was_dropped("/drop/0"));
  EXPECT_TRUE(dropped.was_dropped("/drop/1"));
  EXPECT_TRUE(dropped.was_dropped(paths.back()));
}

}  // namespace
}  // namespace zorvane::desktop

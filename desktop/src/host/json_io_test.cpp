#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../../common/src/data_files_testing.h"
#include "json_io.h"

namespace zorvane::desktop {
namespace {

using ::testing::IsEmpty;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestLockName;
using testing::write_file;
using json = nlohmann::ordered_json;

class JsonIo : public ::testing::Test {
 protected:
  JsonIo() : env_("ZORVANE_DATA_ROOT", dir_.path().string()) {
    options_.lock_name = lock_.name();
    std::filesystem::create_directories(dir_.path() / "config");
    std::filesystem::create_directories(dir_.path() / "tmp");
  }
  TempDir dir_;
  ScopedEnv env_;
  TestLockName lock_;
  JsonFileOptions options_;
};

struct RefusedCase {
  const char* name;
  const char* path;
  const char* message;  // "{root}" stands for the data folder
};

class JsonIoRefused : public JsonIo, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(JsonIoRefused, BothCommandsAnswerTheResolversSentence) {
  const auto& c = GetParam();
  auto fill = [&](std::string text) {
    if (auto at = text.find("{root}"); at != std::string::npos) {
      text.replace(at, 6, dir_.path().string());
    }
    return text;
  };
  std::string path = fill(c.path);
  std::string expected = fill(c.message);
  auto read = read_zorvane_json(path, options_);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), expected);
  auto written = write_zorvane_json(path, json::object(), options_);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), expected);
  EXPECT_FALSE(std::filesystem::exists("/etc/zorvane-should-not-exist.json"));
}

INSTANTIATE_TEST_SUITE_P(
    JsonIo, JsonIoRefused,
    ::testing::Values(
        RefusedCase{"empty", " ", "path is empty"},
        RefusedCase{"parent", "../outside.json", "path must not contain '..': ../outside.json"},
        RefusedCase{"absolute_outside", "/etc/zorvane-should-not-exist.json",
                    "path escapes the zorvane data directory: /etc/zorvane-should-not-exist.json"},
        RefusedCase{"sibling", "{root}Old/x.json",
                    "path escapes the zorvane data directory: {root}Old/x.json"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JsonIo, WriteThenReadThroughAPageStylePath) {
  auto written = write_zorvane_json(" ./config//config.json ", json{{"site_id", "s1"}}, options_);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(to_json(*written)["attempts"], 1);
  EXPECT_EQ(read_file(dir_.path() / "config/config.json"), "{\r\n    \"site_id\": \"s1\"\r\n}");
  auto read = read_zorvane_json("config/config.json", options_);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ((*read)["site_id"], "s1");
}

TEST_F(JsonIo, ProcessStatesRecognisedAfterTheResolverRebuildsThePath) {
  write_file(dir_.path() / "tmp/app_states.json", "{}");
  ::chmod((dir_.path() / "tmp/app_states.json").c_str(), 0600);
  ASSERT_TRUE(write_zorvane_json("tmp/./app_states.json/", json::object(), options_).ok());
  struct stat st {};
  ASSERT_EQ(::stat((dir_.path() / "tmp/app_states.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(JsonIo, DataFolderIsTakenAfreshOnEveryCall) {
  TempDir other;
  std::filesystem::create_directories(other.path() / "config");
  {
    ScopedEnv moved("ZORVANE_DATA_ROOT", other.path().string());
    ASSERT_TRUE(write_zorvane_json("config/config.json", json{{"where", "other"}}, options_).ok());
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "config/config.json"));
  EXPECT_TRUE(std::filesystem::exists(other.path() / "config/config.json"));
}

// The lexical checks come first; a link planted in the data folder then
// carries neither command outside it.
TEST_F(JsonIo, LinkOutOfTheDataFolderCarriesNoCommandOutside) {
  TempDir outside;
  write_file(outside.path() / "secret.json", R"({"secret": true})");
  std::filesystem::create_directory_symlink(outside.path(), dir_.path() / "config/elsewhere");

  auto read = read_zorvane_json("config/elsewhere/secret.json", options_);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), (dir_.path() / "config/elsewhere/secret.json").string() +
                              ": a link leads out of the zorvane data directory");
  auto written = write_zorvane_json("config/elsewhere/new.json", json::object(), options_);
  ASSERT_FALSE(written.ok());
  EXPECT_FALSE(std::filesystem::exists(outside.path() / "new.json"));

  read = read_zorvane_json("config/elsewhere/../../x.json", options_);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "path must not contain '..': config/elsewhere/../../x.json");
}

TEST_F(JsonIo, MissingFolderIsNotCreated) {
  auto written = write_zorvane_json("ipc/fleet/state.json", json::object(), options_);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), (dir_.path() / "ipc/fleet").string() + ": directory does not exist");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "ipc"));
}

}  // namespace
}  // namespace zorvane::desktop

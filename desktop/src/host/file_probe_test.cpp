#include "file_probe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zorvane::desktop {
namespace {

namespace fs = std::filesystem;

// A folder with one of each kind of entry a drop may bring.
class DroppedEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/file-probe-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    write("tool", "\x7f" "ELF\x02\x01\x01", 0755);
    write("launch.sh", "#!/bin/sh\necho hi\n", 0644);
    write("big.bin", std::string(kFileHeadLimit + 4096, 'x'), 0600);
    write("whole.bin", std::string(kFileHeadLimit, 'w'), 0600);
    write("one-past.bin", std::string(kFileHeadLimit + 1, 'o'), 0600);
    write("empty", "", 0700);
    fs::create_symlink(root / "tool", root / "link-to-tool");
    fs::create_symlink(root / "gone", root / "broken");
    fs::create_directory(root / "folder");
    ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0644), 0);
  }
  void TearDown() override { fs::remove_all(root); }

  void write(const std::string& name, const std::string& text, mode_t mode) {
    std::ofstream(root / name, std::ios::binary) << text;
    fs::permissions(root / name, static_cast<fs::perms>(mode));
  }
  std::string at(const std::string& name) const { return (root / name).string(); }
  fs::path root;
};

struct FactsCase {
  const char* label;
  std::string entry;
  std::string real;  // the entry the answer names
  std::uint32_t mode;
  std::string head_start;
  std::size_t head_size;
  bool truncated = false;
};

class ReadsFacts : public DroppedEntries, public ::testing::WithParamInterface<FactsCase> {};

TEST_P(ReadsFacts, OfTheFileItReallyIs) {
  const auto& c = GetParam();
  auto facts = probe_file(at(c.entry), ReadHead::Yes);
  ASSERT_TRUE(facts) << facts.error();
  EXPECT_EQ(facts->real, at(c.real));
  EXPECT_EQ(facts->mode, c.mode);
  ASSERT_TRUE(facts->head.has_value());
  EXPECT_EQ(facts->head->size(), c.head_size);
  EXPECT_EQ(facts->truncated, c.truncated);
  std::string head(facts->head->begin(), facts->head->end());
  EXPECT_EQ(head.substr(0, c.head_start.size()), c.head_start);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadsFacts,
    ::testing::Values(FactsCase{"program", "tool", "tool", 0755, "\x7f" "ELF", 7},
                      FactsCase{"script", "launch.sh", "launch.sh", 0644, "#!/bin/sh\n", 18},
                      FactsCase{"through_a_link", "link-to-tool", "tool", 0755, "\x7f" "ELF", 7},
                      FactsCase{"only_the_head_of_a_big_file", "big.bin", "big.bin", 0600, "xxx", kFileHeadLimit, true},
                      FactsCase{"whole_at_the_limit", "whole.bin", "whole.bin", 0600, "www", kFileHeadLimit, false},
                      FactsCase{"one_byte_past_the_limit", "one-past.bin", "one-past.bin", 0600, "ooo", kFileHeadLimit, true},
                      FactsCase{"empty", "empty", "empty", 0700, "", 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(DroppedEntries, WithoutTheHeadReadsNoByte) {
  auto facts = probe_file(at("link-to-tool"), ReadHead::No);
  ASSERT_TRUE(facts) << facts.error();
  EXPECT_EQ(facts->real, at("tool"));
  EXPECT_EQ(facts->mode, 0755u);
  EXPECT_FALSE(facts->head.has_value());
  EXPECT_FALSE(facts->truncated);
}

struct RefusalCase {
  const char* label;
  std::string entry;  // relative to the folder unless it starts with "/" or is a marker
  std::string error;  // with {} for the probed path
};

class RefusesEntry : public DroppedEntries, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusesEntry, WithASentence) {
  const auto& c = GetParam();
  std::string path = c.entry.starts_with("/") || c.entry.starts_with("rel:") ? c.entry : at(c.entry);
  if (path.starts_with("rel:")) path = path.substr(4);
  auto facts = probe_file(path, ReadHead::Yes);
  ASSERT_FALSE(facts);
  std::string want = c.error;
  want.replace(want.find("{}"), 2, path);
  EXPECT_EQ(facts.error(), want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusesEntry,
    ::testing::Values(RefusalCase{"folder", "folder", "{} is not a regular file"},
                      // A pipe would block an open that waits for a writer.
                      RefusalCase{"pipe", "pipe", "{} is not a regular file"},
                      RefusalCase{"device", "/dev/null", "{} is not a regular file"},
                      RefusalCase{"missing", "nothing", "could not read {}: No such file or directory"},
                      RefusalCase{"broken_link", "broken", "could not read {}: No such file or directory"},
                      RefusalCase{"relative", "rel:tool", "not an absolute path: {}"},
                      RefusalCase{"empty", "rel:", "not an absolute path: {}"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FileFactsJson, CarriesTheHeadAsBase64AndNullWhenUnread) {
  FileFacts read{"/usr/bin/tool", 0755, std::vector<std::uint8_t>{'#', '!', 0xff}};
  EXPECT_EQ(to_json(read).dump(), R"({"real":"/usr/bin/tool","mode":493,"head":"IyH/","truncated":false})");
  FileFacts cut{"/usr/bin/tool", 0755, std::vector<std::uint8_t>{'#', '!', 0xff}, true};
  EXPECT_EQ(to_json(cut).dump(), R"({"real":"/usr/bin/tool","mode":493,"head":"IyH/","truncated":true})");
  FileFacts unread{"/usr/bin/tool", 0711, std::nullopt};
  EXPECT_EQ(to_json(unread).dump(), R"({"real":"/usr/bin/tool","mode":457,"head":null,"truncated":false})");
}

}  // namespace
}  // namespace zorvane::desktop

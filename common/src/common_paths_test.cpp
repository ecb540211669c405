#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "zorvane/common/data_folder.h"
#include "zorvane/common/paths.h"

namespace zorvane::paths {
namespace {

constexpr const char* kWinRoot = "C:\\ProgramData\\Zorvane";
constexpr const char* kPosixRoot = "/var/lib/zorvane";

struct ResolveCase {
  const char* name;
  Flavour flavour;
  const char* root;
  const char* input;
  std::optional<std::string> resolved;  // else the error
  std::string error;
};

ResolveCase ok(const char* name, Flavour f, const char* root, const char* input,
               std::string resolved) {
  return {name, f, root, input, std::move(resolved), ""};
}
ResolveCase bad(const char* name, Flavour f, const char* root, const char* input,
                std::string error) {
  return {name, f, root, input, std::nullopt, std::move(error)};
}

constexpr Flavour W = Flavour::Windows;
constexpr Flavour P = Flavour::Posix;

class ResolveTable : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTable, Resolves) {
  const ResolveCase& c = GetParam();
  auto got = resolve_in_data_root(c.root, c.input, c.flavour);
  if (c.resolved) {
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, *c.resolved);
  } else {
    ASSERT_FALSE(got.ok()) << *got;
    EXPECT_EQ(got.error(), c.error);
  }
}

const std::string kWinConfig = "C:\\ProgramData\\Zorvane\\config\\config.json";

INSTANTIATE_TEST_SUITE_P(
    Paths, ResolveTable,
    ::testing::Values(
        // Windows flavour
        ok("win_relative", W, kWinRoot, "config/config.json", kWinConfig),
        ok("win_dot_and_double_separator", W, kWinRoot, "./config//config.json", kWinConfig),
        ok("win_blanks_around", W, kWinRoot, "  config/config.json \t\n", kWinConfig),
        ok("win_unicode_blanks_around", W, kWinRoot, "\u3000config/config.json\u00a0", kWinConfig),
        ok("win_capitals_kept", W, kWinRoot, "CONFIG\\CONFIG.JSON",
           "C:\\ProgramData\\Zorvane\\CONFIG\\CONFIG.JSON"),
        ok("win_dot_is_root", W, kWinRoot, ".", kWinRoot),
        bad("win_empty", W, kWinRoot, "", "path is empty"),
        bad("win_blanks", W, kWinRoot, "  \t ", "path is empty"),
        bad("win_parent_first", W, kWinRoot, " ..\\x ", "path must not contain '..': ..\\x"),
        bad("win_parent_inside", W, kWinRoot, "config\\..\\config\\config.json",
            "path must not contain '..': config\\..\\config\\config.json"),
        bad("win_other_drive_file", W, kWinRoot, "C:\\Windows\\win.ini",
            "path escapes the zorvane data directory: C:\\Windows\\win.ini"),
        bad("win_unc", W, kWinRoot, "\\\\server\\share\\x",
            "path escapes the zorvane data directory: \\\\server\\share\\x"),
        bad("win_rooted_keeps_drive", W, kWinRoot, "\\x",
            "path escapes the zorvane data directory: C:\\x"),
        bad("win_drive_relative", W, kWinRoot, "D:x",
            "path escapes the zorvane data directory: D:x"),
        ok("win_absolute_inside_other_case", W, kWinRoot,
           "c:/programdata/ZORVANE/config/config.json",
           "c:\\programdata\\ZORVANE\\config\\config.json"),
        ok("win_absolute_root_itself_trailing_separator", W, kWinRoot, "C:\\ProgramData\\Zorvane\\",
           kWinRoot),
        bad("win_sibling_with_same_start", W, kWinRoot, "C:\\ProgramData\\ZorvaneOld\\x",
            "path escapes the zorvane data directory: C:\\ProgramData\\ZorvaneOld\\x"),
        bad("win_root_with_parent", W, "C:\\Data\\..\\Zorvane", "config\\config.json",
            "path must not contain '..': config\\config.json"),
        bad("win_root_with_dot", W, "C:\\Data\\.\\Zorvane", "config\\config.json",
            "path escapes the zorvane data directory: C:\\Data\\Zorvane\\config\\config.json"),
        ok("win_drive_root_data_folder", W, "D:\\", "x", "D:\\x"),
        // POSIX flavour: the same rules with "/" and an exact compare.
        ok("posix_relative", P, kPosixRoot, "config/config.json",
           "/var/lib/zorvane/config/config.json"),
        ok("posix_dot_and_double_separator", P, kPosixRoot, " ./config//config.json ",
           "/var/lib/zorvane/config/config.json"),
        ok("posix_dot_is_root", P, kPosixRoot, ".", kPosixRoot),
        ok("posix_trailing_separator_root", P, "/var/lib/zorvane/", "tmp/",
           "/var/lib/zorvane/tmp"),
        ok("posix_backslash_is_a_name", P, kPosixRoot, "a\\b", "/var/lib/zorvane/a\\b"),
        ok("posix_absolute_inside", P, kPosixRoot, "/var/lib/zorvane/tmp/x.json",
           "/var/lib/zorvane/tmp/x.json"),
        bad("posix_empty", P, kPosixRoot, " ", "path is empty"),
        bad("posix_parent", P, kPosixRoot, "tmp/../../etc/passwd",
            "path must not contain '..': tmp/../../etc/passwd"),
        bad("posix_absolute_outside", P, kPosixRoot, "/etc/passwd",
            "path escapes the zorvane data directory: /etc/passwd"),
        bad("posix_sibling_with_same_start", P, kPosixRoot, "/var/lib/zorvaneOld/x",
            "path escapes the zorvane data directory: /var/lib/zorvaneOld/x"),
        // A case-sensitive file system: a folder differing only in case is
        // another folder.
        bad("posix_other_case_is_outside", P, kPosixRoot, "/var/lib/Zorvane/x",
            "path escapes the zorvane data directory: /var/lib/Zorvane/x"),
        bad("posix_root_with_parent", P, "/srv/../zorvane", "x", "path must not contain '..': x"),
        bad("posix_root_with_dot", P, "/srv/./zorvane", "x",
            "path escapes the zorvane data directory: /srv/zorvane/x")),
    [](const auto& info) { return std::string(info.param.name); });

struct DataRootCase {
  const char* name;
  Flavour flavour;
  const char* zorvane_data_root;
  const char* programdata;
  const char* expected;
};

class DataRootTable : public ::testing::TestWithParam<DataRootCase> {};

TEST_P(DataRootTable, Computes) {
  const auto& c = GetParam();
  EXPECT_EQ(data_root_from(c.zorvane_data_root, c.programdata, c.flavour), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DataRootTable,
    ::testing::Values(
        DataRootCase{"win_nothing_set", W, nullptr, nullptr, "C:\\ProgramData\\Zorvane"},
        DataRootCase{"win_programdata_empty", W, nullptr, "", "C:\\ProgramData\\Zorvane"},
        DataRootCase{"win_root_empty_is_unset", W, "", "E:\\PD", "E:\\PD\\Zorvane"},
        DataRootCase{"win_root_unchanged", W, "D:\\Data", "E:\\PD", "D:\\Data"},
        DataRootCase{"win_blank_root_counts_as_set", W, "  ", "E:\\PD", "  "},
        DataRootCase{"win_programdata_trailing_separator", W, nullptr, "E:\\PD\\",
                     "E:\\PD\\Zorvane"},
        DataRootCase{"posix_nothing_set", P, nullptr, nullptr, "/var/lib/zorvane"},
        DataRootCase{"posix_programdata", P, nullptr, "/srv/pd", "/srv/pd/Zorvane"},
        DataRootCase{"posix_programdata_trailing", P, "", "/srv/pd/", "/srv/pd/Zorvane"},
        DataRootCase{"posix_root_unchanged", P, "/data/x/", "/srv/pd", "/data/x/"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NormalizeCase {
  const char* name;
  Flavour flavour;
  std::string input;
  std::string expected;
};

class NormalizeTable : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeTable, Normalizes) {
  const auto& c = GetParam();
  EXPECT_EQ(normalize_path(c.input, c.flavour), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NormalizeTable,
    ::testing::Values(
        NormalizeCase{"win_slashes_and_case", W, "C:/Data/Tmp/", "c:\\data\\tmp"},
        NormalizeCase{"win_drive_root", W, "C:\\", "c:"},
        NormalizeCase{"win_all_trailing", W, "C:\\x\\\\\\", "c:\\x"},
        NormalizeCase{"win_unicode_lower", W, "C:\\ÄÖÜ\\Straße", "c:\\äöü\\straße"},
        NormalizeCase{"win_final_sigma", W, "C:\\ΟΔΟΣ", "c:\\οδος"},
        NormalizeCase{"win_invalid_utf8", W, std::string("C:\\a\xff"), "c:\\a\uFFFD"},
        NormalizeCase{"posix_exact_case", P, "/Data/Tmp/", "/Data/Tmp"},
        NormalizeCase{"posix_backslash_kept", P, "/a\\b\\", "/a\\b\\"},
        NormalizeCase{"posix_root", P, "/", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PathsJoin, WindowsRules) {
  EXPECT_EQ(join("C:\\A", "b", W), "C:\\A\\b");
  EXPECT_EQ(join("C:\\A\\", "b", W), "C:\\A\\b");
  EXPECT_EQ(join("C:", "b", W), "C:b");
  EXPECT_EQ(join("C:\\A", "\\b", W), "C:\\b");
  EXPECT_EQ(join("C:\\A", "D:b", W), "D:b");
  EXPECT_EQ(join("C:\\A", "\\\\srv\\share\\b", W), "\\\\srv\\share\\b");
}

TEST(PathsAbsolute, Flavours) {
  EXPECT_TRUE(is_absolute("C:\\x", W));
  EXPECT_TRUE(is_absolute("\\\\server\\share\\x", W));
  EXPECT_TRUE(is_absolute("\\\\?\\C:\\x", W));
  EXPECT_FALSE(is_absolute("\\x", W));
  EXPECT_FALSE(is_absolute("D:x", W));
  EXPECT_FALSE(is_absolute("/x", W));
  EXPECT_TRUE(is_absolute("/x", P));
  EXPECT_FALSE(is_absolute("x/y", P));
}

// data_root() reads the environment afresh on every call.
class DataRootEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    save("ZORVANE_DATA_ROOT", saved_root_);
    save("PROGRAMDATA", saved_programdata_);
  }
  void TearDown() override {
    restore("ZORVANE_DATA_ROOT", saved_root_);
    restore("PROGRAMDATA", saved_programdata_);
  }
  static void save(const char* name, std::optional<std::string>& into) {
    if (const char* v = std::getenv(name)) into = v;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::optional<std::string> saved_root_, saved_programdata_;
};

TEST_F(DataRootEnv, FollowsTheEnvironmentOnEveryCall) {
  unsetenv("ZORVANE_DATA_ROOT");
  unsetenv("PROGRAMDATA");
  EXPECT_EQ(zorvane::data_root(), "/var/lib/zorvane");
  setenv("PROGRAMDATA", "/srv/pd", 1);
  EXPECT_EQ(zorvane::data_root(), "/srv/pd/Zorvane");
  setenv("ZORVANE_DATA_ROOT", "", 1);
  EXPECT_EQ(zorvane::data_root(), "/srv/pd/Zorvane");
  setenv("ZORVANE_DATA_ROOT", "/data/x", 1);
  EXPECT_EQ(zorvane::data_root(), "/data/x");
}

TEST(DataFolder, ResolvesAndNormalizesOnThisMachine) {
  auto got = zorvane::resolve_in_data_root("/d", "tmp/app_states.json");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, std::filesystem::path("/d/tmp/app_states.json"));
  EXPECT_EQ(zorvane::normalize_path("/d/tmp/"), "/d/tmp");
  EXPECT_FALSE(zorvane::resolve_in_data_root("/d", "/D/x").ok());
}

}  // namespace
}  // namespace zorvane::paths

/*
 * Checks log line layout, rotated file names, the file sink and the choice of the per-user log
 * folder against exact expected text. Time comes from one fixed instant and a manual clock, and TZ
 * is pinned while stamps are formatted, so the results do not depend on the host. The sink tests
 * install a global sink in a temporary folder, log through the free functions and then read the
 * files back. TZ, the sink and the environment variables are process-wide, so what a test changes
 * has to be undone before the next one runs.
 */
#include "zorvane/common/log_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "zorvane/testing/files.h"

namespace zorvane::log {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using namespace std::chrono_literals;

// 2026-03-02 14:05:09 UTC.
const Clock::SystemTime kStamp = Clock::SystemTime{} + 1772460309s;

// Pins the process time zone for one scope and puts the former value back at its end. It writes to
// the environment, so no other thread may touch environment variables meanwhile.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    // Copied into a string because the pointer from getenv may go stale once setenv replaces the
    // variable.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    // The C library caches the zone, so tzset has to run after the change for later local time
    // conversions to see it.
    tzset();
  }
  ~TimeZone() {
    // An empty saved_ stands for a TZ that was not set, so the variable is removed instead of
    // being left behind with an empty value.
    if (saved_.empty()) unsetenv("TZ"); else setenv("TZ", saved_.c_str(), 1);
    tzset();
  }

 private:
  std::string saved_;
};

// Directory iteration has no defined order; sorting lets the tests compare against a fixed list.
// "." sorts before "_", so the current file comes ahead of the rotated ones.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct LineCase {
  Level level;
  // POSIX zone strings count hours west of UTC, so a minus sign means ahead: "JST-9" turns 14:05
  // into 23:05 on the same day, and "XXX-11" gives 25:05, which is 01:05 on the next.
  const char* tz;
  const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case in words when it fails,
// instead of dumping its bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << level_word(c.level) << " in " << c.tz; }

class FormatLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(FormatLine, StampsLocalTimeLevelWordAndTarget) {
  TimeZone zone(GetParam().tz);
  EXPECT_EQ(format_line(kStamp, GetParam().level, "zorvane_desktop_lib", "wrote /tmp/x"),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, FormatLine,
    ::testing::Values(
        LineCase{Level::Info, "UTC0", "[2026-03-02][14:05:09][INFO][zorvane_desktop_lib] wrote /tmp/x"},
        LineCase{Level::Error, "UTC0", "[2026-03-02][14:05:09][ERROR][zorvane_desktop_lib] wrote /tmp/x"},
        LineCase{Level::Warn, "UTC0", "[2026-03-02][14:05:09][WARN][zorvane_desktop_lib] wrote /tmp/x"},
        LineCase{Level::Debug, "UTC0", "[2026-03-02][14:05:09][DEBUG][zorvane_desktop_lib] wrote /tmp/x"},
        LineCase{Level::Trace, "UTC0", "[2026-03-02][14:05:09][TRACE][zorvane_desktop_lib] wrote /tmp/x"},
        // Local time, not UTC: nine hours ahead crosses midnight into the next day.
        LineCase{Level::Info, "JST-9", "[2026-03-02][23:05:09][INFO][zorvane_desktop_lib] wrote /tmp/x"},
        LineCase{Level::Info, "XXX-11", "[2026-03-03][01:05:09][INFO][zorvane_desktop_lib] wrote /tmp/x"}));

// The stamp in a file name uses local time as the lines do, but with hyphens in place of colons:
// 14:05:09 UTC becomes 23-05-09 here.
TEST(RotatedName, IsStemAndLocalStamp) {
  TimeZone zone("JST-9");
  EXPECT_EQ(rotated_name("zorvane-desktop", kStamp), "zorvane-desktop_2026-03-02_23-05-09.log");
  EXPECT_EQ(rotated_name("zorvane-kivra-viewer", kStamp),
            "zorvane-kivra-viewer_2026-03-02_23-05-09.log");
}

class FileSink : public ::testing::Test {
 protected:
  void SetUp() override { clock_ = std::make_shared<ManualClock>(kStamp); }
  // Runs before the fixture's members are destroyed, so the global sink is gone before the
  // temporary folder that holds its file.
  void TearDown() override { set_sink(nullptr); }

  // The log folder is a subfolder that does not exist yet unless a test makes it, so a successful
  // install also shows that the sink creates it. The 3 is the number of rotated files to keep.
  Status install(std::uint64_t max_bytes) {
    return install_file_sink(FileSinkSettings{folder_.path() / "logs", "zorvane-desktop", max_bytes,
                                              3, clock_});
  }

  // Keeps the zone fixed for the whole test, so the expected stamps equal kStamp as written in
  // UTC.
  TimeZone zone_{"UTC0"};
  testing::TempDir folder_;
  // Shared with the sink: advancing it here changes the time the sink stamps on later lines and
  // rotated names.
  std::shared_ptr<ManualClock> clock_;
};

TEST_F(FileSink, WritesLinesThroughTheFacadeAtInfoAndAbove) {
  // The limit is 4 MiB, far above what is written here, so no rotation interferes.
  ASSERT_TRUE(install(4'194'304));
  info("zorvane_desktop_lib", "wrote {}", "/var/lib/zorvane/tmp/tray.pid");
  debug("zorvane_desktop_lib", "dropped");
  warn("zorvane_desktop_lib::tray", "could not {}", "x");
  EXPECT_EQ(read_file(folder_.path() / "logs" / "zorvane-desktop.log"),
            "[2026-03-02][14:05:09][INFO][zorvane_desktop_lib] wrote /var/lib/zorvane/tmp/tray.pid\n"
            "[2026-03-02][14:05:09][WARN][zorvane_desktop_lib::tray] could not x\n");
}

TEST_F(FileSink, AppendsToAnExistingFile) {
  fs::create_directories(folder_.path() / "logs");
  std::ofstream(folder_.path() / "logs" / "zorvane-desktop.log") << "earlier\n";
  ASSERT_TRUE(install(4'194'304));
  info("t", "later");
  EXPECT_EQ(read_file(folder_.path() / "logs" / "zorvane-desktop.log"),
            "earlier\n[2026-03-02][14:05:09][INFO][t] later\n");
}

TEST_F(FileSink, RotatesAtTheSizeLimitAndKeepsThreeMovedFiles) {
  // Each line is 38 bytes; a 76-byte file is full after two lines.
  ASSERT_TRUE(install(76));
  for (int i = 0; i < 12; ++i) {
    info("t", "line {:02}", i);
    clock_->advance(1s);
  }
  const auto logs = folder_.path() / "logs";
  // Six files filled; only the last three moved ones remain, the current one is empty.
  EXPECT_EQ(names_in(logs), (std::vector<std::string>{
                                "zorvane-desktop.log",
                                "zorvane-desktop_2026-03-02_14-05-16.log",
                                "zorvane-desktop_2026-03-02_14-05-18.log",
                                "zorvane-desktop_2026-03-02_14-05-20.log",
                            }));
  EXPECT_EQ(read_file(logs / "zorvane-desktop_2026-03-02_14-05-20.log"),
            "[2026-03-02][14:05:19][INFO][t] line 10\n[2026-03-02][14:05:20][INFO][t] line 11\n");
  // Rotation happens right after the line that fills the file, not before the next write, and a
  // fresh current file is opened at once.
  EXPECT_EQ(read_file(logs / "zorvane-desktop.log"), "");
}

// The clock stands still, so both rotations ask for the same name; the second must take the "_1"
// suffix and not overwrite the first.
TEST_F(FileSink, TwoRotationsInOneSecondKeepBothFiles) {
  ASSERT_TRUE(install(38));
  info("t", "line {:02}", 1);
  info("t", "line {:02}", 2);
  const auto logs = folder_.path() / "logs";
  EXPECT_EQ(names_in(logs), (std::vector<std::string>{
                                "zorvane-desktop.log",
                                "zorvane-desktop_2026-03-02_14-05-09.log",
                                "zorvane-desktop_2026-03-02_14-05-09_1.log",
                            }));
  EXPECT_EQ(read_file(logs / "zorvane-desktop_2026-03-02_14-05-09_1.log"),
            "[2026-03-02][14:05:09][INFO][t] line 02\n");
}

TEST_F(FileSink, IgnoresOtherFilesInTheFolderWhenPruning) {
  const auto logs = folder_.path() / "logs";
  fs::create_directories(logs);
  // This stamp is older than those of the desktop files, so pruning by age without looking at the
  // stem would delete it first.
  std::ofstream(logs / "zorvane-kivra-viewer_2026-01-01_00-00-00.log") << "x";
  std::ofstream(logs / "notes.txt") << "x";
  ASSERT_TRUE(install(38));
  for (int i = 0; i < 5; ++i) {
    info("t", "line {:02}", i);
    clock_->advance(1s);
  }
  auto names = names_in(logs);
  EXPECT_NE(std::find(names.begin(), names.end(), "notes.txt"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "zorvane-kivra-viewer_2026-01-01_00-00-00.log"),
            names.end());
  // Five lines cause five rotations, of which three files stay. The underscore in the prefix
  // leaves the current "zorvane-desktop.log" out of the count.
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& n) { return n.starts_with("zorvane-desktop_"); }),
            3);
}

TEST_F(FileSink, FailsWhenTheFolderCannotBeCreated) {
  // A regular file that already has the folder's name makes creating the directory fail, even for
  // a privileged user.
  std::ofstream(folder_.path() / "logs") << "a file where the folder should be";
  auto status = install(4'194'304);
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find("could not create the log folder"), std::string::npos);
}

TEST(UserLogFolder, FollowsXdgStateHomeElseHome) {
  const char* old_state = std::getenv("XDG_STATE_HOME");
  const char* old_home = std::getenv("HOME");
  // The values are copied before the first setenv; afterwards the two pointers serve just to tell
  // whether each variable existed.
  std::string saved_state = old_state ? old_state : "", saved_home = old_home ? old_home : "";

  setenv("XDG_STATE_HOME", "/state", 1);
  EXPECT_EQ(user_log_folder("com.example.app").value(), fs::path("/state/com.example.app/logs"));
  // A relative value is not a valid base folder and falls back to HOME.
  setenv("XDG_STATE_HOME", "relative", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(user_log_folder("com.example.app").value(),
            fs::path("/home/u/.local/state/com.example.app/logs"));
  // With neither variable there is no base folder, and the function must report an error instead
  // of making up a path.
  unsetenv("XDG_STATE_HOME");
  unsetenv("HOME");
  EXPECT_FALSE(user_log_folder("com.example.app"));

  // Both variables are unset at this point, so one that was missing at the start needs no further
  // step.
  if (old_state) setenv("XDG_STATE_HOME", saved_state.c_str(), 1);
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace zorvane::log

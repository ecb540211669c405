#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data_files_testing.h"
#include "zorvane/common/pid_file.h"

namespace zorvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::CapturedLog;
using testing::read_file;
using testing::TempDir;
using testing::temp_files_in;
using testing::write_file;

const std::string kOwnPid = std::to_string(::getpid());

TEST(PidFile, WriteCreatesTheMissingFoldersAndHoldsExactlyTheDigits) {
  TempDir dir;
  std::filesystem::path root = dir.path() / "data";
  auto written = write_pid_file(root, "tmp/tray.pid");
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, root / "tmp/tray.pid");
  EXPECT_EQ(read_file(root / "tmp/tray.pid"), kOwnPid);
  EXPECT_THAT(temp_files_in(root / "tmp"), IsEmpty());
}

TEST(PidFile, WriteReplacesAnOlderFile) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "tmp");
  write_file(dir.path() / "tmp/gui.pid", "99999999\r\n");
  ASSERT_TRUE(write_pid_file(dir.path(), "tmp/gui.pid").ok());
  EXPECT_EQ(read_file(dir.path() / "tmp/gui.pid"), kOwnPid);
}

TEST(PidFile, FailedWriteLeavesNoTemporaryFileAndNamesTheTarget) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "tmp/gui.pid/inside");
  auto written = write_pid_file(dir.path(), "tmp/gui.pid");
  ASSERT_FALSE(written.ok());
  EXPECT_THAT(written.error(), StartsWith((dir.path() / "tmp/gui.pid").string() + ": "));
  EXPECT_THAT(temp_files_in(dir.path() / "tmp"), IsEmpty());
}

TEST(PidFile, WriteFailsWhenTheFolderCannotBeMade) {
  TempDir dir;
  write_file(dir.path() / "tmp", "a file where the folder should be");
  auto written = write_pid_file(dir.path(), "tmp/tray.pid");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(read_file(dir.path() / "tmp"), "a file where the folder should be");
}

// The main thread and the tray's threads write gui.pid at the same time; no
// write may fail or leave a partial file for a reader.
TEST(PidFile, ConcurrentWritersNeverCollideAndReadersSeeWholeFiles) {
  TempDir dir;
  ASSERT_TRUE(write_pid_file(dir.path(), "tmp/gui.pid").ok());
  std::atomic<bool> stop{false};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (!stop) {
      if (read_file(dir.path() / "tmp/gui.pid") != kOwnPid) ++bad_reads;
    }
  });
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 6; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 150; ++i) {
        if (!write_pid_file(dir.path(), "tmp/gui.pid").ok()) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(bad_reads, 0);
  EXPECT_THAT(temp_files_in(dir.path() / "tmp"), IsEmpty());
}

struct RemoveCase {
  const char* name;
  std::string content;
  bool removed;
};

class PidFileRemove : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(PidFileRemove, RemovesOnlyThisProcesssFile) {
  const auto& c = GetParam();
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "tmp");
  std::filesystem::path path = dir.path() / "tmp/tray.pid";
  write_file(path, c.content);
  CapturedLog log;
  remove_pid_file(dir.path(), "tmp/tray.pid");
  EXPECT_EQ(std::filesystem::exists(path), !c.removed);
  if (c.removed) {
    EXPECT_THAT(log.lines(), IsEmpty());
  } else {
    EXPECT_THAT(log.lines(), ElementsAre("DEBUG [zorvane_desktop_lib::pid_file] leaving " +
                                         path.string() +
                                         " alone — it belongs to another instance"));
    EXPECT_EQ(read_file(path), c.content);
  }
}

INSTANTIATE_TEST_SUITE_P(
    PidFile, PidFileRemove,
    ::testing::Values(RemoveCase{"own_pid", kOwnPid, true},
                      RemoveCase{"own_pid_with_crlf", kOwnPid + "\r\n", true},
                      RemoveCase{"own_pid_with_blanks_and_plus", "  +" + kOwnPid + "\n", true},
                      RemoveCase{"other_pid", kOwnPid + "0", false},
                      RemoveCase{"not_a_number", "abc", false},
                      RemoveCase{"negative", "-" + kOwnPid, false},
                      RemoveCase{"too_large", "99999999999", false},
                      RemoveCase{"two_numbers", kOwnPid + " " + kOwnPid, false},
                      RemoveCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PidFile, MissingFileIsPassedOverSilently) {
  TempDir dir;
  CapturedLog log;
  remove_pid_file(dir.path(), "tmp/tray.pid");
  remove_pid_file(dir.path() / "nowhere", "tmp/tray.pid");
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(PidFile, UnreadableFileIsLogged) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "tmp/tray.pid");
  CapturedLog log;
  remove_pid_file(dir.path(), "tmp/tray.pid");
  EXPECT_THAT(log.lines(),
              ElementsAre("WARN [zorvane_desktop_lib::pid_file] could not read " +
                          (dir.path() / "tmp/tray.pid").string() + ": not a regular file"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "tmp/tray.pid"));
}

// A named pipe planted where the pid file goes must not freeze the window at
// close or the program at exit.
TEST(PidFile, NamedPipeIsLeftAloneWithoutBlocking) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "tmp");
  std::filesystem::path path = dir.path() / "tmp/gui.pid";
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  CapturedLog log;
  auto removal = std::async(std::launch::async, [&] { remove_pid_file(dir.path(), "tmp/gui.pid"); });
  if (removal.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    FAIL() << "the removal blocked on the pipe";
  }
  EXPECT_THAT(log.lines(), ElementsAre("WARN [zorvane_desktop_lib::pid_file] could not read " +
                                       path.string() + ": not a regular file"));
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(PidFile, FileWhereAFolderShouldBeCountsAsMissing) {
  TempDir dir;
  write_file(dir.path() / "tmp", "a file where the folder should be");
  CapturedLog log;
  remove_pid_file(dir.path(), "tmp/gui.pid");
  EXPECT_THAT(log.lines(), IsEmpty());
}

// A folder of the data folder that is a link out of it carries neither the
// write nor the removal outside.
TEST(PidFile, LinkOutOfTheDataFolderIsNotFollowed) {
  TempDir dir, outside;
  std::filesystem::create_directory_symlink(outside.path(), dir.path() / "tmp");
  auto written = write_pid_file(dir.path(), "tmp/gui.pid");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(),
            (dir.path() / "tmp").string() + ": a link leads out of the zorvane data directory");
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));

  write_file(outside.path() / "gui.pid", kOwnPid);
  CapturedLog log;
  remove_pid_file(dir.path(), "tmp/gui.pid");
  EXPECT_TRUE(std::filesystem::exists(outside.path() / "gui.pid"));
  EXPECT_THAT(log.lines(), ElementsAre("WARN [zorvane_desktop_lib::pid_file] could not read " +
                                       (dir.path() / "tmp/gui.pid").string() +
                                       ": a link leads out of the zorvane data directory"));
}

TEST(PidFile, LinkInTheLastComponentIsReplacedNotWrittenThrough) {
  TempDir dir, outside;
  std::filesystem::create_directories(dir.path() / "tmp");
  write_file(outside.path() / "victim", "keep");
  std::filesystem::create_symlink(outside.path() / "victim", dir.path() / "tmp/tray.pid");
  ASSERT_TRUE(write_pid_file(dir.path(), "tmp/tray.pid").ok());
  EXPECT_FALSE(std::filesystem::is_symlink(dir.path() / "tmp/tray.pid"));
  EXPECT_EQ(read_file(dir.path() / "tmp/tray.pid"), kOwnPid);
  EXPECT_EQ(read_file(outside.path() / "victim"), "keep");
}

// A newer instance wrote the file: the exiting one leaves it alone.
TEST(PidFile, FileWrittenByAnotherProcessIsLeftAlone) {
  TempDir dir;
  pid_t child = ::fork();
  if (child == 0) ::_exit(write_pid_file(dir.path(), "tmp/gui.pid").ok() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(read_file(dir.path() / "tmp/gui.pid"), std::to_string(child));

  remove_pid_file(dir.path(), "tmp/gui.pid");
  EXPECT_EQ(read_file(dir.path() / "tmp/gui.pid"), std::to_string(child));
}

}  // namespace
}  // namespace zorvane

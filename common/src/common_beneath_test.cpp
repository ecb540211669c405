/*
 * Tests opening, creating and reading beneath a data folder whose links lead both inside and out.
 * Each Beneath test runs twice, with the component walk not forced and then forced, against the
 * same expectations, so that the two resolvers agree. The fixture picks the resolver before it
 * builds the folders and opens the root, and its destructor resets that process-wide choice. The
 * plain tests at the end cover the textual path check and the size cap.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zorvane/common/beneath.h"
#include "zorvane/testing/files.h"

namespace zorvane {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Both ways of resolving beneath the data folder: the kernel's, and the
// walk kept for kernels without it.
class Beneath : public ::testing::TestWithParam<bool> {
 protected:
  Beneath() {
    testing::use_component_walk(GetParam());
    // The data folder sits one level inside the temporary one, and outside_ is a separate folder,
    // so what lies outside can be told by its content, "outside".
    root_ = dir_.path() / "data";
    std::filesystem::create_directories(root_ / "config");
    std::filesystem::create_directories(root_ / "profiles/a");
    write_file(root_ / "profiles/a/x.json", "inside");
    write_file(outside_.path() / "x.json", "outside");
    // O_PATH is enough, as the descriptor serves only as the starting point for other opens.
    root_fd_ = UniqueFd(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  // The switch would otherwise stay on for later tests in the same process.
  ~Beneath() override { testing::use_component_walk(false); }

  // The content read through `relative`, or the error's name.
  std::string open_and_read(const std::string& relative, bool follow_last = false) {
    int fd = open_beneath(root_fd_.get(), relative, O_RDONLY, 0, follow_last);
    // The errno's symbolic name, such as "EXDEV", does not depend on the locale, so the tables can
    // hold it as plain text.
    if (fd < 0) return std::string("error ") + strerrorname_np(-fd);
    UniqueFd owned(fd);
    // One read is enough for the few bytes these files hold.
    char buffer[64];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    return n < 0 ? std::string("error ") + strerrorname_np(errno)
                 : std::string(buffer, static_cast<std::size_t>(n));
  }
  // The target is stored as given, and a relative one counts from the link's folder:
  // "../profiles/a" at config/current means profiles/a in the data folder.
  void link(const std::string& target, const char* at) {
    std::filesystem::create_symlink(target, root_ / at);
  }

  TempDir dir_, outside_;
  std::filesystem::path root_;
  UniqueFd root_fd_;
};

struct ResolveCase {
  const char* name;
  const char* path;
  bool follow_last;
  const char* expected;  // the content read, or "error" and the errno's name
};

// Every case finds these links: {where, target}; "{outside}" stands for the
// folder outside the data folder.
const std::vector<std::pair<const char*, const char*>> kLinks = {
    {"config/current", "../profiles/a"},
    {"config/all", "current/../../profiles"},
    {"profiles/b", "a"},
    {"config/absolute", "{outside}"},
    {"config/climbing", "../../{outside-relative}"},
    {"config/up", "../../.."},
    {"config/x.json", "../profiles/a/x.json"},
    {"config/passwd", "/etc/passwd"},
    {"config/loop", "loop"},
    {"config/dangling", "nowhere"},
};

TEST_P(Beneath, ResolvesEveryCaseAsTheKernelWould) {
  write_file(root_ / "config/plain", "x");
  for (auto [where, target] : kLinks) {
    std::string text = target;
    if (text == "{outside}") text = outside_.path().string();
    if (auto at = text.find("{outside-relative}"); at != std::string::npos) {
      // 18 is the length of the placeholder. The path put in starts from the temporary folder,
      // which the "../../" before it reaches from data/config.
      text.replace(at, 18, outside_.path().lexically_relative(dir_.path()).string());
    }
    link(text, where);
  }
  // In "config/all/a/x.json", `all` goes through `current` to profiles/a, climbs twice to the data
  // folder and enters profiles again, so it never leaves. `up` climbs three times from config, and
  // the second step is already one too many.
  const ResolveCase cases[] = {
      {"relative link inside", "config/current/x.json", false, "inside"},
      {"link climbing back inside", "config/all/a/x.json", false, "inside"},
      {"link through a link", "config/all/b/x.json", false, "inside"},
      {"dot component", "profiles/a/./x.json", false, "inside"},
      {"absolute link out", "config/absolute/x.json", false, "error EXDEV"},
      {"relative link climbing out", "config/climbing/x.json", false, "error EXDEV"},
      {"link above the data folder", "config/up/etc/passwd", false, "error EXDEV"},
      {"last component not followed", "config/x.json", false, "error ELOOP"},
      {"last component followed when asked", "config/x.json", true, "inside"},
      {"last component followed out", "config/passwd", true, "error EXDEV"},
      {"file where a folder should be", "config/plain/x.json", false, "error ENOTDIR"},
      {"link loop", "config/loop/x.json", false, "error ELOOP"},
      {"dangling link", "config/dangling/x.json", false, "error ENOENT"},
      {"missing folder", "missing/x.json", false, "error ENOENT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open_and_read(c.path, c.follow_last), c.expected) << c.name;
  }
}

// The swapper keeps exchanging a real folder with a link to the outside. Whatever the moment, an
// open has to give the inside file or an error, never the outside one.
TEST_P(Beneath, FolderSwappedWithALinkOutNeverLetsAnOpenEscape) {
  std::filesystem::create_directories(root_ / "config/swap");
  write_file(root_ / "config/swap/x.json", "inside");
  std::filesystem::create_directory_symlink(outside_.path(), root_ / "config/swap-link");
  // Atomic because the swapper thread reads it while this one sets it.
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      ::renameat2(AT_FDCWD, (root_ / "config/swap").c_str(), AT_FDCWD,
                  (root_ / "config/swap-link").c_str(), RENAME_EXCHANGE);
    }
  });
  // Errors such as EXDEV, met while the link is in place, are expected and not counted.
  int escaped = 0, inside = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string got = open_and_read("config/swap/x.json");
    if (got == "outside") ++escaped;
    if (got == "inside") ++inside;
  }
  // Set before the join, which would otherwise wait for ever. No return may come between starting
  // the thread and joining it, as destroying a joinable thread ends the program.
  stop = true;
  swapper.join();
  // Without this the test would also pass if every open had failed.
  EXPECT_GT(inside, 0);
  EXPECT_EQ(escaped, 0);
}

TEST_P(Beneath, FoldersAreMadeBeneathTheDataFolder) {
  link(outside_.path().string(), "config/absolute");
  auto made = make_data_folders(root_, "tmp/deeper");
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "tmp/deeper"));
  // Looking up "config/absolute" already answers EXDEV. Only ENOENT leads to making a folder, so
  // nothing is created at the link's target.
  auto refused = make_data_folders(root_, "config/absolute/new");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kLinkLeadsOut);
  EXPECT_FALSE(std::filesystem::exists(outside_.path() / "new"));
}

// The mode for writes a planted link must never redirect: no link at all,
// even one that stays inside.
TEST_P(Beneath, WithoutLinksRefusesALinkInAnyComponent) {
  link("../profiles/a", "config/current");
  link("a/x.json", "profiles/x.json");
  link(outside_.path().string(), "config/absolute");
  struct Case {
    const char* name;
    const char* path;
    int flags;
    int expected;  // 0: opened
  };
  // The O_PATH cases matter because O_PATH with O_NOFOLLOW would open a link itself instead of
  // failing. "../x.json" contains no link, so it gives EXDEV and not ELOOP.
  const Case cases[] = {
      {"plain path", "profiles/a/x.json", O_RDONLY, 0},
      {"link inside in a middle component", "config/current/x.json", O_RDONLY, ELOOP},
      {"link inside in the last component", "profiles/x.json", O_RDONLY, ELOOP},
      {"last component link opened O_PATH", "profiles/x.json", O_PATH, ELOOP},
      {"folder link opened as a folder", "config/current", O_PATH | O_DIRECTORY, ELOOP},
      {"link out of the folder", "config/absolute/x.json", O_RDONLY, ELOOP},
      {"climbing out", "../x.json", O_RDONLY, EXDEV},
      {"missing file", "profiles/a/none.json", O_RDONLY, ENOENT},
  };
  for (const auto& c : cases) {
    UniqueFd fd(open_beneath_without_links(root_fd_.get(), c.path, c.flags));
    // A failed open leaves -errno in the UniqueFd, and release hands it back; the sign is turned
    // to match the table.
    EXPECT_EQ(fd ? 0 : -fd.release(), c.expected) << c.name;
  }
}

TEST_P(Beneath, WithoutLinksCreatesANewFileButNeverThroughALink) {
  UniqueFd made(open_beneath_without_links(root_fd_.get(), "profiles/a/new.json",
                                           O_WRONLY | O_CREAT | O_EXCL, 0600));
  ASSERT_TRUE(made) << strerrorname_np(-made.release());
  EXPECT_TRUE(std::filesystem::is_regular_file(root_ / "profiles/a/new.json"));

  link("../profiles/a", "config/current");
  // The target does not exist yet, so an ordinary open with O_CREAT would follow the link and
  // create it outside.
  link((outside_.path() / "made.json").string(), "config/dangling-out");
  UniqueFd through_folder(open_beneath_without_links(root_fd_.get(), "config/current/other.json",
                                                     O_WRONLY | O_CREAT, 0600));
  EXPECT_EQ(-through_folder.release(), ELOOP);
  UniqueFd through_last(
      open_beneath_without_links(root_fd_.get(), "config/dangling-out", O_WRONLY | O_CREAT, 0600));
  EXPECT_EQ(-through_last.release(), ELOOP);
  // The error alone would not show that no file was made on the way.
  EXPECT_FALSE(std::filesystem::exists(root_ / "profiles/a/other.json"));
  EXPECT_FALSE(std::filesystem::exists(outside_.path() / "made.json"));
}

TEST_P(Beneath, ReadFollowsALastLinkInsideOnlyWhenAsked) {
  link("a/x.json", "profiles/x.json");
  link((outside_.path() / "x.json").string(), "profiles/out.json");
  // An unfollowed last link is reported as NotRegular rather than Failed, although the open itself
  // gives ELOOP.
  EXPECT_EQ(read_beneath(root_, "profiles/x.json").status, DataFileText::Status::NotRegular);
  auto followed = read_beneath(root_, "profiles/x.json", kDataFileSizeCap, true);
  EXPECT_EQ(followed.status, DataFileText::Status::Text);
  EXPECT_EQ(followed.text, "inside");
  auto out = read_beneath(root_, "profiles/out.json", kDataFileSizeCap, true);
  EXPECT_EQ(out.status, DataFileText::Status::LeadsOut);
  EXPECT_EQ(out.error, EXDEV);
  EXPECT_EQ(out.reason, kLinkLeadsOut);
}

// No process writes to the pipe, so an open that waits for a writer would hang here. It is reached
// directly with both settings, then through a link.
TEST_P(Beneath, ReadOfAPipeIsAnsweredAtOnceEitherWay) {
  ASSERT_EQ(::mkfifo((root_ / "profiles/a/pipe.json").c_str(), 0600), 0);
  link("a/pipe.json", "profiles/pipe.json");
  for (bool follow_last : {false, true}) {
    EXPECT_EQ(read_beneath(root_, "profiles/a/pipe.json", kDataFileSizeCap, follow_last).status,
              DataFileText::Status::NotRegular);
  }
  EXPECT_EQ(read_beneath(root_, "profiles/pipe.json", kDataFileSizeCap, true).status,
            DataFileText::Status::NotRegular);
}

// The value goes straight to use_component_walk: false leaves the choice to the kernel's support,
// true forces the walk.
INSTANTIATE_TEST_SUITE_P(Ways, Beneath, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "walk" : "kernel"; });

// An empty string means the root itself, while nullopt means not below it. "/data-old" shares only
// leading characters with "/data", and a relative path is never below an absolute root.
TEST(BeneathPath, PathBelowTheDataFolder) {
  EXPECT_EQ(path_below("/data", "/data/config/x.json"), "config/x.json");
  EXPECT_EQ(path_below("/data/", "/data//config/./x.json"), "config/x.json");
  EXPECT_EQ(path_below("/data", "/data"), "");
  EXPECT_EQ(path_below("/data", "/data-old/x.json"), std::nullopt);
  EXPECT_EQ(path_below("/data", "/data/../etc/x.json"), std::nullopt);
  EXPECT_EQ(path_below("/data", "/"), std::nullopt);
  EXPECT_EQ(path_below("/data", "data/x"), std::nullopt);
}

// The file has 100 bytes: a cap of 99 refuses it by its size, and a cap of 100 takes it, as the
// cap itself is allowed. A missing root is reported like a missing file.
TEST(BeneathRead, ReadStopsAtTheCap) {
  TempDir dir;
  write_file(dir.path() / "x.json", std::string(100, ' '));
  EXPECT_EQ(read_beneath(dir.path(), "x.json", 99).status, DataFileText::Status::TooLarge);
  auto whole = read_beneath(dir.path(), "x.json", 100);
  EXPECT_EQ(whole.status, DataFileText::Status::Text);
  EXPECT_EQ(whole.text.size(), 100u);
  auto missing_root = read_beneath(dir.path() / "none", "x.json");
  EXPECT_EQ(missing_root.status, DataFileText::Status::Missing);
}

}  // namespace
}  // namespace zorvane

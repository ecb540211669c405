/*
 * Checks classification first on a real temporary tree and with made-up lookup errors, then the
 * prober with a lookup that blocks until released. The prober tests swap in their own wait: one
 * gives up at once and records the limit, so no test sits through two seconds, the other really
 * waits and counts the callers. A blocked lookup is shared between the test and the probe threads,
 * and each test releases it so that those threads can end.
 */
#include "path_status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace zorvane::desktop {
namespace {

namespace fs = std::filesystem;

// ---- real entries ---------------------------------------------------------

class ClassifyOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array.
    char pattern[] = "/tmp/path-status-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directory(root / "folder");
    std::ofstream(root / "file.txt") << "x";
    fs::create_symlink(root / "file.txt", root / "link-to-file");
    fs::create_directory_symlink(root / "folder", root / "link-to-folder");
    // The target does not exist, which symlink creation allows.
    fs::create_symlink(root / "gone", root / "broken");
    // The two links point at each other, so following either ends in an error while the entries
    // themselves can still be read.
    fs::create_symlink(root / "loop-b", root / "loop-a");
    fs::create_symlink(root / "loop-a", root / "loop-b");
    fs::create_symlink(root / "broken", root / "link-to-broken");
  }
  // remove_all deletes links without following them.
  void TearDown() override { fs::remove_all(root); }

  std::string at(const std::string& relative) const { return (root / relative).string(); }
  fs::path root;
};

// The link cases depend on both lookups: "loop-a" is Unknown when followed, but its own entry is a
// symlink, which makes it BrokenLink.
TEST_F(ClassifyOnDisk, TellsEachKindOfEntry) {
  const std::map<std::string, PathKind> cases = {
      {"file.txt", PathKind::File},
      {"folder", PathKind::Folder},
      {"folder/", PathKind::Folder},
      {"folder//", PathKind::Folder},
      {"folder\\", PathKind::Folder},
      {"nothing", PathKind::Missing},
      {"nothing/below", PathKind::Missing},
      {"file.txt/below", PathKind::Missing},  // continues below a file
      {std::string(300, 'n'), PathKind::Missing},  // a name too long to exist
      {"link-to-file", PathKind::FileLink},
      {"link-to-folder", PathKind::FolderLink},
      {"link-to-folder/", PathKind::FolderLink},  // the separator does not follow the link
      {"broken", PathKind::BrokenLink},
      {"link-to-broken", PathKind::BrokenLink},
      {"loop-a", PathKind::BrokenLink},
  };
  for (const auto& [relative, kind] : cases) {
    // Comparing the texts makes a failure print words such as "folder" instead of raw enum values.
    EXPECT_EQ(path_kind_text(classify_path(at(relative))), path_kind_text(kind)) << relative;
  }
}

TEST(Classify, TheRootAndSeparatorOnlyPathsAreQueriedWhole) {
  EXPECT_EQ(classify_path("/"), PathKind::Folder);
  EXPECT_EQ(classify_path("//"), PathKind::Folder);
  // The explicit length 6 keeps the embedded null character and the "x" after it. The answer must
  // not be the Folder that a path cut off at "/tmp" would give.
  EXPECT_EQ(classify_path(std::string("/tmp\0x", 6)), PathKind::Unknown);
  EXPECT_EQ(classify_path(""), PathKind::Missing);
}

// ---- trailing separators ------------------------------------------------

struct StripCase {
  const char* in;
  const char* out;
};

// Each table row runs as a test of its own, so one failing path does not hide the others.
class StripSeparators : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripSeparators, KeepsDriveRootsAndSeparatorOnlyPaths) {
  EXPECT_EQ(strip_trailing_separators(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Table, StripSeparators,
                         ::testing::Values(StripCase{R"(C:\)", R"(C:\)"}, StripCase{R"(C:\\)", R"(C:\\)"},
                                           StripCase{"C:/", "C:/"},
                                           StripCase{R"(C:\Windows\)", R"(C:\Windows)"},
                                           StripCase{"C:/Windows/", "C:/Windows"},
                                           StripCase{"/srv/show/\\/", "/srv/show"},
                                           StripCase{"\\", "\\"}, StripCase{"//", "//"},
                                           StripCase{"", ""}, StripCase{"a", "a"}));

// ---- errors, through the seam -------------------------------------------

struct ErrorCase {
  int error;
  PathKind kind;
};

class ClassifyErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ClassifyErrors, MapsTheSystemsError) {
  // Both lookups return the same error, so there is never a symlink entry and the mapping of the
  // first error is what shows.
  auto query = [](const std::string&, bool) -> platform::EntryQueryResult { return GetParam().error; };
  EXPECT_EQ(classify_path("/srv/x", query), GetParam().kind);
}

// ELOOP is Unknown here, unlike the loop on disk, because the unfollowed lookup fails as well.
INSTANTIATE_TEST_SUITE_P(Table, ClassifyErrors,
                         ::testing::Values(ErrorCase{ENOENT, PathKind::Missing},
                                           ErrorCase{ENOTDIR, PathKind::Missing},
                                           ErrorCase{ENAMETOOLONG, PathKind::Missing},
                                           ErrorCase{EACCES, PathKind::Unknown},
                                           ErrorCase{EIO, PathKind::Unknown},
                                           ErrorCase{EHOSTDOWN, PathKind::Unknown},
                                           ErrorCase{ELOOP, PathKind::Unknown}));

// The followed lookup alone would give Unknown; the symlink flag from the second one turns that
// into BrokenLink.
TEST(ClassifyErrors, ALinkWhoseTargetCannotBeQueriedIsBroken) {
  auto query = [](const std::string&, bool follow) -> platform::EntryQueryResult {
    if (follow) return EACCES;
    return platform::EntryAttributes{false, true};
  };
  EXPECT_EQ(classify_path("/srv/link", query), PathKind::BrokenLink);
}

TEST(PathKindJson, TravelsAsItsText) {
  EXPECT_EQ(to_json(PathKind::FolderLink).dump(), "\"folder-link\"");
  EXPECT_EQ(to_json(PathKind::BrokenLink).dump(), "\"broken-link\"");
}

// ---- the probe and its limit --------------------------------------------

// A file-system query that blocks until released, like one on a hung
// network mount.
struct HungMount {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int calls = 0;

  void wait_for_calls(int count) {
    std::unique_lock lock(mutex);
    // Tests for "at least", since a further call may arrive before the waiter wakes.
    changed.wait(lock, [&] { return calls >= count; });
  }
  int call_count() {
    std::lock_guard lock(mutex);
    return calls;
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// The probe threads outlive the test that started them, so they hold the
// mount too.
platform::EntryQuery hung_query(std::shared_ptr<HungMount> mount) {
  return [mount](const std::string&, bool) -> platform::EntryQueryResult {
    std::unique_lock lock(mount->mutex);
    // Counted before blocking, so a test can tell that a thread has reached the lookup.
    ++mount->calls;
    mount->changed.notify_all();
    // The release is permanent: after it, the unfollowed lookup of the same probe passes straight
    // through.
    mount->changed.wait(lock, [&] { return mount->released; });
    return platform::EntryAttributes{true, false};
  };
}

// Answers as if the limit had passed, and remembers the limit it was given.
struct LimitRecorder {
  // Held by pointer because the wait function gets its own copy of it; both then see the same
  // list.
  std::shared_ptr<std::vector<std::chrono::milliseconds>> limits =
      std::make_shared<std::vector<std::chrono::milliseconds>>();
  ProbeWait wait() {
    return [limits = limits](std::condition_variable&, std::unique_lock<std::mutex>&,
                             std::chrono::milliseconds limit, const std::function<bool()>& done) {
      limits->push_back(limit);
      // Reports the probe's present state without sleeping, which is false while the mount is
      // blocked.
      return done();
    };
  }
};

// Waits for real, and lets the test know how many callers are waiting.
struct CountedWait {
  std::shared_ptr<HungMount> mount;
  std::shared_ptr<std::atomic<int>> waiting = std::make_shared<std::atomic<int>>(0);
  ProbeWait wait() {
    return [mount = mount, waiting = waiting](std::condition_variable& ready,
                                              std::unique_lock<std::mutex>& lock,
                                              std::chrono::milliseconds limit,
                                              const std::function<bool()>& done) {
      {
        // Runs with the prober's lock held, so the order is prober first, then mount. The probe
        // thread makes its lookups without the prober's lock, so the two cannot deadlock.
        std::lock_guard note(mount->mutex);
        ++*waiting;
        mount->changed.notify_all();
      }
      // The mount's lock is dropped before this wait; holding it would keep the lookup from being
      // released.
      return ready.wait_for(lock, limit, done);
    };
  }
  void wait_for_waiters(int count) {
    std::unique_lock lock(mount->mutex);
    mount->changed.wait(lock, [&] { return *waiting >= count; });
  }
};

TEST(PathStatus, AnswersTheKindOfARealPath) {
  EXPECT_EQ(path_status("/").value(), PathKind::Folder);
  EXPECT_EQ(path_status("/proc/self/nothing-here").value(), PathKind::Missing);
}

// The recorder makes the wait end at once, so the two seconds are checked as the recorded limit
// rather than by the clock.
TEST(PathStatus, AnswersUnknownWhenTheProbeOutlastsTwoSeconds) {
  auto mount = std::make_shared<HungMount>();
  LimitRecorder recorder;
  PathProber prober({hung_query(mount), recorder.wait(), 4});
  EXPECT_EQ(path_status("//nas/show/show.exe", prober).value(), PathKind::Unknown);
  ASSERT_EQ(recorder.limits->size(), 1u);
  EXPECT_EQ(recorder.limits->front(), std::chrono::milliseconds(2'000));
  EXPECT_EQ(prober.running(), 1u);  // the thread goes on with its blocked call
  mount->release();
}

TEST(PathStatus, AProbeOfTheSamePathStillRunningIsReused) {
  auto mount = std::make_shared<HungMount>();
  LimitRecorder recorder;
  PathProber prober({hung_query(mount), recorder.wait(), 4});
  // This path and the next differ only in the trailing slash and strip to the same key, so the
  // second call joins the first probe.
  EXPECT_EQ(prober.probe("//nas/show/", kProbeLimit), PathKind::Unknown);
  EXPECT_EQ(prober.probe("//nas/show", kProbeLimit), PathKind::Unknown);
  // The new thread may not have reached the lookup yet; without this wait the call count could
  // still be 0.
  mount->wait_for_calls(1);
  EXPECT_EQ(prober.running(), 1u);
  EXPECT_EQ(mount->call_count(), 1);
  mount->release();
}

TEST(PathStatus, ALateAnswerReachesEveryCallerStillWaiting) {
  auto mount = std::make_shared<HungMount>();
  CountedWait counted{mount};
  PathProber prober({hung_query(mount), counted.wait(), 4});
  PathKind first = PathKind::Unknown;
  PathKind second = PathKind::Unknown;
  // With a limit of an hour, only the release can end these waits in practice.
  std::thread a([&] { first = prober.probe("//nas/show", std::chrono::hours(1)); });
  std::thread b([&] { second = prober.probe("//nas/show", std::chrono::hours(1)); });
  // Both callers must have joined before the release. Otherwise the probe could end first, and the
  // later caller would start a second one, bringing the lookups to 4.
  counted.wait_for_waiters(2);
  mount->release();
  a.join();
  b.join();
  EXPECT_EQ(first, PathKind::Folder);
  EXPECT_EQ(second, PathKind::Folder);
  EXPECT_EQ(mount->call_count(), 2);  // one probe: a followed and an unfollowed lookup
  // The thread lowers its count under the same lock that marks the probe finished, so a caller
  // that has its answer already sees 0.
  EXPECT_EQ(prober.running(), 0u);
}

TEST(PathStatus, TheNumberOfProbeThreadsIsCapped) {
  auto mount = std::make_shared<HungMount>();
  LimitRecorder recorder;
  PathProber prober({hung_query(mount), recorder.wait(), 2});
  EXPECT_EQ(prober.probe("//nas/a", kProbeLimit), PathKind::Unknown);
  EXPECT_EQ(prober.probe("//nas/b", kProbeLimit), PathKind::Unknown);
  // Both threads are now blocked in their first lookup, so the count of 2 checked below is stable.
  mount->wait_for_calls(2);
  // With a cap of 2 this call returns Unknown before it reaches the wait, and neither starts a
  // thread nor records a limit.
  EXPECT_EQ(prober.probe("//nas/c", kProbeLimit), PathKind::Unknown);
  EXPECT_EQ(prober.running(), 2u);
  EXPECT_EQ(recorder.limits->size(), 2u);  // the third had no probe to wait for
  EXPECT_EQ(mount->call_count(), 2);
  mount->release();
}

}  // namespace
}  // namespace zorvane::desktop

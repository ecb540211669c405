/*
 * Exercises write_file_atomically on real files in temporary folders: which mode and owner the
 * target ends with, what a taken temporary name leads to, when a target changed since it was read
 * is left alone, and when leftovers are swept. The AtomicWrite fixture fixes the umask so that
 * modes can be predicted. The two parameterised tests keep situation and expected outcome together
 * in tables, and also check that no unexpected temporary file remains.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zorvane/common/atomic_write.h"
#include "zorvane/testing/files.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::temp_files_in;
using testing::TempDir;
using testing::write_file;

// Uses lstat, so a link would show its own mode. The mask keeps the set-id and sticky bits along
// with the permissions.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The permission options under a known umask.
class AtomicWrite : public ::testing::Test {
 protected:
  // The umask belongs to the whole process, so the old one is kept and put back by the destructor.
  // 022 takes write permission from group and others.
  AtomicWrite() : old_umask_(::umask(022)) {}
  ~AtomicWrite() override { ::umask(old_umask_); }

  TempDir dir_;
  fs::path target_ = dir_.path() / "x.json";
  mode_t old_umask_;
};

// The first write finds no target, so 0600 comes from create_mode. The second finds 0640 and has
// to keep it, although create_mode still says 0600.
TEST_F(AtomicWrite, AnOwnerOnlyTemporaryFileStaysSoForANewTargetAndTakesAnOldOnesMode) {
  AtomicWriteOptions options;
  options.create_mode = 0600;
  ASSERT_TRUE(write_file_atomically(target_, "new", options));
  EXPECT_EQ(mode_of(target_), 0600u);
  EXPECT_EQ(read_file(target_), "new");

  ASSERT_EQ(::chmod(target_.c_str(), 0640), 0);
  ASSERT_TRUE(write_file_atomically(target_, "again", options));
  EXPECT_EQ(mode_of(target_), 0640u);
  EXPECT_EQ(read_file(target_), "again");
}

TEST_F(AtomicWrite, WithoutKeepingTheTargetsModeEveryRewriteGetsTheCreateMode) {
  write_file(target_, "old");
  ASSERT_EQ(::chmod(target_.c_str(), 0600), 0);
  AtomicWriteOptions options;
  // 0664 without the bits in 022 is 0644. That differs from both the create mode and the old 0600,
  // so the result shows where it came from.
  options.create_mode = 0664;
  options.keep_target_mode = false;
  ASSERT_TRUE(write_file_atomically(target_, "new", options));
  EXPECT_EQ(mode_of(target_), 0644u) << "the umask still applies";
  EXPECT_EQ(read_file(target_), "new");
}

TEST_F(AtomicWrite, KeepingTheOwnerCarriesTheTargetsOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file another owner";
  write_file(target_, "old");
  ASSERT_EQ(::chown(target_.c_str(), 4321, 4322), 0);
  // Set after chown, because a change of owner may clear set-id bits.
  ASSERT_EQ(::chmod(target_.c_str(), 02640), 0);
  AtomicWriteOptions options;
  options.create_mode = 0600;
  options.keep_target_owner = true;
  ASSERT_TRUE(write_file_atomically(target_, "new", options));
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 02640u) << "the set-id bit survives the change of owner";
  EXPECT_EQ(read_file(target_), "new");
}

using TakenName = AtomicWriteOptions::TakenName;

enum class Planted { File, Link, Fifo };  // a file holds "half", mode 0600

struct TakenCase {
  const char* name;
  TakenName policy;
  Planted planted;
  bool written;  // whether this write goes through
  bool leftover_stays;
};

class AtomicWriteTakenName : public AtomicWrite, public ::testing::WithParamInterface<TakenCase> {};

// A caller's own temporary name, and a file already under it.
TEST_P(AtomicWriteTakenName, ALeftoverIsNeverWrittenThrough) {
  const TakenCase& c = GetParam();
  write_file(target_, "old");
  const fs::path leftover = dir_.path() / "x.json.fixed.tmp";
  // A separate folder, so a write that went through the planted link would show in the victim and
  // not among the target's neighbours.
  TempDir elsewhere;
  const fs::path outside = elsewhere.path() / "victim";
  write_file(outside, "victim");
  switch (c.planted) {
    case Planted::File:
      write_file(leftover, "half");
      ASSERT_EQ(::chmod(leftover.c_str(), 0600), 0);
      break;
    case Planted::Link:
      fs::create_symlink(outside, leftover);
      break;
    case Planted::Fifo:
      ASSERT_EQ(::mkfifo(leftover.c_str(), 0600), 0);
      break;
  }
  int names = 0;
  AtomicWriteOptions options;
  // With the target's mode not kept, the 0600 checked after a truncating write can come only from
  // the leftover.
  options.keep_target_mode = false;
  options.taken_name = c.policy;
  // The first call offers the planted name, the second "x.json.other2.tmp", as `names` has reached
  // 2 by then. It is captured by reference, so setting it to 0 later offers the planted name
  // again.
  options.temporary_name = [&] {
    return names++ == 0 ? std::string("x.json.fixed.tmp") : "x.json.other" + std::to_string(names) + ".tmp";
  };

  auto done = write_file_atomically(target_, "new", options);
  EXPECT_EQ(done.ok(), c.written) << (done.ok() ? "" : done.error());
  EXPECT_EQ(read_file(target_), c.written ? "new" : "old");
  EXPECT_EQ(read_file(outside), "victim");
  // symlink_status looks at the leftover itself, so a planted link counts by its own presence and
  // not its target's.
  EXPECT_EQ(fs::exists(fs::symlink_status(leftover)), c.leftover_stays);
  if (!c.written) {
    // The error has to begin with the leftover's path and not the target's; the 2 extra characters
    // are the ": " after it.
    EXPECT_EQ(done.error().substr(0, leftover.string().size() + 2), leftover.string() + ": ");
  }
  // The truncated file is the planted one, renamed over the target with the mode it already had.
  if (c.policy == TakenName::Truncate && c.written) {
    EXPECT_EQ(mode_of(target_), 0600u) << "the emptied file keeps its mode";
  }
  // The failed write has removed the leftover, so the same name is free on the second attempt.
  if (c.policy == TakenName::FailAndRemove) {
    names = 0;
    ASSERT_TRUE(write_file_atomically(target_, "new", options)) << "the next write goes through";
    EXPECT_EQ(read_file(target_), "new");
  }
  std::vector<std::string> left = temp_files_in(dir_.path());
  // A leftover that stays is the one file allowed here; the write's own temporary file has to be
  // gone, whether it succeeded or failed.
  EXPECT_EQ(left.size(), c.leftover_stays ? 1u : 0u);
}

// The pipe has no reader, so a plain open for writing would wait and hang the test. The names
// become part of the test names, which have to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Policies, AtomicWriteTakenName,
    ::testing::Values(
        TakenCase{"AnotherNameForAFile", TakenName::TryAnother, Planted::File, true, true},
        TakenCase{"AnotherNameForALink", TakenName::TryAnother, Planted::Link, true, true},
        TakenCase{"FailAndRemoveAFile", TakenName::FailAndRemove, Planted::File, false, false},
        TakenCase{"FailAndRemoveALink", TakenName::FailAndRemove, Planted::Link, false, false},
        TakenCase{"TruncateAFile", TakenName::Truncate, Planted::File, true, false},
        TakenCase{"TruncateRefusesALink", TakenName::Truncate, Planted::Link, false, true},
        TakenCase{"TruncateAnswersAPipeAtOnce", TakenName::Truncate, Planted::Fifo, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows links, unlike mode_of.
struct stat stat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// A write computed from one version of the target replaces only that
// version: whatever replaced or changed it since, or created it, stays.
struct ChangedCase {
  const char* name;
  bool existed;                               // the target when it was read
  void (*change)(const fs::path& target);     // what happened since; nullptr: nothing
  bool replaced;
};

class ConditionalReplace : public ::testing::TestWithParam<ChangedCase> {
 protected:
  TempDir dir_;
  fs::path target_ = dir_.path() / "x.json";
};

// The order matters: the stamp is taken first, then the target is changed, then the write
// compares. A stamp taken after the change would match and let the write through.
TEST_P(ConditionalReplace, ReplacesOnlyTheVersionThatWasRead) {
  const auto& c = GetParam();
  if (c.existed) write_file(target_, "read");
  AtomicWriteOptions options;
  // Without a stamp it stands for a target that was absent, as in StillAbsent and
  // CreatedMeanwhile.
  options.expected_target = ExpectedTarget{};
  if (c.existed) options.expected_target->stamp = stamp_of(stat_of(target_));
  bool changed = false;
  options.target_changed = &changed;
  if (c.change) c.change(target_);
  // Taken after the change, so a refused write is compared with the other writer's content. A
  // removed target counts as "", which a refused write must not bring back.
  const std::string before = fs::exists(target_) ? read_file(target_) : "";
  Status written = write_file_atomically(target_, "new", options);
  EXPECT_EQ(written.ok(), c.replaced) << written.error();
  EXPECT_EQ(changed, !c.replaced);
  EXPECT_EQ(read_file(target_), c.replaced ? "new" : before);
  if (!c.replaced) {
    EXPECT_EQ(written.error(), target_.string() + ": changed since it was read");
  }
  EXPECT_EQ(temp_files_in(dir_.path()), std::vector<std::string>{});
}

// RewrittenInPlace goes from 4 bytes to 14, so the size differs even if both writes share a
// timestamp. ReplacedByRename puts a different file under the same name, as editors do when they
// save.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConditionalReplace,
    ::testing::Values(
        ChangedCase{"Unchanged", true, nullptr, true},
        ChangedCase{"StillAbsent", false, nullptr, true},
        ChangedCase{"ReplacedByRename", true,
                    [](const fs::path& t) {
                      write_file(t.string() + ".editor", "theirs");
                      fs::rename(t.string() + ".editor", t);
                    },
                    false},
        ChangedCase{"RewrittenInPlace", true, [](const fs::path& t) { write_file(t, "theirs, longer"); }, false},
        ChangedCase{"CreatedMeanwhile", false, [](const fs::path& t) { write_file(t, "theirs"); }, false},
        ChangedCase{"RemovedMeanwhile", true, [](const fs::path& t) { fs::remove(t); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AtomicWrite, LeftoversOfEndedWritersStayWhereSweepingIsOff) {
  const std::string leftover = "x.json.4000000.7.tmp";  // no such process
  write_file(dir_.path() / leftover, "another program's");
  AtomicWriteOptions options;
  options.sweep_dead_writers = false;
  ASSERT_TRUE(write_file_atomically(target_, "a", options));
  EXPECT_EQ(temp_files_in(dir_.path()), std::vector<std::string>{leftover});
  // The same leftover is still there for this write, which passes no options, so only the sweeping
  // setting can explain the different outcome.
  ASSERT_TRUE(write_file_atomically(target_, "b"));
  EXPECT_EQ(temp_files_in(dir_.path()), std::vector<std::string>{}) << "swept by default";
}

}  // namespace
}  // namespace zorvane

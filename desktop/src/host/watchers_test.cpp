/*
 * Tests the change batch alone with invented times, then the whole watcher on real folders with
 * real kernel notes. A Recorder takes the place of the pages and collects what is emitted. Most
 * watcher tests run on a frozen clock, so the quiet period never ends and events come out only
 * when the watcher is stopped. Stopping reads what the kernel has queued, flushes it and joins the
 * thread, so the results can be checked afterwards without sleeping.
 */
#include <glib.h>

#include <condition_variable>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../../common/src/data_files_testing.h"
#include "watchers.h"
#include "zorvane/common/json_file.h"

namespace zorvane::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::CapturedLog;
using testing::TempDir;
using testing::TestLockName;
using testing::write_file;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// What the pages would have received.
class Recorder {
 public:
  // The returned function keeps a pointer to this recorder and is called on the watcher thread, so
  // the recorder must outlive the watcher. In the fixtures it is a member, while the watchers are
  // locals of the test and go first.
  EventEmitter emitter() {
    return [this](std::string_view event, const json& payload) -> Status {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(event) + " " + payload.dump());
      payloads_.push_back(payload);
      changed_.notify_all();
      return {};
    };
  }
  // True once at least `count` events are in, false after ten seconds. The count is checked before
  // waiting, so an event that came earlier is not missed.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return payloads_.size() >= count; });
  }
  // Returns a copy, so the caller can read it without the lock.
  std::vector<json> payloads() {
    std::lock_guard lock(mutex_);
    return payloads_;
  }
  std::vector<std::string> files() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& p : payloads_) out.push_back(p["file"]);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<json> payloads_;
};

// Wall-clock time, used for the `at` stamp. The quiet period runs on steady time, which the Batch
// fixture makes with t().
Clock::SystemTime at_ms(std::int64_t ms) {
  return Clock::SystemTime(std::chrono::milliseconds(ms));
}

// Three files but two folders, because the last two files share `tmp`.
TEST(WatchList, TableOrderAndFolders) {
  auto list = build_watch_list("/data");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].path, "/data/config/config.json");
  EXPECT_EQ(list[1].path, "/data/tmp/app_states.json");
  EXPECT_EQ(list[2].path, "/data/tmp/service_status.json");
  EXPECT_EQ(to_string(list[0].file), "config");
  EXPECT_EQ(to_string(list[1].file), "app_states");
  EXPECT_EQ(to_string(list[2].file), "service_status");
  EXPECT_THAT(watched_folders(list),
              ElementsAre(std::filesystem::path("/data/config"), std::filesystem::path("/data/tmp")));
}

class Batch : public ::testing::Test {
 protected:
  Batch() : batch_(build_watch_list("/data")) {}
  Clock::SteadyTime t(int ms) const { return Clock::SteadyTime(std::chrono::milliseconds(ms)); }
  FileChangeBatch batch_;
  Recorder recorder_;
};

// A note counts only when its whole path matches a listed file: another name, another letter case
// or a temporary name beside the file does not. With no deadline the watcher thread has no reason
// to wake.
TEST_F(Batch, UnrelatedChangeWhileNothingIsPendingSetsNoDeadline) {
  batch_.note("/data/tmp/other.json", t(0));
  batch_.note("/data/tmp/App_States.json", t(1));  // another file here
  batch_.note("/data/config/config.json.4321.0.tmp", t(2));
  EXPECT_FALSE(batch_.pending());
  EXPECT_FALSE(batch_.deadline());
}

TEST_F(Batch, EveryNoteWhilePendingRestartsTheQuietPeriod) {
  // A file written every 50 ms: the deadline keeps moving until it stops.
  for (int ms = 0; ms <= 500; ms += 50) {
    batch_.note("/data/config/config.json", t(ms));
    ASSERT_EQ(batch_.deadline(), t(ms + 120));
  }
  // The last write at 500 ms set the deadline to 620. This unrelated file still moves it to 650,
  // because config.json is pending and its folder has not settled.
  batch_.note("/data/config/other.tmp", t(530));
  EXPECT_EQ(batch_.deadline(), t(650));
}

// The notes arrive in the opposite order to the table and app_states comes twice, yet it is
// emitted once and first. Both payloads carry the time passed to flush, not the times of their
// notes.
TEST_F(Batch, OneFlushEmitsEachPendingFileOnceInTableOrderWithOneStamp) {
  batch_.note("/data/tmp/service_status.json", t(0));
  batch_.note("/data/tmp/app_states.json", t(10));
  batch_.note("/data/tmp/app_states.json", t(20));
  batch_.flush(recorder_.emitter(), at_ms(1'700'000'000'123));
  EXPECT_FALSE(batch_.pending());
  EXPECT_FALSE(batch_.deadline());
  auto payloads = recorder_.payloads();
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0].dump(),
            R"({"file":"app_states","path":"/data/tmp/app_states.json","at":1700000000123})");
  EXPECT_EQ(payloads[1].dump(),
            R"({"file":"service_status","path":"/data/tmp/service_status.json","at":1700000000123})");
}

// A negative count is clamped before it becomes unsigned; a plain conversion would turn it into a
// huge number.
TEST_F(Batch, StampBefore1970IsZero) {
  batch_.note("/data/config/config.json", t(0));
  batch_.flush(recorder_.emitter(), at_ms(-5000));
  ASSERT_EQ(recorder_.payloads().size(), 1u);
  EXPECT_EQ(recorder_.payloads()[0]["at"], 0);
}

// The flush empties the pending set before it emits, so the failed config event is logged once and
// not tried again.
TEST_F(Batch, AFailedEmitIsLoggedAndTheOthersStillGoOut) {
  std::vector<std::string> sent;
  EventEmitter flaky = [&](std::string_view, const json& payload) -> Status {
    sent.push_back(payload["file"]);
    if (payload["file"] == "config") return fail("no page");
    return {};
  };
  batch_.note("/data/config/config.json", t(0));
  batch_.note("/data/tmp/app_states.json", t(0));
  CapturedLog log;
  batch_.flush(flaky, at_ms(1));
  EXPECT_THAT(sent, ElementsAre("config", "app_states"));
  EXPECT_THAT(log.lines(),
              ElementsAre("WARN [zorvane_desktop_lib] could not emit a file-changed event: no page"));
}

// The real watcher on a real folder.
class Watching : public ::testing::Test {
 protected:
  Watching() {
    // Only `config` is made here. `tmp` is left out so that start_watchers has to create it.
    std::filesystem::create_directories(root() / "config");
    options_.lock_name = lock_.name();
    options_.data_root = root();
  }
  const std::filesystem::path& root() const { return dir_.path(); }
  std::unique_ptr<Watchers> start(std::shared_ptr<Clock> clock) {
    auto started = start_watchers(root(), recorder_.emitter(), std::move(clock));
    // An ASSERT cannot be used in a function that returns a value, so a failed start gives null
    // and each test checks for it.
    EXPECT_TRUE(started.ok()) << started.error();
    return started ? std::move(started).value() : nullptr;
  }
  void write_json(const char* relative, const json& value) {
    auto written = write_json_file(root() / relative, value, options_);
    // This ASSERT leaves only the helper, not the test that called it.
    ASSERT_TRUE(written.ok()) << written.error();
  }

  TempDir dir_;
  TestLockName lock_;
  JsonFileOptions options_;
  Recorder recorder_;
  // A clock that never reaches a deadline by itself: nothing is emitted
  // before stop() unless the test moves it.
  std::shared_ptr<ManualClock> frozen_ = std::make_shared<ManualClock>(at_ms(1'234'567));
};

// Needs the real clock, since the quiet period has to end by itself. One write causes several
// kernel notes, and they must melt into one event.
TEST_F(Watching, OneEventPerWriteThroughTemporaryFileAndRename) {
  auto watchers = start(system_clock());
  ASSERT_TRUE(watchers);
  write_json("config/config.json", json{{"a", 1}});
  ASSERT_TRUE(recorder_.wait_for(1)) << "the quiet period ended without an event";
  // Stopping before the count matters: a second event still pending would be flushed here and show
  // up below.
  watchers->stop();
  auto payloads = recorder_.payloads();
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0]["file"], "config");
  EXPECT_EQ(payloads[0]["path"], (root() / "config/config.json").string());
}

// Written in reverse table order, and neither is emitted before the stop. Both therefore leave in
// one flush, in table order, stamped with the frozen clock's time.
TEST_F(Watching, TwoFilesInOneFlush) {
  auto watchers = start(frozen_);
  ASSERT_TRUE(watchers);
  write_json("tmp/service_status.json", json{{"state", "RUNNING"}});
  write_json("tmp/app_states.json", json::object());
  watchers->stop();
  auto payloads = recorder_.payloads();
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0]["file"], "app_states");
  EXPECT_EQ(payloads[1]["file"], "service_status");
  EXPECT_EQ(payloads[0]["at"], 1'234'567);
  EXPECT_EQ(payloads[1]["at"], 1'234'567);
}

// The kernel watch does not reach into subfolders. Creating `sub` does cause a note in `tmp`, but
// it matches no listed file.
TEST_F(Watching, UnrelatedFilesAreIgnored) {
  auto watchers = start(frozen_);
  ASSERT_TRUE(watchers);
  write_json("tmp/other.json", json::object());
  write_json("config/config.json.bak", json::object());
  std::filesystem::create_directories(root() / "tmp/sub");
  write_json("tmp/sub/app_states.json", json::object());  // not in the watched folder itself
  watchers->stop();
  EXPECT_THAT(recorder_.payloads(), IsEmpty());
}

TEST_F(Watching, ChangePendingAtExitIsStillEmitted) {
  auto watchers = start(frozen_);
  ASSERT_TRUE(watchers);
  write_json("config/config.json", json::object());
  watchers.reset();  // dropping the handle stops and joins
  EXPECT_THAT(recorder_.files(), ElementsAre("config"));
}

TEST_F(Watching, DeletingAWatchedFileCountsAsAChange) {
  // Written before the watcher starts, so only the removal can cause the event.
  write_file(root() / "config/config.json", "{}");
  auto watchers = start(frozen_);
  ASSERT_TRUE(watchers);
  std::filesystem::remove(root() / "config/config.json");
  watchers->stop();
  EXPECT_THAT(recorder_.files(), ElementsAre("config"));
}

TEST_F(Watching, MissingFoldersAreCreatedAndWatched) {
  // Confirms that the folder is missing at first, or the test would prove nothing.
  ASSERT_FALSE(std::filesystem::exists(root() / "tmp"));
  auto watchers = start(frozen_);
  ASSERT_TRUE(watchers);
  EXPECT_TRUE(std::filesystem::is_directory(root() / "tmp"));
  write_json("tmp/app_states.json", json::object());
  watchers->stop();
  EXPECT_THAT(recorder_.files(), ElementsAre("app_states"));
}

TEST_F(Watching, FolderThatCannotBeMadeMeansNoWatcher) {
  // With a file in its place, creating the folder fails and is only logged. The watch is still
  // tried and fails as well, because it accepts nothing but folders, and that ends the start.
  // Hence one warning and one error for the same path.
  write_file(root() / "tmp", "a file in the folder's place");
  CapturedLog log;
  auto started = start_watchers(root(), recorder_.emitter(), frozen_);
  ASSERT_FALSE(started.ok());
  EXPECT_THAT(started.error(), StartsWith((root() / "tmp").string() + ": "));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith("WARN [zorvane_desktop_lib::watchers] could not create " +
                                   (root() / "tmp").string() + " for watching: "));
}

// A link in a folder's place would carry the watch out of the data folder.
TEST_F(Watching, ALinkInAFoldersPlaceIsNotFollowed) {
  TempDir elsewhere;
  std::filesystem::create_directory_symlink(elsewhere.path(), root() / "tmp");
  // The link leads to a real folder, so it is the watch flags, which refuse to follow a link and
  // accept only folders, that make the start fail.
  auto started = start_watchers(root(), recorder_.emitter(), frozen_);
  ASSERT_FALSE(started.ok());
  EXPECT_THAT(started.error(), StartsWith((root() / "tmp").string() + ": "));
}

// At exit the main thread stops the watcher from inside the main loop, while
// the emitter hands the event to that same loop and waits for it.
TEST_F(Watching, StopOnTheMainLoopThreadDoesNotDeadlockAnEmitterThatUsesIt) {
  GMainContext* main_context = g_main_context_default();
  // Owning the context makes stop() run the loop while it waits. Without an owner, the invoke
  // below could run its callback on the watcher thread itself, which already holds the mutex.
  ASSERT_TRUE(g_main_context_acquire(main_context));
  struct Handoff {
    std::mutex mutex;
    std::condition_variable cv;
    bool delivered = false;
    int on_main = 0;
  } handoff;
  EventEmitter via_main_loop = [&](std::string_view, const json&) -> Status {
    // Held until the wait below releases it. The callback needs the same mutex, so it cannot
    // report delivery before this thread is waiting.
    std::unique_lock lock(handoff.mutex);
    handoff.delivered = false;
    g_main_context_invoke(
        main_context,
        [](gpointer data) -> gboolean {
          auto* h = static_cast<Handoff*>(data);
          std::lock_guard inner(h->mutex);
          ++h->on_main;
          h->delivered = true;
          h->cv.notify_all();
          return G_SOURCE_REMOVE;
        },
        &handoff);
    // Has no time limit, so a stop that did not run the main loop would hang the test here.
    handoff.cv.wait(lock, [&] { return handoff.delivered; });
    return {};
  };
  auto started = start_watchers(root(), via_main_loop, frozen_);
  ASSERT_TRUE(started.ok()) << started.error();
  // With the frozen clock the event is emitted only during the stop, which is exactly when the
  // main thread is waiting.
  write_json("config/config.json", json::object());
  (*started)->stop();
  // Released only after the stop, which checks for this ownership.
  g_main_context_release(main_context);
  EXPECT_EQ(handoff.on_main, 1);
}

}  // namespace
}  // namespace zorvane::desktop

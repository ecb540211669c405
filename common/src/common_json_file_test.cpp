/*
 * Checks reading and writing of JSON documents below a data folder: the exact stored bytes,
 * retries, size and depth caps, links, leftover temporary files, file modes and the lock shared
 * between processes. The base fixture points ZORVANE_DATA_ROOT at a temporary folder and fills one
 * options object with a lock name and a recording clock, which the tests pass to the calls. A test
 * plants files, links or lock holders first, runs a read or write, then looks at the result, the
 * disk, the log and the recorded sleeps. Those sleeps tell how many attempts were made: none for
 * one attempt, 100 and 200 for three.
 */
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data_files_testing.h"
#include "zorvane/common/json_file.h"
#include "zorvane/common/json_text.h"

namespace zorvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::CapturedLog;
using testing::LockHolder;
using testing::read_file;
using testing::RecordingClock;
using testing::ScopedEnv;
using testing::TempDir;
using testing::temp_files_in;
using testing::TestLockName;
using testing::write_file;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

class JsonFile : public ::testing::Test {
 protected:
  // The member order matters: dir_ is declared before root_env_ because members are initialised in
  // declaration order and root_env_ takes its value from dir_'s path. The options keep a pointer
  // to clock_, so the clock has to live as long as they do.
  JsonFile() : root_env_("ZORVANE_DATA_ROOT", dir_.path().string()) {
    options_.lock_name = lock_.name();
    options_.clock = &clock_;
    // A write refuses a missing parent folder instead of creating it, so the folders the tests
    // write to have to exist beforehand.
    std::filesystem::create_directories(dir_.path() / "config");
    std::filesystem::create_directories(dir_.path() / "tmp");
  }
  std::filesystem::path at(const char* relative) const { return dir_.path() / relative; }

  TempDir dir_;
  ScopedEnv root_env_;
  TestLockName lock_;
  RecordingClock clock_;
  JsonFileOptions options_;
};

TEST_F(JsonFile, RoundTripKeepsKeyOrderAndWritesCrlfBytes) {
  json value = json::object();
  value["zeta"] = 1;
  value["alpha"] = json::array({true});
  auto written = write_json_file(at("config/config.json"), value, options_);
  ASSERT_TRUE(written.ok()) << written.error();

  // Four blanks per level, CR LF between lines and no line end after the last brace. That makes 57
  // bytes, four of them carriage returns, so a count taken before the line ends were converted
  // would give 53.
  const std::string expected =
      "{\r\n    \"zeta\": 1,\r\n    \"alpha\": [\r\n        true\r\n    ]\r\n}";
  EXPECT_EQ(read_file(at("config/config.json")), expected);
  EXPECT_EQ(written->bytes, expected.size());
  EXPECT_EQ(written->attempts, 1u);
  EXPECT_EQ(written->lock, JsonLockOutcome::Acquired);
  // The waiting time differs from run to run, so it is taken from the result itself. The doubled
  // braces are fmt's way to write a single one.
  EXPECT_EQ(to_json(*written).dump(),
            fmt::format(R"({{"lock":"acquired","waitedMs":{},"attempts":1,"bytes":{}}})",
                        written->waited_ms, expected.size()));

  auto read = read_json_file(at("config/config.json"), options_);
  ASSERT_TRUE(read.ok()) << read.error();
  // Still "zeta" before "alpha": a map sorted by key would have turned them round on the way in or
  // out.
  EXPECT_EQ(read->dump(), R"({"zeta":1,"alpha":[true]})");
  EXPECT_THAT(temp_files_in(at("config")), IsEmpty());
}

TEST_F(JsonFile, EmptyContainersAndNestedStringsKeepTheirForm) {
  // In this raw string \n is a JSON escape, so the parsed value holds a real newline. It has to
  // come back as the two characters \n and not become a CR LF, which belongs only between the
  // lines of the layout.
  json value = json::parse(R"({"a":{},"b":[],"c":"line\nbreak"})");
  ASSERT_TRUE(write_json_file(at("config/x.json"), value, options_).ok());
  EXPECT_EQ(read_file(at("config/x.json")),
            "{\r\n    \"a\": {},\r\n    \"b\": [],\r\n    \"c\": \"line\\nbreak\"\r\n}");
}

struct EmptyReadCase {
  const char* name;
  const char* relative;
  std::optional<std::string> content;  // nullopt: no file
};

class JsonFileEmptyRead : public JsonFile, public ::testing::WithParamInterface<EmptyReadCase> {};

// An absent file and one with nothing but blanks give the same answer, a successful empty object,
// so a caller cannot tell them apart by the result.
TEST_P(JsonFileEmptyRead, AnswersAnEmptyObjectAtOnce) {
  const auto& c = GetParam();
  // Planted for each case, though just one path goes through it. There the system reports that a
  // component is not a folder, a different error from a missing file, and it has to lead to the
  // same empty object.
  write_file(at("config/plain"), "a file where a folder could be");
  if (c.content) write_file(at(c.relative), *c.content);
  auto read = read_json_file(at(c.relative), options_);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, json::object());
  EXPECT_THAT(clock_.sleeps, IsEmpty()) << "no retry";
}

// The last case holds U+00A0, U+2028 and U+3000, which JSON does not count as whitespace. A parser
// would reject them, so blankness has to be decided by a wider rule before any parsing.
INSTANTIATE_TEST_SUITE_P(
    JsonFile, JsonFileEmptyRead,
    ::testing::Values(EmptyReadCase{"missing_file", "config/none.json", std::nullopt},
                      EmptyReadCase{"missing_folder", "nowhere/none.json", std::nullopt},
                      EmptyReadCase{"file_where_a_folder_should_be", "config/plain/x.json",
                                    std::nullopt},
                      EmptyReadCase{"empty_file", "config/empty.json", ""},
                      EmptyReadCase{"blanks_and_line_ends", "config/blank.json", " \r\n\t\n "},
                      EmptyReadCase{"unicode_blanks", "config/ublank.json", "\u00a0\u2028\u3000"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadReadCase {
  const char* name;
  std::string content;
  std::string message_tail;  // after "{path}"
};

class JsonFileBadRead : public JsonFile, public ::testing::WithParamInterface<BadReadCase> {};

// Bad content may be different at the next attempt, so it is read again. Three attempts have two
// pauses between them, 100 and then 200, with none after the last.
TEST_P(JsonFileBadRead, FailsAfterThreeAttempts) {
  const auto& c = GetParam();
  write_file(at("config/bad.json"), c.content);
  auto read = read_json_file(at("config/bad.json"), options_);
  ASSERT_FALSE(read.ok());
  // Just the start is compared, because the parser's own details may follow the fixed words.
  EXPECT_THAT(read.error(), StartsWith(at("config/bad.json").string() + c.message_tail));
  EXPECT_THAT(clock_.sleeps, ElementsAre(100, 200));
}

// A byte order mark is not a blank: followed by two spaces it is still invalid JSON, not an empty
// file. The byte 0xff occurs nowhere in UTF-8, and that is reported with its own message instead
// of as a syntax error.
INSTANTIATE_TEST_SUITE_P(
    JsonFile, JsonFileBadRead,
    ::testing::Values(
        BadReadCase{"byte_order_mark", "\xEF\xBB\xBF{}", " contains invalid JSON: "},
        BadReadCase{"byte_order_mark_then_blanks", "\xEF\xBB\xBF  ", " contains invalid JSON: "},
        BadReadCase{"truncated", "{\"a\": ", " contains invalid JSON: "},
        BadReadCase{"trailing_garbage", "{} x", " contains invalid JSON: "},
        BadReadCase{"not_utf8", "{\"a\": \"\xff\"}", ": file is not valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JsonFile, InvalidJsonMessageCarriesLineAndColumn) {
  write_file(at("config/bad.json"), "{\r\n  \"a\": tru\r\n}");
  auto read = read_json_file(at("config/bad.json"), options_);
  ASSERT_FALSE(read.ok());
  EXPECT_THAT(read.error(), HasSubstr("line 2, column"));
}

// Entries of the data folder that are no document: each is refused at once
// (no attempt can change what it is), without blocking and without the
// lock staying held.
struct NotRegularCase {
  const char* name;
  // Creates the entry at the target path, whose parent folder the fixture has already made.
  std::function<void(const std::filesystem::path& target)> plant;
};

class JsonFileNotRegular : public JsonFile, public ::testing::WithParamInterface<NotRegularCase> {};

TEST_P(JsonFileNotRegular, IsRefusedAtOnceAndTheLockIsReleased) {
  std::filesystem::path target = at("config/config.json");
  GetParam().plant(target);
  // The read runs on its own thread so that a blocking one shows up as a timeout and does not hang
  // the test. A future from std::async waits for its task when destroyed, so a stuck reader has to
  // be released before the test can return.
  auto read = std::async(std::launch::async, [&] { return read_json_file(target, options_); });
  if (read.wait_for(5s) != std::future_status::ready) {
    // Unblocks a reader stuck on a pipe, so the test can end.
    int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK);
    // Opening a pipe for writing without blocking fails when no reader has it open, so there may
    // be no descriptor to close.
    if (fd >= 0) ::close(fd);
    FAIL() << "the read blocked";
  }
  auto result = read.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), target.string() + " is not a regular file");
  EXPECT_THAT(clock_.sleeps, IsEmpty());
  JsonMutex* mutex = json_mutex(lock_.name());
  ASSERT_NE(mutex, nullptr);
  // With a wait of zero this succeeds only if the lock is free right now. The read ran on another
  // thread, so this is not one owner taking its own lock again.
  EXPECT_EQ(mutex->lock_for(0ms), JsonMutex::Wait::Acquired);
  mutex->unlock();
}

// Each case would do harm if simply opened and read: a pipe can wait for a writer, and /dev/zero
// never ends.
INSTANTIATE_TEST_SUITE_P(
    JsonFile, JsonFileNotRegular,
    ::testing::Values(
        NotRegularCase{"named_pipe",
                       [](const auto& target) { ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0); }},
        NotRegularCase{"link_to_dev_zero",
                       [](const auto& target) { std::filesystem::create_symlink("/dev/zero", target); }},
        NotRegularCase{"folder", [](const auto& target) { std::filesystem::create_directory(target); }},
        // A link in the last component is not followed, even one that stays inside.
        NotRegularCase{"link_to_a_file_beside_it",
                       [](const auto& target) {
                         // The content is valid JSON, so the refusal can come only from the link.
                         write_file(target.parent_path() / "real.json", "{}");
                         // A relative link is resolved from the folder it lies in, so this one
                         // points at its neighbour.
                         std::filesystem::create_symlink("real.json", target);
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

// The length is 64 * 1024 * 1024 + 1 = 67,108,865 bytes, one past the cap. The file's size does
// not count as something that may pass, so unlike bad content it is not tried again.
TEST_F(JsonFile, FileBeyondTheSizeCapIsRefusedAtOnce) {
  std::filesystem::path target = at("config/config.json");
  write_file(target, "{}");
  // Sparse: no disk is used for it.
  std::filesystem::resize_file(target, 64u * 1024 * 1024 + 1);
  auto read = read_json_file(target, options_);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), target.string() + ": file is larger than 64 MiB");
  EXPECT_THAT(clock_.sleeps, IsEmpty());
}

// A read takes at most 64 MiB, so no write leaves more, however small the
// text it came from: indentation grows with the square of the nesting, and
// 80 KB of nested arrays would be 80 MB stored. Each path that makes the
// stored form stops there: the one from the page's text declines (and the
// parsing path then words the error), the one from a value refuses.
TEST_F(JsonFile, AStoredFormLargerThanAReadTakesIsRefusedAndTheFileKept) {
  constexpr std::size_t kCap = std::size_t{64} * 1024 * 1024;
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 80 arrays of 1,000 brackets, 79 commas and the outer pair make 80,081 bytes. Stored, each
  // array has 500 opening and 499 closing lines, indented by 4 blanks per level: 4 * (125,250 +
  // 124,750) = 1,000,000 blanks, so 80,000,000 in all. The nesting is 501 levels, below the limit
  // of 512, so size is the reason for the refusal.
  std::string deep = "[";
  for (int i = 0; i < 80; ++i) deep += (i ? "," : "") + nested(500);
  deep += "]";
  struct Case {
    const char* name;
    std::string text;
    // The same document as in text, but parsed: the text goes to the two encoders and the value to
    // the write, and they have to agree on whether it fits.
    json value;
    bool fits;
  };
  // The two quotes count as stored bytes, so a string of kCap - 2 characters takes exactly kCap.
  const auto quoted = [](std::size_t length) { return "\"" + std::string(length, 'x') + "\""; };
  const Case cases[] = {
      {"a text exactly as long as a read takes", quoted(kCap - 2), std::string(kCap - 2, 'x'), true},
      {"one byte more", quoted(kCap - 1), std::string(kCap - 1, 'x'), false},
      {"80 KB of nested arrays", deep, json::parse(deep), false},
  };
  const auto target = at("config/config.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Put back for each case, since a document that fits replaces the file.
    write_file(target, "{\"kept\": 1}");
    EXPECT_EQ(encode_json_text(c.text, kJsonFileDepthLimit).has_value(), c.fits);
    // The cap applies to the document alone. In the first case the arguments around it make the
    // whole text longer than kCap, and it is still accepted.
    EXPECT_EQ(json_write_arguments(R"({"path": "config/config.json", "json": )" + c.text + "}",
                                   kJsonFileDepthLimit)
                  .has_value(),
              c.fits);
    auto written = write_json_file(target, c.value, options_);
    if (c.fits) {
      ASSERT_TRUE(written.ok()) << written.error();
      EXPECT_EQ(std::filesystem::file_size(target), kCap) << "as long as a read takes, no longer";
    } else {
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error(), "could not encode JSON: its stored form would be larger than 64 MiB");
      EXPECT_EQ(read_file(target), "{\"kept\": 1}");
      EXPECT_THAT(temp_files_in(target.parent_path()), IsEmpty());
    }
  }
  // A document handed over ready-made, one byte past the cap.
  write_file(target, "{\"kept\": 1}");
  // Blanks will do as content, because the length alone decides here.
  auto document = write_json_document(target, std::string(kCap + 1, ' '), options_);
  ASSERT_FALSE(document.ok());
  // This message names the target, while the one for a value that cannot be encoded does not.
  EXPECT_EQ(document.error(), target.string() + ": its stored form would be larger than 64 MiB");
  EXPECT_EQ(read_file(target), "{\"kept\": 1}");
  EXPECT_THAT(temp_files_in(target.parent_path()), IsEmpty());
}

// The limit is inclusive: 512 levels are read, 513 are not.
TEST_F(JsonFile, NestingBeyondTheDepthLimitIsInvalidJson) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  write_file(at("config/deep.json"), nested(512));
  auto read = read_json_file(at("config/deep.json"), options_);
  ASSERT_TRUE(read.ok()) << read.error();

  // Deep enough to overflow a recursive reader or writer.
  write_file(at("config/deep.json"), "{\"a\": " + nested(200000) + "}");
  read = read_json_file(at("config/deep.json"), options_);
  // The object is level 1, so the 512th bracket opens level 513. The text before the brackets,
  // {"a": with its blank, is 6 characters long, which puts that bracket at column 6 + 512 = 518.
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), at("config/deep.json").string() +
                              " contains invalid JSON: nesting deeper than 512 levels at line 1, "
                              "column 518");
  // Brackets inside strings are text.
  write_file(at("config/deep.json"), "[\"" + std::string(2000, '[') + "\\\"\"]");
  // This is one array with one string in it, holding 2,000 brackets and an escaped quote, so the
  // real nesting is a single level.
  read = read_json_file(at("config/deep.json"), options_);
  ASSERT_TRUE(read.ok()) << read.error();
}

// Links planted in the data folder: one that stays inside still works, one
// that leads out carries neither a read nor a write outside.
class JsonFileLinks : public JsonFile {
 protected:
  // The base fixture is built first, so the data folder already exists here. The secret lies in a
  // second temporary folder, and any change to it or new file beside it shows that a write got
  // out.
  JsonFileLinks() {
    write_file(outside_.path() / "secret.json", R"({"secret": true})");
    std::filesystem::create_directories(at("profiles/a"));
  }
  TempDir outside_;
};

TEST_F(JsonFileLinks, FolderLinkInsideTheDataFolderIsFollowedForReadsAndWrites) {
  // The link is resolved from config, so ".." is the data folder and the link ends inside it.
  std::filesystem::create_directory_symlink("../profiles/a", at("config/current"));
  auto written = write_json_file(at("config/current/x.json"), json{{"k", 1}}, options_);
  ASSERT_TRUE(written.ok()) << written.error();
  // Read by its real path, which shows that the write landed in the folder behind the link.
  EXPECT_EQ(read_file(at("profiles/a/x.json")), "{\r\n    \"k\": 1\r\n}");
  auto read = read_json_file(at("config/current/x.json"), options_);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ((*read)["k"], 1);
}

struct EscapeCase {
  const char* name;
  bool absolute;  // an absolute link, else a relative one climbing out
};

class JsonFileEscape : public JsonFileLinks, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(JsonFileEscape, LinkOutOfTheDataFolderIsRefused) {
  // The link lies in config, so the first ".." reaches the data folder and the second its parent.
  // With data in /t/x and the other folder in /t/y, the link text is ../../y.
  std::filesystem::path link_target =
      GetParam().absolute ? outside_.path()
                          : std::filesystem::path("../..") / outside_.path().lexically_relative(
                                                                 dir_.path().parent_path());
  std::filesystem::create_directory_symlink(link_target, at("config/elsewhere"));
  // Makes sure that the link really works. With a dangling one the refusals below would prove
  // nothing.
  ASSERT_TRUE(std::filesystem::exists(at("config/elsewhere/secret.json")));

  const std::string refusal = ": a link leads out of the zorvane data directory";
  auto read = read_json_file(at("config/elsewhere/secret.json"), options_);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), at("config/elsewhere/secret.json").string() + refusal);

  auto written = write_json_file(at("config/elsewhere/planted.json"), json::object(), options_);
  ASSERT_FALSE(written.ok());
  // A write names the folder it could not enter, a read the whole path of the file.
  EXPECT_EQ(written.error(), at("config/elsewhere").string() + refusal);
  // The file exists this time, so replacing an outside file is tried as well as creating one.
  written = write_json_file(at("config/elsewhere/secret.json"), json::object(), options_);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(read_file(outside_.path() / "secret.json"), R"({"secret": true})");
  EXPECT_THAT(temp_files_in(outside_.path()), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(outside_.path() / "planted.json"));
}

INSTANTIATE_TEST_SUITE_P(JsonFile, JsonFileEscape,
                         ::testing::Values(EscapeCase{"absolute", true},
                                           EscapeCase{"relative", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// No link is involved: the path itself lies outside the data folder, which has its own message
// with the path at the end.
TEST_F(JsonFileLinks, PathOutsideTheDataFolderIsRefused) {
  auto read = read_json_file(outside_.path() / "secret.json", options_);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "path escapes the zorvane data directory: " +
                              (outside_.path() / "secret.json").string());
}

// A read refuses a link in this place, but a write may replace it: renaming a file over a link
// replaces the link itself and leaves what it points at alone.
TEST_F(JsonFileLinks, WriteReplacesALinkInTheLastComponentInsteadOfWritingThroughIt) {
  std::filesystem::create_symlink(outside_.path() / "secret.json", at("config/config.json"));
  auto written = write_json_file(at("config/config.json"), json{{"k", 2}}, options_);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_FALSE(std::filesystem::is_symlink(at("config/config.json")));
  EXPECT_EQ(read_file(at("config/config.json")), "{\r\n    \"k\": 2\r\n}");
  EXPECT_EQ(read_file(outside_.path() / "secret.json"), R"({"secret": true})");
}

// A folder swapped for a link out of the data folder, over and over, while
// it is read: no read ever reaches the outside file.
TEST_F(JsonFileLinks, FolderSwappedWithALinkOutDuringReadsNeverEscapes) {
  std::filesystem::create_directories(at("config/swap"));
  write_file(at("config/swap/secret.json"), R"({"secret": false})");
  std::filesystem::create_directory_symlink(outside_.path(), at("config/swap-link"));
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (!stop) {
      // RENAME_EXCHANGE swaps both names in one step, so config/swap exists at each moment, either
      // as the real folder or as the link. Two plain renames would leave a gap in which reads
      // would find nothing.
      if (::renameat2(AT_FDCWD, at("config/swap").c_str(), AT_FDCWD,
                      at("config/swap-link").c_str(), RENAME_EXCHANGE) == 0) {
        ++swaps;
      }
    }
  });
  int escaped = 0, inside = 0;
  for (int i = 0; i < 3000; ++i) {
    auto read = read_json_file(at("config/swap/secret.json"), options_);
    // The outside file says true and the inside one false, so the value tells which was read. A
    // refused read counts for neither.
    if (read.ok() && read->contains("secret")) ((*read)["secret"] == true ? escaped : inside)++;
  }
  stop = true;
  // A thread that is destroyed before it is joined ends the whole program, so the join comes
  // before the checks.
  swapper.join();
  // These two lower bounds keep the test from passing idly, for instance when the swap is not
  // supported or each read was refused.
  EXPECT_GT(swaps, 100);
  EXPECT_GT(inside, 0);
  EXPECT_EQ(escaped, 0);
}

// Writers killed between creating and renaming their temporary file leave
// it behind; the next write of that file removes those of dead writers only.
TEST_F(JsonFile, WriteRemovesTheTemporaryFilesOfDeadWriters) {
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  // A child that has ended keeps its process id until it is waited for and would still look alive.
  // After this call the id belongs to no process.
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  // This child sleeps until it is killed, so its id stays that of a running writer during the
  // write below.
  pid_t alive = ::fork();
  if (alive == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::vector<std::string> gone = {fmt::format("config.json.{}.0.tmp", dead),
                                         fmt::format("config.json.{}.17.tmp", dead)};
  // The last two names have the right form but no usable process id: 0 stands for the caller's own
  // process group in kill(), and 99999999999 does not fit into a 32-bit id.
  const std::vector<std::string> kept = {
      fmt::format("config.json.{}.3.tmp", alive),       // its writer still runs
      fmt::format("config.json.{}.99.tmp", ::getpid()),  // a write of this process
      fmt::format("other.json.{}.0.tmp", dead),          // another file's
      fmt::format("config.json.{}.x.tmp", dead),         // not the pattern
      fmt::format("config.json.{}.tmp", dead),
      "config.json.0.0.tmp", "config.json.99999999999.0.tmp"};
  for (const auto& name : gone) write_file(at("config") / name, "{");
  for (const auto& name : kept) write_file(at("config") / name, "{");

  // The living child is killed after the write and not before, because the write has to find it
  // running.
  ASSERT_TRUE(write_json_file(at("config/config.json"), json::object(), options_).ok());
  ::kill(alive, SIGKILL);
  ::waitpid(alive, nullptr, 0);
  EXPECT_THAT(temp_files_in(at("config")), ::testing::UnorderedElementsAreArray(kept));
}

// Leftovers come from writers that died, mostly before this process began:
// the folder is looked through once per file name in a process, not on
// every write (the page writes its documents on every edit).
TEST_F(JsonFile, TheLeftoversOfAFileAreLookedForOncePerProcess) {
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string before = fmt::format("config.json.{}.0.tmp", dead);
  const std::string later = fmt::format("config.json.{}.1.tmp", dead);
  const std::string other = fmt::format("other.json.{}.0.tmp", dead);
  write_file(at("config") / before, "{");
  ASSERT_TRUE(write_json_file(at("config/config.json"), json::object(), options_).ok());
  EXPECT_THAT(temp_files_in(at("config")), IsEmpty());

  // These two are planted after the first write of config.json. The first would be removed by a
  // second search, so its survival shows there was none; the other bears another file's name.
  write_file(at("config") / later, "{");
  write_file(at("config") / other, "{");
  ASSERT_TRUE(write_json_file(at("config/config.json"), json::array(), options_).ok());
  EXPECT_THAT(temp_files_in(at("config")), ::testing::UnorderedElementsAre(later, other));
  // Another file's first write in this process looks for its own.
  ASSERT_TRUE(write_json_file(at("config/other.json"), json::object(), options_).ok());
  EXPECT_THAT(temp_files_in(at("config")), ::testing::UnorderedElementsAre(later));
}

// Opening a pipe for reading normally blocks until someone opens it for writing. This call runs on
// the test's own thread, so blocking would hang the test.
TEST_F(JsonFile, ReadOfAPipeDoesNotWaitForAWriter) {
  ASSERT_EQ(::mkfifo(at("config/config.json").c_str(), 0600), 0);
  auto read = read_json_file(at("config/config.json"), options_);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), at("config/config.json").string() + " is not a regular file");
  // What the entry is does not change between attempts.
  EXPECT_THAT(clock_.sleeps, IsEmpty());
}

struct ParentCase {
  const char* name;
  const char* relative;
  const char* reported;  // relative path the error names
};

class JsonFileParent : public JsonFile, public ::testing::WithParamInterface<ParentCase> {};

TEST_P(JsonFileParent, RefusedBeforeTheLockAndCreatesNothing) {
  const auto& c = GetParam();
  write_file(at("config/plain"), "x");
  // The link itself exists but its target does not, so it has to count as a missing folder.
  std::filesystem::create_directory_symlink("nowhere", at("config/dangling"));
  // A lock that cannot be had: taking it would log its warning.
  options_.lock_name = "/no/such/lock";
  CapturedLog log;
  auto written = write_json_file(at(c.relative), json::object(), options_);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), at(c.reported).string() + ": directory does not exist");
  EXPECT_FALSE(std::filesystem::exists(at("missing")));
  // An empty log shows that the parent was checked before the lock was tried.
  EXPECT_THAT(log.lines(), IsEmpty());
  EXPECT_THAT(clock_.sleeps, IsEmpty());
}

// The error names the direct parent of the file, even when a folder above it is missing too:
// missing/deeper and not missing.
INSTANTIATE_TEST_SUITE_P(
    JsonFile, JsonFileParent,
    ::testing::Values(ParentCase{"missing_folder", "missing/x.json", "missing"},
                      ParentCase{"missing_folders", "missing/deeper/x.json", "missing/deeper"},
                      ParentCase{"parent_is_a_file", "config/plain/x.json", "config/plain"},
                      ParentCase{"dangling_link", "config/dangling/x.json", "config/dangling"}),
    [](const auto& info) { return std::string(info.param.name); });

// The root has nothing above it, and a bare name is not completed with the working directory.
TEST_F(JsonFile, PathWithoutParentIsRefused) {
  auto written = write_json_file("/", json::object(), options_);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "/: path has no parent directory");
  written = write_json_file("bare.json", json::object(), options_);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "bare.json: path has no parent directory");
}

TEST_F(JsonFile, PersistentRenameFailureLeavesNoTemporaryFileAndNamesTheTarget) {
  // A non-empty folder in the target's place: every rename over it fails.
  std::filesystem::create_directories(at("config/config.json/inside"));
  auto written = write_json_file(at("config/config.json"), json::object(), options_);
  ASSERT_FALSE(written.ok());
  // Renaming a file over a folder fails with EISDIR, whose text is "Is a directory". The path in
  // front is the target's, not that of the temporary file, whose name means nothing to the caller.
  EXPECT_EQ(written.error(), at("config/config.json").string() + ": Is a directory");
  EXPECT_THAT(temp_files_in(at("config")), IsEmpty());
  EXPECT_THAT(clock_.sleeps, ElementsAre(100, 200));
  EXPECT_TRUE(std::filesystem::is_directory(at("config/config.json/inside")));
}

TEST_F(JsonFile, SecondAttemptSucceedsAfterTheFirstFailed) {
  std::filesystem::create_directories(at("config/config.json/inside"));
  // The obstacle goes away during the first back-off.
  clock_.on_sleep = [&] { std::filesystem::remove_all(at("config/config.json")); };
  auto written = write_json_file(at("config/config.json"), json{{"k", 1}}, options_);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->attempts, 2u);
  EXPECT_THAT(clock_.sleeps, ElementsAre(100));
  EXPECT_LT(written->waited_ms, 100u) << "the back-off is not lock waiting";
  EXPECT_EQ(read_file(at("config/config.json")), "{\r\n    \"k\": 1\r\n}");
  EXPECT_THAT(temp_files_in(at("config")), IsEmpty());
}

// The new content arrives as a new file renamed over the old one, so mode and group would be lost
// if they were not carried over.
TEST_F(JsonFile, RewriteKeepsTheTargetsModeAndGroup) {
  write_file(at("config/config.json"), "{}");
  ::chmod(at("config/config.json").c_str(), 0640);
  // Root can hand the file to group 65534, which a file made by root would not get by itself.
  // Another user compares with its own group, so in that run the mode is the stronger check.
  gid_t other_group = ::getegid() == 0 ? 65534 : ::getegid();
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(at("config/config.json").c_str(), -1, other_group), 0);
  }

  ASSERT_TRUE(write_json_file(at("config/config.json"), json{{"a", 1}}, options_).ok());
  struct stat st {};
  ASSERT_EQ(::stat(at("config/config.json").c_str(), &st), 0);
  // The mask drops the file type bits: 0100640 & 07777 = 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, other_group);
}

TEST_F(JsonFile, NewFileGetsWhatTheUmaskAllows) {
  // 0666 without the bits of 022 leaves 0644. The umask belongs to the whole process, so it is put
  // back before an assertion can leave the test.
  mode_t old = ::umask(022);
  auto written = write_json_file(at("config/new.json"), json::object(), options_);
  ::umask(old);
  ASSERT_TRUE(written.ok()) << written.error();
  struct stat st {};
  ASSERT_EQ(::stat(at("config/new.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

struct ModeCase {
  const char* name;
  const char* relative;  // under the data folder, as written
  mode_t expected;
};

class JsonFileProcessStates : public JsonFile, public ::testing::WithParamInterface<ModeCase> {};

// Each file starts as 0600, and a rewrite keeps the mode of its target. A 0644 afterwards can
// therefore only have been set on purpose.
TEST_P(JsonFileProcessStates, OnlyTheProcessStatesFileIsMadeWorldReadable) {
  const auto& c = GetParam();
  std::filesystem::path target = dir_.path().string() + "/" + c.relative;
  write_file(std::filesystem::path(target).lexically_normal(), "{}");
  ::chmod(std::filesystem::path(target).lexically_normal().c_str(), 0600);
  ASSERT_TRUE(write_json_file(target, json::object(), options_).ok());
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    JsonFile, JsonFileProcessStates,
    ::testing::Values(ModeCase{"process_states", "tmp/app_states.json", 0644},
                      ModeCase{"other_file_in_tmp", "tmp/service_status.json", 0600},
                      // A case-sensitive file system: this is another file.
                      ModeCase{"other_case_is_another_file", "tmp/App_States.json", 0600}),
    [](const auto& info) { return std::string(info.param.name); });

// With the root given as /t/x/, adding a separator before comparing would yield /t/x// and miss
// the file, so the root has to be normalised first.
TEST_F(JsonFile, ProcessStatesRecognisedUnderADataFolderWithTrailingSeparator) {
  ScopedEnv with_slash("ZORVANE_DATA_ROOT", dir_.path().string() + "/");
  write_file(at("tmp/app_states.json"), "{}");
  ::chmod(at("tmp/app_states.json").c_str(), 0600);
  ASSERT_TRUE(write_json_file(at("tmp/app_states.json"), json::object(), options_).ok());
  struct stat st {};
  ASSERT_EQ(::stat(at("tmp/app_states.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// The lock is a help, not a condition: after about two seconds of waiting the write goes ahead
// without it, succeeds and leaves a warning.
TEST_F(JsonFile, WriteAgainstAHolderInAnotherProcessTimesOutAndProceeds) {
  LockHolder holder(lock_.name());
  ASSERT_TRUE(holder.held());
  CapturedLog log;
  auto written = write_json_file(at("config/config.json"), json{{"a", 1}}, options_);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->lock, JsonLockOutcome::Timeout);
  EXPECT_GE(written->waited_ms, 2000u);
  EXPECT_EQ(read_file(at("config/config.json")), "{\r\n    \"a\": 1\r\n}");
  // The time in the log is the same number as in the result, so both come from one measurement.
  EXPECT_THAT(log.lines(),
              ElementsAre(fmt::format("WARN [zorvane_desktop_lib::json_io] zorvane json write on "
                                      "{} proceeding without the cross-process lock (timeout "
                                      "after {} ms)",
                                      at("config/config.json").string(), written->waited_ms)));
  EXPECT_EQ(holder.release(), 0) << "the holder still owned the lock and could release it";
}

TEST_F(JsonFile, ReadAfterAHolderDiedOwnsTheAbandonedLockAndReleasesIt) {
  {
    LockHolder holder(lock_.name());
    ASSERT_TRUE(holder.held());
    // The process dies while it owns the lock and so never unlocks it, which leaves the lock
    // abandoned.
    holder.kill();
  }
  write_file(at("config/config.json"), R"({"b": 2})");
  CapturedLog log;
  auto read = read_json_file(at("config/config.json"), options_);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->dump(), R"({"b":2})");
  // A read returns just the document, without a lock outcome, so the log is the evidence here:
  // going on without the lock would have left a warning.
  EXPECT_THAT(log.lines(), IsEmpty());
  // Released at the end: another process can take it at once.
  LockHolder next(lock_.name());
  EXPECT_TRUE(next.held());
  EXPECT_EQ(next.release(), 0);
}

TEST_F(JsonFile, WriteAfterAHolderDiedReportsAbandoned) {
  {
    LockHolder holder(lock_.name());
    ASSERT_TRUE(holder.held());
    holder.kill();
  }
  auto written = write_json_file(at("config/config.json"), json::object(), options_);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->lock, JsonLockOutcome::Abandoned);
  // The first write has taken the abandoned lock over and released it properly, so the second
  // finds an ordinary free one.
  written = write_json_file(at("config/config.json"), json::object(), options_);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->lock, JsonLockOutcome::Acquired);
}

TEST_F(JsonFile, WithoutAMutexEveryOperationProceedsUnlocked) {
  options_.lock_name = fmt::format("/zorvane/bad-{}", ::getpid());  // "/" inside: refused
  CapturedLog log;
  auto written = write_json_file(at("config/config.json"), json{{"a", 1}}, options_);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->lock, JsonLockOutcome::Unavailable);
  auto read = read_json_file(at("config/config.json"), options_);
  ASSERT_TRUE(read.ok()) << read.error();

  // The write and the read both need the mutex, yet its failure is logged as an error just once.
  // Each operation then adds its own warning.
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u) << "one Error for the missing mutex, then one Warn per operation";
  EXPECT_EQ(lines[0],
            "ERROR [zorvane_desktop_lib::json_io] could not obtain the zorvane json mutex "
            "(create: Invalid argument; open: Invalid argument) — json access will proceed "
            "unlocked");
  // The comparison stops before the elapsed time, which is not the same in each run.
  EXPECT_THAT(lines[1], HasSubstr("zorvane json write on " + at("config/config.json").string() +
                                  " proceeding without the cross-process lock (unavailable after"));
  EXPECT_THAT(lines[2], HasSubstr("zorvane json read on"));
}

TEST_F(JsonFile, HeldLockIsNotTakenASecondTime) {
  JsonLockGuard guard = take_json_lock("write", at("config/config.json"), lock_.name());
  ASSERT_TRUE(guard.owned());
  // The options hold only a pointer, so the guard has to outlive both calls. Waiting for the lock
  // again here could end in a timeout against the test itself.
  options_.held_lock = &guard;
  auto written = write_json_file(at("config/config.json"), json{{"n", 1}}, options_);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->lock, JsonLockOutcome::Acquired);
  auto read = read_json_file(at("config/config.json"), options_);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ((*read)["n"], 1);
}

}  // namespace
}  // namespace zorvane

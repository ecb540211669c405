/*
 * Writes log lines to a file named after the stem and, once it reaches its size limit, renames it
 * with a time stamp and starts a new one, deleting the oldest renamed files. Installing opens the
 * file first and only then hands the sink, with its clock, to the shared logging state. From there
 * each message is formatted, written and flushed, and the size is tested after it.
 */
#include "zorvane/common/log_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "zorvane/common/log_internal.h"
#include "zorvane/common/user_folders.h"

namespace zorvane::log {
namespace fs = std::filesystem;
namespace {

std::tm local_tm(Clock::SystemTime when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

bool is_rotated_name(const std::string& name, std::string_view stem) {
  // "_" and ".log" take five characters, so at least one more must stand between them. For the
  // stem "app", neither "app.log", the file in use, nor "app_.log" matches. The size test also
  // keeps the index after the stem within the name.
  return name.size() > stem.size() + 5 && name.compare(0, stem.size(), stem) == 0 &&
         name[stem.size()] == '_' && name.ends_with(".log");
}

}  // namespace

std::string format_line(Clock::SystemTime when, Level level, std::string_view target,
                        std::string_view message) {
  std::tm tm = local_tm(when);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     level_word(level), target, message);
}

// Fields are zero-padded and run from year to second, so that sorting names as text follows the
// stamps: 9:07:02 is written 09-07-02.
std::string rotated_name(std::string_view stem, Clock::SystemTime when) {
  std::tm tm = local_tm(when);
  return fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", stem, tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

RotatingFileSink::RotatingFileSink(FileSinkSettings settings) : settings_(std::move(settings)) {
  if (!settings_.clock) settings_.clock = system_clock();
}

RotatingFileSink::~RotatingFileSink() {
  if (file_) std::fclose(file_);
}

Result<std::shared_ptr<RotatingFileSink>> RotatingFileSink::open(FileSinkSettings settings) {
  std::error_code ec;
  fs::create_directories(settings.folder, ec);
  // An existing folder sets no error, which is why the error code is tested and not the returned
  // bool.
  if (ec) {
    return fail("could not create the log folder {}: {}", settings.folder.string(), ec.message());
  }
  std::shared_ptr<RotatingFileSink> sink(new RotatingFileSink(std::move(settings)));
  if (auto opened = sink->open_current(); !opened) return Error{opened.error()};
  return sink;
}

fs::path RotatingFileSink::current_path() const {
  return settings_.folder / (settings_.stem + ".log");
}

Status RotatingFileSink::open_current() {
  const fs::path path = current_path();
  // Appending continues the file of an earlier run, and its size on disk counts towards the limit.
  file_ = std::fopen(path.c_str(), "ab");
  if (!file_) return fail("could not open the log file {}: {}", path.string(), std::strerror(errno));
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  // On failure file_size returns the largest value of its type, which would set off a rotation at
  // the next line.
  size_ = ec ? 0 : size;
  return {};
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (!file_) {
    // A failed reopen after a rotation: try again rather than lose the log.
    if (!open_current()) return;
  }
  std::string line = format_line(msg.time, from_spdlog(msg.level),
                                 std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                 std::string_view(msg.payload.data(), msg.payload.size()));
  line.push_back('\n');
  if (std::fwrite(line.data(), 1, line.size(), file_) == line.size()) size_ += line.size();
  std::fflush(file_);
  // Tested after the write, so a line is not split between files and a file may pass the limit by
  // part of its last line: with a limit of 100, a 30-byte line on top of 90 leaves 120, then
  // rotates.
  if (size_ >= settings_.max_bytes) rotate();
}

void RotatingFileSink::flush_() {
  if (file_) std::fflush(file_);
}

void RotatingFileSink::prune_rotated() {
  std::vector<std::string> rotated;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(settings_.folder, ec)) {
    std::string name = entry.path().filename().string();
    if (is_rotated_name(name, settings_.stem)) rotated.push_back(std::move(name));
  }
  // The stamp in the name sorts chronologically.
  std::sort(rotated.begin(), rotated.end());
  // Leaves a place for the file about to be renamed: a keep of 5 leaves 4 here. The test for 0
  // stops the unsigned subtraction from wrapping.
  const std::size_t remain = settings_.keep == 0 ? 0 : settings_.keep - 1;
  while (rotated.size() > remain) {
    fs::remove(settings_.folder / rotated.front(), ec);
    // The name leaves the list even when its file could not be removed, so the loop ends.
    rotated.erase(rotated.begin());
  }
}

void RotatingFileSink::rotate() {
  std::fclose(file_);
  // If the reopen below fails, the null pointer tells sink_it_ to try again and the destructor
  // that there is nothing to close.
  file_ = nullptr;
  if (settings_.keep == 0) {
    std::error_code ec;
    fs::remove(current_path(), ec);
  } else {
    prune_rotated();
    const std::string base = rotated_name(settings_.stem, settings_.clock->now());
    fs::path target = settings_.folder / base;
    // Two rotations within one second must not overwrite each other.
    for (int n = 1; fs::exists(target); ++n) {
      // Dropping the four characters of ".log" puts the number after the stamp, so a name ending
      // in "02.log" becomes "02_1.log".
      target = settings_.folder / fmt::format("{}_{}.log", base.substr(0, base.size() - 4), n);
    }
    std::error_code ec;
    // If the rename fails, the reopen appends to the same file, still at its limit, and the next
    // line tries to rotate again.
    fs::rename(current_path(), target, ec);
  }
  (void)open_current();
}

Result<fs::path> user_log_folder(std::string_view app_id) {
  auto state = user_state_folder(app_id);
  if (!state) return fail("could not find the per-user state folder: {}", state.error());
  return *state / "logs";
}

Status install_file_sink(FileSinkSettings settings) {
  // Taken before the settings are moved from, so the sink and the logging state share one clock.
  auto clock = settings.clock ? settings.clock : system_clock();
  auto sink = RotatingFileSink::open(std::move(settings));
  // Returning here leaves the current sink, clock and level as they were.
  if (!sink) return Error{sink.error()};
  set_clock(clock);
  set_level(Level::Info);
  set_sink(*sink);
  return {};
}

}  // namespace zorvane::log

#pragma once
// The programs' rotating log file. Lines read
//   [YYYY-MM-DD][HH:MM:SS][LEVEL][target] message
// in local time; a full file is moved aside as "{stem}_YYYY-MM-DD_HH-MM-SS.log"
// and at most `keep` moved files are kept beside the current "{stem}.log".
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/sinks/base_sink.h>

#include "zorvane/common/clock.h"
#include "zorvane/common/log.h"
#include "zorvane/common/result.h"

namespace zorvane::log {

struct FileSinkSettings {
  std::filesystem::path folder;
  std::string stem;
  std::uint64_t max_bytes = 4'194'304;
  std::size_t keep = 3;
  std::shared_ptr<Clock> clock = system_clock();
};

// The line without its line end, stamped in local time.
std::string format_line(Clock::SystemTime when, Level level, std::string_view target,
                        std::string_view message);

// "{stem}_YYYY-MM-DD_HH-MM-SS.log" in local time.
std::string rotated_name(std::string_view stem, Clock::SystemTime when);

class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Creates the folder and opens (appends to) the current file.
  static Result<std::shared_ptr<RotatingFileSink>> open(FileSinkSettings settings);

  std::filesystem::path current_path() const;
  ~RotatingFileSink() override;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  explicit RotatingFileSink(FileSinkSettings settings);
  Status open_current();
  void rotate();
  void prune_rotated();

  FileSinkSettings settings_;
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
};

// The per-user folder for the log files of application `app_id`:
// $XDG_STATE_HOME/<app id>/logs, with $HOME/.local/state when it is unset.
Result<std::filesystem::path> user_log_folder(std::string_view app_id);

// Opens the rotating file sink and makes it the only sink, at level Info.
Status install_file_sink(FileSinkSettings settings);

}  // namespace zorvane::log

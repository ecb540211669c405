/*
 * Swaps the log sink for one that keeps each record as a string in memory, so that a test can
 * search the lines after the code under test has run. The destructor sets fixed values, no sink
 * and level Info, rather than what was there before, so two captures must not overlap.
 */
#pragma once
// Captures what code logs while it lives, as "LEVEL [target] message".
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>

#include "zorvane/common/log.h"
#include "zorvane/common/log_internal.h"

namespace zorvane::testing {

// Records every log line as "LEVEL [target] message" while it lives.
class CapturedLog {
 public:
  CapturedLog() : sink_(std::make_shared<Sink>()) {
    log::set_sink(sink_);
    log::set_level(log::Level::Debug);
  }
  ~CapturedLog() {
    log::set_sink(nullptr);
    log::set_level(log::Level::Info);
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<std::string> lines() const {
    // Returns a copy made under the lock, so callers can walk it while other threads go on
    // logging.
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }
  // Whether `line` was logged, exactly.
  bool has(std::string_view line) const {
    for (const auto& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    // base_sink serialises sink_it_ with its own mutex; this one guards the vector against readers
    // in lines().
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      const std::string_view level = log::level_word(log::from_spdlog(msg.level));
      std::lock_guard lock(lines_mutex);
      lines.push_back(fmt::format("{} [{}] {}", level,
                                  std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                  std::string_view(msg.payload.data(), msg.payload.size())));
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace zorvane::testing

/*
 * Sends messages to one shared spdlog sink, through a logger made for each target on its first
 * message. The threshold is an atomic tested before any lock, while the sink, clock and loggers
 * change under the registry's mutex. Until a sink is set, messages are dropped.
 */
#include "zorvane/common/log.h"

#include <atomic>
#include <map>
#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include "zorvane/common/clock.h"
#include "zorvane/common/log_internal.h"

namespace zorvane::log {
namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::sink> sink;
  std::shared_ptr<Clock> clock = system_clock();
  // One spdlog logger per target, so the target travels as the logger name.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry* r = new Registry();  // outlives every static that logs at exit
  return *r;
}

// Kept outside the registry so that enabled() needs no lock. Levels are compared as integers, so
// their values must rise with severity.
std::atomic<int> min_level{static_cast<int>(Level::Info)};

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

}  // namespace

Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return Level::Trace;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warn;
    // spdlog's err, critical and off all end up here.
    default: return Level::Error;
  }
}

std::string_view level_word(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

void set_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.sink = std::move(sink);
  // Each logger holds the sink it was created with, so the cached ones must go; the next write to
  // a target builds one on the new sink.
  r.loggers.clear();
}

void set_clock(std::shared_ptr<Clock> clock) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // A null clock restores the system clock, so write() can use the clock without a test.
  r.clock = clock ? std::move(clock) : system_clock();
}

void set_level(Level level) { min_level.store(static_cast<int>(level)); }

bool enabled(Level level) { return static_cast<int>(level) >= min_level.load(); }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  std::shared_ptr<spdlog::logger> logger;
  std::shared_ptr<Clock> clock;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.sink) return;
    auto it = r.loggers.find(target);
    if (it == r.loggers.end()) {
      auto created = std::make_shared<spdlog::logger>(std::string(target), r.sink);
      // A new spdlog logger starts at info and would drop Debug and Trace messages that
      // set_level() lets through.
      created->set_level(spdlog::level::trace);
      it = r.loggers.emplace(std::string(target), std::move(created)).first;
    }
    // Both pointers are copied under the lock so that the output itself runs outside it. The
    // copies keep the logger and clock alive if another thread replaces them meanwhile.
    logger = it->second;
    clock = r.clock;
  }
  logger->log(clock->now(), spdlog::source_loc{}, to_spdlog(level),
              spdlog::string_view_t(message.data(), message.size()));
}

}  // namespace zorvane::log

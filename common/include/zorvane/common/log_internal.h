#pragma once
// Between the logging facade and its sinks; not for callers.
#include <memory>

#include <spdlog/common.h>

#include "zorvane/common/clock.h"
#include "zorvane/common/log.h"

namespace zorvane::log {

Level from_spdlog(spdlog::level::level_enum level);

// The clock that stamps records (the system clock unless a sink brings one).
void set_clock(std::shared_ptr<Clock> clock);

}  // namespace zorvane::log

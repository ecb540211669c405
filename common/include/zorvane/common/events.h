#pragma once
// How host code hands an event to every page without knowing the shell.
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zorvane/common/result.h"

namespace zorvane {

using EventEmitter =
    std::function<Status(std::string_view event, const nlohmann::ordered_json& payload)>;

}  // namespace zorvane

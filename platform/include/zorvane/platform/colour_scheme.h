#pragma once
// The desktop's light/dark preference, as the freedesktop settings portal
// publishes it ("org.freedesktop.appearance" "color-scheme").
#include <functional>
#include <memory>

#include "zorvane/common/result.h"

namespace zorvane::platform {

enum class ColourScheme { NoPreference, Dark, Light };

// Reads the preference from the session bus. An error when there is no bus,
// no portal, or the portal does not know the setting.
Result<ColourScheme> read_colour_scheme();

// Calls `changed` on the main context whenever the portal announces a new
// preference. Dropping the handle stops the watch.
class ColourSchemeWatch {
 public:
  virtual ~ColourSchemeWatch() = default;
};
Result<std::unique_ptr<ColourSchemeWatch>> watch_colour_scheme(
    std::function<void(ColourScheme)> changed);

}  // namespace zorvane::platform

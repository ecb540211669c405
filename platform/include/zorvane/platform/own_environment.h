#pragma once
// Variables a program sets in its environment for itself alone: the
// programs it starts (a viewer, a browser, a helper) get the environment
// as it would be without them, so they keep their own defaults.
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::platform {

// Sets `name` to `value` for this program, unless its environment names it
// already (the user's own setting stays, and so reaches children as
// before). Only before any thread that reads the environment exists: the
// environment is changed.
void set_own_variable(std::string_view name, std::string_view value);

// The names set by set_own_variable.
const std::vector<std::string>& own_variables();

// This program's environment less its own variables, as NAME=VALUE texts.
std::vector<std::string> child_environment();

}  // namespace zorvane::platform

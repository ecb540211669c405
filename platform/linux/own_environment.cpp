/*
 * Sets environment variables meant for this process alone and builds an environment for children
 * that lacks them; both share one list of names.
 */
#include "zorvane/platform/own_environment.h"

#include <algorithm>
#include <cstdlib>

extern char** environ;

namespace zorvane::platform {
namespace {

// Written only at the program's start, read-only afterwards.
std::vector<std::string>& names() {
  static std::vector<std::string> list;
  return list;
}

}  // namespace

void set_own_variable(std::string_view name, std::string_view value) {
  const std::string key(name);
  // A variable that already exists stays out of the list, so children still inherit it.
  if (std::getenv(key.c_str()) != nullptr) return;
  if (::setenv(key.c_str(), std::string(value).c_str(), 0) != 0) return;
  if (std::find(names().begin(), names().end(), key) == names().end()) names().push_back(key);
}

const std::vector<std::string>& own_variables() { return names(); }

std::vector<std::string> child_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    // An entry without '=' is compared whole, because substr accepts npos.
    const std::string_view name = text.substr(0, text.find('='));
    if (std::find(names().begin(), names().end(), name) == names().end()) out.emplace_back(text);
  }
  return out;
}

}  // namespace zorvane::platform

/*
 * Picks out the arguments that are links of the given schemes, and passes links on to registered
 * listeners; links_in only filters and announces nothing.
 */
#include "zorvane/shell/deep_links.h"

#include <glib.h>

namespace zorvane::shell {

DeepLinks::DeepLinks(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

std::vector<std::string> DeepLinks::links_in(const std::vector<std::string>& args) const {
  std::vector<std::string> links;
  for (const auto& arg : args) {
    for (const auto& scheme : schemes_) {
      // The size test keeps the index in range. Case is ignored, so `APP:x` matches the scheme
      // `app`.
      if (arg.size() > scheme.size() && arg[scheme.size()] == ':' &&
          g_ascii_strncasecmp(arg.c_str(), scheme.c_str(), scheme.size()) == 0) {
        links.push_back(arg);
        break;
      }
    }
  }
  return links;
}

void DeepLinks::listen(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void DeepLinks::announce(const std::vector<std::string>& urls) {
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    // Listeners run from a copy, without the lock, so one may call listen itself; the new one
    // hears the next announcement.
    listeners = listeners_;
  }
  for (auto& listener : listeners) listener(urls);
}

}  // namespace zorvane::shell

/*
 * Reads the system's host name, giving nothing when the call fails.
 */
#include "zorvane/platform/host_name.h"

#include <unistd.h>

#include <climits>

namespace zorvane::platform {

std::optional<std::string> system_host_name() {
  char buffer[HOST_NAME_MAX + 1] = {};
  // The last byte is withheld from the call and stays zero, so the string is ended even when a
  // name fills the rest.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
  return std::string(buffer);
}

}  // namespace zorvane::platform

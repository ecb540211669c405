/*
 * Fills a buffer from the kernel's random source and spells each byte as two digits, high half
 * first, so 0x3F becomes "3f".
 */
#include "random_hex.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "zorvane/platform/process.h"

namespace zorvane::desktop {

Result<std::string> random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  std::size_t got = 0;
  while (got < bytes) {
    ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("{}", platform::os_error_text(errno));
    }
    // getrandom may deliver fewer bytes than asked, so the loop continues where it stopped.
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace zorvane::desktop

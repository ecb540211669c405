#include "file_probe.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <utility>
#include <memory>

namespace zorvane::desktop {

nlohmann::ordered_json to_json(const FileFacts& facts) {
  nlohmann::ordered_json out;
  out["real"] = facts.real;
  out["mode"] = facts.mode;
  if (facts.head) {
    gchar* encoded = g_base64_encode(facts.head->data(), facts.head->size());
    out["head"] = std::string(encoded);
    g_free(encoded);
  } else {
    out["head"] = nullptr;
  }
  out["truncated"] = facts.truncated;
  return out;
}

namespace {

// The head, and whether the file goes on past it.
std::optional<std::pair<std::vector<std::uint8_t>, bool>> read_head(const std::string& path) {
  // Non-blocking, so that a pipe put in the file's place cannot hold the
  // thread; the open file is checked again, for the same reason.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // One byte more than is kept tells that the file goes on.
  std::vector<std::uint8_t> head(kFileHeadLimit + 1);
  std::size_t got = 0;
  while (got < head.size()) {
    ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  const bool truncated = got > kFileHeadLimit;
  head.resize(std::min(got, kFileHeadLimit));
  return std::make_pair(std::move(head), truncated);
}

}  // namespace

Result<FileFacts> probe_file(const std::string& path, ReadHead head) {
  if (path.empty() || path.front() != '/') return fail("not an absolute path: {}", path);
  if (path.find('\0') != std::string::npos) return fail("not a file path: {}", path);
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return fail("could not read {}: {}", path, std::strerror(errno));
  FileFacts facts;
  facts.real = resolved;
  struct stat st {};
  if (::stat(facts.real.c_str(), &st) != 0) return fail("could not read {}: {}", path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("{} is not a regular file", path);
  facts.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  if (head == ReadHead::No) return facts;
  if (auto read = read_head(facts.real)) {
    facts.head = std::move(read->first);
    facts.truncated = read->second;
  }
  return facts;
}

}  // namespace zorvane::desktop

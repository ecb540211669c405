// A stand-in for a program that another program starts: writes its
// arguments, what its standard streams are connected to and whether it leads
// a session of its own, as JSON, to the file named by ZORVANE_TEST_RECORD
// (through a temporary file, so a reader never sees half a record), then
// exits.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string quoted(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c; ++c) {
    auto byte = static_cast<unsigned char>(*c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += *c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += *c;
    }
  }
  return out + "\"";
}

bool is_null_device(int fd) {
  struct stat stream {}, null {};
  return ::fstat(fd, &stream) == 0 && ::stat("/dev/null", &null) == 0 &&
         S_ISCHR(stream.st_mode) && stream.st_rdev == null.st_rdev;
}

}  // namespace

int main(int argc, char** argv) {
  const char* target = std::getenv("ZORVANE_TEST_RECORD");
  if (target == nullptr) return 2;
  std::string record = "{\"args\":[";
  for (int i = 1; i < argc; ++i) record += (i > 1 ? "," : "") + quoted(argv[i]);
  record += "],\"null_streams\":[";
  for (int fd = 0; fd < 3; ++fd) record += std::string(fd ? "," : "") + (is_null_device(fd) ? "true" : "false");
  record += "],\"session_leader\":";
  record += ::getsid(0) == ::getpid() ? "true" : "false";
  record += "}";
  const std::string temp = std::string(target) + ".part";
  std::FILE* out = std::fopen(temp.c_str(), "w");
  if (out == nullptr) return 3;
  std::fputs(record.c_str(), out);
  if (std::fclose(out) != 0) return 3;
  return std::rename(temp.c_str(), target) == 0 ? 0 : 3;
}

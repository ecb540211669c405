// Rewrites a JSON file for ever with documents that tell whether they are
// whole: generation n carries a payload of one letter repeated and a check
// value n * 7. Prints "ready" after its first write so that its killer
// knows the loop is running.
//   reliability_kill_writer FILE LOCK_NAME FIRST_GENERATION
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "zorvane/common/json_file.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILE LOCK_NAME FIRST_GENERATION\n", argv[0]);
    return 64;
  }
  const std::filesystem::path file = argv[1];
  zorvane::JsonFileOptions options;
  options.lock_name = argv[2];
  for (long generation = std::atol(argv[3]);; ++generation) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["generation"] = generation;
    doc["payload"] = std::string(20000, static_cast<char>('a' + generation % 26));
    doc["check"] = generation * 7;
    auto written = zorvane::write_json_file(file, doc, options);
    if (!written) {
      std::fprintf(stderr, "%s\n", written.error().c_str());
      return 4;
    }
    if (generation == std::atol(argv[3])) {
      std::puts("ready");
      std::fflush(stdout);
    }
  }
}

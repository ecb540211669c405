// Increments "counter" of a JSON file `rounds` times, each increment a
// read-modify-write under one hold of the cross-process lock, and after each
// write reads the file once more without the lock, as an outside reader
// would; with "tight" it takes the lock again at once instead, the way a
// busy writer does.
//   reliability_counter_worker FILE LOCK_NAME ROUNDS [tight]
// Exit codes: 0 done, 2 a locked read failed, 3 an unlocked read found an
// unparsable file, 4 a write failed, 5 the lock could not be had in some
// round (that round went on without it), 64 usage.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "zorvane/common/json_file.h"
#include "zorvane/common/json_lock.h"

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "tight")) {
    std::fprintf(stderr, "usage: %s FILE LOCK_NAME ROUNDS [tight]\n", argv[0]);
    return 64;
  }
  const std::filesystem::path file = argv[1];
  const std::string lock_name = argv[2];
  const int rounds = std::atoi(argv[3]);
  const bool tight = argc == 5;

  int unlocked = 0;
  for (int round = 0; round < rounds; ++round) {
    {
      zorvane::JsonLockGuard guard = zorvane::take_json_lock("write", file, lock_name);
      // As the program does, it goes on without the lock; the update may be
      // lost, and the exit code tells.
      if (!guard.owned()) {
        std::fprintf(stderr, "round %d: lock %s\n", round,
                     std::string(zorvane::to_string(guard.outcome())).c_str());
        ++unlocked;
      }
      zorvane::JsonFileOptions options;
      options.lock_name = lock_name;
      options.held_lock = &guard;
      auto value = zorvane::read_json_file(file, options);
      if (!value) {
        std::fprintf(stderr, "round %d: %s\n", round, value.error().c_str());
        return 2;
      }
      (*value)["counter"] = (*value)["counter"].get<long>() + 1;
      auto written = zorvane::write_json_file(file, *value, options);
      if (!written) {
        std::fprintf(stderr, "round %d: %s\n", round, written.error().c_str());
        return 4;
      }
    }
    if (tight) continue;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!nlohmann::ordered_json::accept(text.str())) {
      std::fprintf(stderr, "round %d: unparsable file seen without the lock\n", round);
      return 3;
    }
  }
  return unlocked == 0 ? 0 : 5;
}

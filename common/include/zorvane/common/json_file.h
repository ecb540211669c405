#pragma once
// Locked reading and writing of the JSON files of the data folder: the
// cross-process lock around the file work, three attempts 100 ms and then
// 200 ms apart, four-space pretty output with CR LF line ends and the key
// order kept, and an atomic replacement on write.
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zorvane/common/clock.h"
#include "zorvane/common/json_lock.h"
#include "zorvane/common/result.h"

namespace zorvane {

struct JsonWriteResult {
  JsonLockOutcome lock = JsonLockOutcome::Unavailable;
  std::uint64_t waited_ms = 0;
  std::uint32_t attempts = 0;
  std::uint64_t bytes = 0;
};

// {lock, waitedMs, attempts, bytes} in this order.
nlohmann::ordered_json to_json(const JsonWriteResult& result);

// No document of the data folder nests deeper (the page's own reader stops
// there too).
inline constexpr std::size_t kJsonFileDepthLimit = 512;

struct JsonFileOptions {
  // The data folder the path must lie in, every folder and link on the way
  // resolved beneath it; unset: data_root() at the call.
  std::optional<std::filesystem::path> data_root;
  // The lock's shared-memory name; tests give each test a name of its own.
  std::string lock_name{kJsonMutexName};
  // The lock is already held by the caller through this guard (a
  // read-modify-write under one lock); the operation takes it no second time
  // and reports the guard's outcome.
  const JsonLockGuard* held_lock = nullptr;
  // Sleeps between attempts; nullptr: the real clock.
  Clock* clock = nullptr;
};

// The document as written: four-space pretty form, keys in the value's order,
// CR LF line ends, no line end after the last line. Fails with
// "could not encode JSON: {}".
Result<std::string> encode_json_document(const nlohmann::ordered_json& value);

// The JSON value of `path`, which must lie in the data folder; it is opened
// beneath it, without blocking, and only a regular file of at most 64 MiB,
// not a link, is read. A missing file (or folder on its path, or a file where
// a folder should be) and a file of white space only read as an empty
// object. Errors: "{path}: {reason}", "{path} is not a regular file" or
// "{path} contains invalid JSON: {message}" (a byte-order mark is invalid,
// and so is nesting deeper than kJsonFileDepthLimit).
Result<nlohmann::ordered_json> read_json_file(const std::filesystem::path& path,
                                              const JsonFileOptions& options = {});

// Writes `value` to `path`, in the data folder, atomically: the temporary
// file and the rename stay in the parent folder as opened beneath the data
// folder. The parent folder must exist (it is never created):
// "{path}: path has no parent directory",
// "{parent}: directory does not exist". `tmp/app_states.json` of the data
// folder is written owner read-write, others read.
Result<JsonWriteResult> write_json_file(const std::filesystem::path& path,
                                        const nlohmann::ordered_json& value,
                                        const JsonFileOptions& options = {});

// The same write of a document already in its stored form (as
// encode_json_document or encode_json_text make it).
Result<JsonWriteResult> write_json_document(const std::filesystem::path& path, std::string_view document,
                                            const JsonFileOptions& options = {});

}  // namespace zorvane

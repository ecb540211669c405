#pragma once
// Reads of the files the outside service leaves in the data folder. Anyone
// who can write there can plant links, pipes or huge files, so every lookup
// stays beneath the folder (a link may point elsewhere inside it, never out),
// never blocks on a pipe, and reads regular files only, up to a size cap.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zorvane/common/clock.h"
#include "zorvane/common/result.h"

namespace zorvane {

struct DataFileInfo {
  bool regular = false;
  Clock::SystemTime modified{};
  std::uint64_t size = 0;
};

// The metadata of `relative` beneath `root`, links followed. The error is
// the system's reason.
Result<DataFileInfo> stat_data_file(const std::filesystem::path& root, std::string_view relative);

// The whole content of the regular file `relative` beneath `root`, at most
// `cap` bytes. Errors: the system's reason, "not a regular file",
// "larger than {cap} bytes".
Result<std::string> read_data_file(const std::filesystem::path& root, std::string_view relative,
                                   std::size_t cap);

// Writes `bytes` in place into `relative` beneath `root` (created 0644 when
// missing; its folder must exist). No link is followed on the way, not even
// one inside the folder, since a request written through a planted link
// lands wherever that link points; only a regular file is written, and a
// pipe fails at once. The error is the system's reason.
Status write_data_file_in_place(const std::filesystem::path& root, std::string_view relative,
                                std::string_view bytes);

// The wall-clock time since `modified`, or zero when it lies in the future.
Clock::SystemTime::duration age_since(Clock::SystemTime modified, Clock::SystemTime now);

// JSON that nests at most `max_depth` arrays and objects, keys in order.
// The error is the parser's message, or "nesting deeper than {max_depth}".
inline constexpr std::size_t kJsonDepthLimit = 64;
Result<nlohmann::ordered_json> parse_json_bounded(std::string_view text,
                                                  std::size_t max_depth = kJsonDepthLimit);

}  // namespace zorvane

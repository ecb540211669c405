#pragma once
// JSON read and written so that every number keeps the very text it was
// written with. A tool's file is the user's: a parser that turns numbers
// into machine values writes `123456789012345678901234567890` back as
// `1.2345678901234568e+29` and `-0` as `0`, and those servers' settings
// would be changed by an edit of the program's own entry.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zorvane::desktop::ai_tools {

// A number's text is held as a binary value of this subtype, a kind that
// parsing JSON text never makes, so it cannot be mistaken for a string.
inline constexpr std::uint64_t kNumberTextSubtype = 0x4e;

// One JSON value surrounded by nothing but whitespace, with objects in file
// order; none when the text is not that.
std::optional<nlohmann::ordered_json> parse_keeping_numbers(std::string_view text);

// Pretty, two spaces per level, "\n" line ends and none at the end; a
// number kept by the parser is written as its text.
std::string dump_keeping_numbers(const nlohmann::ordered_json& value);

}  // namespace zorvane::desktop::ai_tools

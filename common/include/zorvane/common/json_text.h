#pragma once
// The stored form of a JSON document made straight from its text, in one
// pass and without building the value: the page's 100 KB configuration is
// written without a tree that is made, copied, written out and freed again.
//
// Where these answer, their bytes are exactly those of encode_json_document
// of the parsed value. They decline (nullopt) every text they do not take as
// it stands: anything that is not valid JSON, a key given twice in one
// object (the parser keeps one of them), nesting past the limit, a stored
// form longer than a read takes (kDataFileSizeCap). The caller then takes
// the parsing path, which words the error or settles the value.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane {

// encode_json_document(parse(text)) for one JSON value's text (white space
// around it allowed), nesting at most `depth_limit` levels.
std::optional<std::string> encode_json_text(std::string_view text, std::size_t depth_limit);

// A command's named arguments {"path": text, "json": value, ...} as one JSON
// object's text: the path as given and the stored form of the value. Other
// members are checked and passed over; both must be there, the path a text.
// The object itself counts as one level of `depth_limit`.
struct JsonWriteArguments {
  std::string path;
  std::string document;
};
std::optional<JsonWriteArguments> json_write_arguments(std::string_view text,
                                                       std::size_t depth_limit);

}  // namespace zorvane

#pragma once
// A look at a JSON text before it is parsed into a document: exactly one
// value, nested no deeper than a fixed limit, and no key given twice. The
// look keeps no document, so a hostile text costs no more than its length.
#include <cstddef>
#include <string_view>

namespace zorvane::desktop::ai_tools {

inline constexpr std::size_t kMaxJsonDepth = 512;

enum class DuplicateKeys {
  Anywhere,  // a repeated key in any object refuses the text
  TopLevel,  // only the outermost object's keys must be unique
};

bool json_shape_ok(std::string_view text, DuplicateKeys scope = DuplicateKeys::Anywhere);

}  // namespace zorvane::desktop::ai_tools

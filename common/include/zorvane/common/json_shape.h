#pragma once
// A look at a JSON text before it is parsed into a document: exactly one
// value, nested no deeper than a limit, and, where asked, no key given twice.
// The look builds nothing, so a hostile text costs no more than its length.
#include <cstddef>
#include <string>
#include <string_view>

#include "zorvane/common/result.h"

namespace zorvane {

enum class DuplicateKeys {
  Allowed,
  TopLevel,  // only the outermost object's keys must be unique
  Anywhere,  // a repeated key in any object refuses the text
};

// The JSON library's message without its "[json.exception.kind.N] " prefix.
std::string json_library_message(std::string_view what);

// Errors: "nesting deeper than {max_depth}", "the key {} is given twice", or
// the parser's own message without the library's prefix.
Status check_json_shape(std::string_view text, std::size_t max_depth,
                        DuplicateKeys keys = DuplicateKeys::Allowed);

}  // namespace zorvane

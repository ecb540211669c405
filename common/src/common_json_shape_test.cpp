/*
 * Runs check_json_shape over a table of texts, each with a nesting limit and a rule for repeated
 * keys, and expects acceptance or an error that starts with the given words.
 */
#include "zorvane/common/json_shape.h"

#include <string>

#include <gtest/gtest.h>

namespace zorvane {
namespace {

struct ShapeCase {
  const char* label;
  std::string text;
  std::size_t depth;
  DuplicateKeys keys;
  const char* error;  // nullptr: accepted
};

class JsonShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(JsonShape, AcceptsOrSaysWhy) {
  const auto& c = GetParam();
  auto checked = check_json_shape(c.text, c.depth, c.keys);
  if (!c.error) {
    EXPECT_TRUE(checked) << checked.error();
  } else {
    ASSERT_FALSE(checked);
    // Only the beginning is compared, so an error may go on with details after the expected words.
    EXPECT_EQ(checked.error().substr(0, std::string(c.error).size()), c.error);
  }
}

// With a limit of 3, three nested lists pass and four are refused. The million unclosed brackets
// would be a parse error if read to the end, so the depth message shows that reading stopped
// before. Keys count as repeated within one object only, hence the accepted siblings.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonShape,
    ::testing::Values(
        ShapeCase{"at_the_limit", std::string(3, '[') + std::string(3, ']'), 3, DuplicateKeys::Allowed, nullptr},
        ShapeCase{"one_past", std::string(4, '[') + std::string(4, ']'), 3, DuplicateKeys::Allowed,
                  "nesting deeper than 3"},
        ShapeCase{"huge_depth_stops_early", std::string(1'000'000, '['), 512, DuplicateKeys::Allowed,
                  "nesting deeper than 512"},
        ShapeCase{"repeat_allowed", R"({"a": 1, "a": 2})", 8, DuplicateKeys::Allowed, nullptr},
        ShapeCase{"repeat_at_top", R"({"a": 1, "a": 2})", 8, DuplicateKeys::TopLevel, "the key a is given twice"},
        ShapeCase{"nested_repeat_at_top_only", R"({"a": {"b": 1, "b": 2}})", 8, DuplicateKeys::TopLevel, nullptr},
        ShapeCase{"nested_repeat_anywhere", R"({"a": {"b": 1, "b": 2}})", 8, DuplicateKeys::Anywhere,
                  "the key b is given twice"},
        ShapeCase{"same_key_in_siblings", R"([{"a": 1}, {"a": 2}])", 8, DuplicateKeys::Anywhere, nullptr},
        ShapeCase{"trailing_text", "{} x", 8, DuplicateKeys::Allowed, "parse error"},
        ShapeCase{"empty", "", 8, DuplicateKeys::Allowed, "parse error"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zorvane

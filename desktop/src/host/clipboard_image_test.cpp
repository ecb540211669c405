/*
 * Table test of raw_image_target alone, with no clipboard or window: each row lists the offered
 * target names and the string that must come back.
 */
#include "clipboard_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvane::desktop {
namespace {

struct TargetCase {
  const char* label;
  std::vector<std::string> offered;
  std::string fetched;  // empty: converted, or none
};

class RawImageTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(RawImageTarget, PrefersTheKindsAReportStagesAsTheyAre) {
  EXPECT_EQ(raw_image_target(GetParam().offered), GetParam().fetched);
}

// In the first row PNG is offered last and still wins, which pins the function's own preference
// over the order of the offer. The row with image/png+x and IMAGE/PNG pins whole, case-sensitive
// comparison.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawImageTarget,
    ::testing::Values(
        TargetCase{"png_before_the_others", {"TARGETS", "image/webp", "image/jpeg", "image/png"}, "image/png"},
        TargetCase{"jpeg_before_webp", {"image/webp", "image/jpeg"}, "image/jpeg"},
        TargetCase{"webp", {"TIMESTAMP", "image/webp"}, "image/webp"},
        // Another image type is converted instead of being fetched as it is.
        TargetCase{"bmp_only", {"TARGETS", "image/bmp"}, ""},
        TargetCase{"text_only", {"UTF8_STRING", "text/plain"}, ""},
        TargetCase{"a_type_that_only_starts_alike", {"image/png+x", "IMAGE/PNG"}, ""},
        TargetCase{"nothing", {}, ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zorvane::desktop

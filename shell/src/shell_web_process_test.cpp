/*
 * Checks how long a page reload has to wait after the last one, by handing reload_delay fixed
 * points on the steady clock and comparing its answers with a table, so nothing sleeps and no
 * window opens.
 */
#include <gtest/gtest.h>

#include "shell_internal.h"

namespace zorvane::shell::detail {
namespace {

using std::chrono::milliseconds;
using Time = std::chrono::steady_clock::time_point;

struct DelayCase {
  const char* label;
  std::optional<milliseconds> last;  // when the last reload was, from the epoch
  milliseconds now;
  milliseconds wait;
};

class ReloadDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(ReloadDelay, SpacesReloadsTenSecondsApart) {
  const auto& c = GetParam();
  std::optional<Time> last;
  if (c.last) last = Time(*c.last);
  // The counts are compared bare, so the answer has to be in milliseconds like the table.
  EXPECT_EQ(reload_delay(last, Time(c.now)).count(), c.wait.count());
}

// With the last reload at 50'000 and now at 53'000, 3'000 of the 10'000 have passed and 7'000
// remain. The labels become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReloadDelay,
    ::testing::Values(DelayCase{"never_reloaded", std::nullopt, milliseconds(5), milliseconds(0)},
                      DelayCase{"just_reloaded", milliseconds(50'000), milliseconds(50'000), milliseconds(10'000)},
                      DelayCase{"three_seconds_ago", milliseconds(50'000), milliseconds(53'000), milliseconds(7'000)},
                      DelayCase{"one_ms_short", milliseconds(50'000), milliseconds(59'999), milliseconds(1)},
                      DelayCase{"exactly_ten_seconds", milliseconds(50'000), milliseconds(60'000), milliseconds(0)},
                      DelayCase{"long_ago", milliseconds(50'000), milliseconds(500'000), milliseconds(0)},
                      // A clock that went back never holds a reload off.
                      DelayCase{"clock_behind", milliseconds(50'000), milliseconds(40'000), milliseconds(0)}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zorvane::shell::detail

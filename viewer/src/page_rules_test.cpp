/*
 * Pins down which texts count as product pages, directly and by way of deep links, and what a page
 * looks like in a log line. Both tables share one case type, in which a null page means refusal
 * and a text means the exact serialised result. Comparing serialised URLs checks the normalising
 * of host, port and slashes along with the verdict.
 */
#include "page_rules.h"

#include <gtest/gtest.h>

namespace zorvane::viewer {
namespace {

struct PageCase {
  const char* name;
  // A std::string and not a C string, because one input carries a NUL that must reach the function
  // with its full length.
  std::string input;
  // The serialised page, or nullptr when the text is no product page.
  const char* page;
};

// Puts the case's name in a failure message, where the input itself may hold unprintable bytes.
std::ostream& operator<<(std::ostream& out, const PageCase& c) { return out << c.name; }

class PageUrl : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageUrl, AcceptsOnlyProductPages) {
  const auto& c = GetParam();
  auto page = page_url(c.input);
  if (c.page == nullptr) {
    // The streamed part is evaluated only when the expectation fails, which is when a page exists,
    // so the dereference does not touch an empty optional.
    EXPECT_FALSE(page.has_value()) << page->href();
  } else {
    // ASSERT and not EXPECT, since the next line dereferences the page.
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->href(), c.page);
  }
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, PageUrl,
    ::testing::Values(
        PageCase{"production", "https://app.zorvane.com/kivra/s1/m1?x=1#f",
                 "https://app.zorvane.com/kivra/s1/m1?x=1#f"},
        PageCase{"development", "https://dev.zorvane.com/kivra", "https://dev.zorvane.com/kivra"},
        PageCase{"capitals", "HTTPS://APP.ZORVANE.COM/Kivra", "https://app.zorvane.com/Kivra"},
        PageCase{"no_path", "https://app.zorvane.com", "https://app.zorvane.com/"},
        PageCase{"blanks_around", "  https://app.zorvane.com/kivra  ",
                 "https://app.zorvane.com/kivra"},
        PageCase{"default_port", "https://app.zorvane.com:443/kivra",
                 "https://app.zorvane.com/kivra"},
        PageCase{"other_port", "https://app.zorvane.com:8443/kivra", nullptr},
        PageCase{"port_zero", "https://app.zorvane.com:0/", nullptr},
        PageCase{"http", "http://app.zorvane.com/kivra", nullptr},
        PageCase{"wss", "wss://app.zorvane.com/kivra", nullptr},
        PageCase{"trailing_dot", "https://app.zorvane.com./kivra", nullptr},
        PageCase{"sub_domain", "https://x.app.zorvane.com/kivra", nullptr},
        PageCase{"bare_domain", "https://zorvane.com/kivra", nullptr},
        PageCase{"suffix_of_host", "https://evilapp.zorvane.com/", nullptr},
        PageCase{"ip_address", "https://127.0.0.1/kivra", nullptr},
        PageCase{"user_name", "https://u@app.zorvane.com/kivra", nullptr},
        PageCase{"empty_user_with_password", "https://:pw@app.zorvane.com/kivra", nullptr},
        PageCase{"product_host_as_user", "https://app.zorvane.com@evil.example/", nullptr},
        PageCase{"product_host_in_fragment", "https://evil.example#@app.zorvane.com/", nullptr},
        PageCase{"product_host_in_query", "https://evil.example?@app.zorvane.com/", nullptr},
        PageCase{"percent_encoded_host", "https://%61pp.zorvane.com/kivra",
                 "https://app.zorvane.com/kivra"},
        PageCase{"full_width_host", "https://\xEF\xBD\x81pp\xE3\x80\x82zorvane.com/kivra",
                 "https://app.zorvane.com/kivra"},
        PageCase{"encoded_slash_in_host", "https://app.zorvane.com%2F.evil.example/", nullptr},
        PageCase{"backslashes", "https:\\\\app.zorvane.com\\kivra\\s1",
                 "https://app.zorvane.com/kivra/s1"},
        PageCase{"backslash_before_at", "https://evil.example\\@app.zorvane.com/", nullptr},
        PageCase{"tab_in_host", "https://app.zor\tvane.com/", nullptr},
        PageCase{"line_feed_in_path", "https://app.zorvane.com/ki\nvra", nullptr},
        PageCase{"delete_in_query", "https://app.zorvane.com/kivra?\x7F", nullptr},
        PageCase{"next_line_in_fragment", "https://app.zorvane.com/kivra#\xC2\x85", nullptr},
        PageCase{"nul_at_end", "https://app.zorvane.com/kivra\0"s, nullptr},
        PageCase{"leading_control", "\x01https://app.zorvane.com/", nullptr},
        PageCase{"invalid_utf8", "https://app.zorvane.com/\xFF", nullptr},
        PageCase{"relative", "/kivra/s1/m1", nullptr},
        PageCase{"empty", "", nullptr},
        PageCase{"deep_link_is_not_a_page", "zorvane-kivra://app.zorvane.com/kivra", nullptr}));

// A suite of its own over the same case type, so that the two tables may reuse names such as
// "capitals" and "trailing_dot".
class DeepLinkPageUrl : public ::testing::TestWithParam<PageCase> {};

TEST_P(DeepLinkPageUrl, MapsToTheHttpsPage) {
  const auto& c = GetParam();
  auto page = deep_link_page_url(c.input);
  // A null page covers refusals from both stages: the checks on the link itself and those page_url
  // makes on the rebuilt address.
  if (c.page == nullptr) {
    EXPECT_FALSE(page.has_value()) << page->href();
  } else {
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->href(), c.page);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeepLinkPageUrl,
    ::testing::Values(
        PageCase{"all_parts", "zorvane-kivra://app.zorvane.com/kivra/s1/m1?a=1#top",
                 "https://app.zorvane.com/kivra/s1/m1?a=1#top"},
        PageCase{"host_only", "zorvane-kivra://dev.zorvane.com", "https://dev.zorvane.com/"},
        PageCase{"empty_query_and_fragment", "zorvane-kivra://app.zorvane.com/k?#",
                 "https://app.zorvane.com/k?#"},
        PageCase{"capitals", "ZORVANE-KIVRA://APP.ZORVANE.COM/Kivra",
                 "https://app.zorvane.com/Kivra"},
        PageCase{"escaped_host", "zorvane-kivra://%61pp.zorvane.com/x", "https://app.zorvane.com/x"},
        PageCase{"port_443", "zorvane-kivra://app.zorvane.com:443/kivra", nullptr},
        PageCase{"other_port", "zorvane-kivra://app.zorvane.com:8443/kivra", nullptr},
        PageCase{"user_name", "zorvane-kivra://u@app.zorvane.com/kivra", nullptr},
        PageCase{"password", "zorvane-kivra://:pw@app.zorvane.com/kivra", nullptr},
        PageCase{"product_host_as_user", "zorvane-kivra://app.zorvane.com@evil.example/", nullptr},
        PageCase{"product_host_in_fragment", "zorvane-kivra://evil.example#@app.zorvane.com",
                 nullptr},
        PageCase{"escaped_separator_in_host", "zorvane-kivra://app.zorvane.com%2Fx/", nullptr},
        PageCase{"escaped_at_in_host", "zorvane-kivra://evil%40app.zorvane.com/", nullptr},
        PageCase{"empty_host", "zorvane-kivra:///kivra", nullptr},
        PageCase{"no_host", "zorvane-kivra:app.zorvane.com/kivra", nullptr},
        PageCase{"foreign_host", "zorvane-kivra://evil.example/kivra", nullptr},
        PageCase{"trailing_dot", "zorvane-kivra://app.zorvane.com./kivra", nullptr},
        PageCase{"backslash_in_host", "zorvane-kivra://app.zorvane.com\\evil/", nullptr},
        PageCase{"control_in_fragment", "zorvane-kivra://app.zorvane.com/k#\t", nullptr},
        PageCase{"other_scheme", "https://app.zorvane.com/kivra", nullptr},
        PageCase{"similar_scheme", "zorvane-kivra2://app.zorvane.com/kivra", nullptr}));

// The token in the query and the fragment must not show up in the log text.
TEST(PageText, OriginAndPathOnly) {
  auto page = page_url("https://app.zorvane.com/kivra/s1/m1?token=secret#frag");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page_text(*page), "https://app.zorvane.com/kivra/s1/m1");
  // page_text does not judge the URL, so a foreign address is accepted; its user info is dropped,
  // while port 8443 stays as part of the origin.
  auto other = parse_url("https://u:p@evil.example:8443/x?q");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(page_text(*other), "https://evil.example:8443/x");
  auto opaque = parse_url("zorvane-kivra://app.zorvane.com/k");
  ASSERT_TRUE(opaque.ok());
  // A custom scheme has an opaque origin, written as "null", so the host is missing and only the
  // path "/k" follows.
  EXPECT_EQ(page_text(*opaque), "null/k");
}

}  // namespace
}  // namespace zorvane::viewer

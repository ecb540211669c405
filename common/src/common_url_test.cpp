#include <gtest/gtest.h>

#include "zorvane/common/url.h"
#include "zorvane/common/web_origin.h"

namespace zorvane {
namespace {

struct ParseCase {
  const char* name;
  const char* input;
  // The serialised URL, or nullptr when the input must be refused.
  const char* href;
  const char* host = nullptr;  // the host when there is one
  int port = -1;               // the port kept, -1 when none
};

std::ostream& operator<<(std::ostream& out, const ParseCase& c) { return out << c.name; }

class ParseUrl : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseUrl, SerialisesAsABrowserDoes) {
  const auto& c = GetParam();
  auto url = parse_url(c.input);
  if (c.href == nullptr) {
    ASSERT_FALSE(url.ok()) << url->href();
    EXPECT_FALSE(url.error().empty());
    return;
  }
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->href(), c.href);
  if (c.host) {
    ASSERT_TRUE(url->host.has_value());
    EXPECT_EQ(*url->host, c.host);
  }
  if (c.port >= 0) {
    ASSERT_TRUE(url->port.has_value());
    EXPECT_EQ(*url->port, c.port);
  } else {
    EXPECT_FALSE(url->port.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUrl,
    ::testing::Values(
        ParseCase{"plain", "https://app.zorvane.com/kivra", "https://app.zorvane.com/kivra",
                  "app.zorvane.com"},
        ParseCase{"capitals_lowered", "HTTPS://APP.Zorvane.COM/Kivra",
                  "https://app.zorvane.com/Kivra", "app.zorvane.com"},
        ParseCase{"blanks_and_controls_trimmed", " \x01https://a.example/x \n",
                  "https://a.example/x", "a.example"},
        ParseCase{"tabs_and_newlines_removed", "ht\ttps://a.ex\nample/p\rq",
                  "https://a.example/pq", "a.example"},
        ParseCase{"empty_path_becomes_slash", "https://a.example", "https://a.example/"},
        ParseCase{"default_port_dropped", "https://a.example:443/", "https://a.example/"},
        ParseCase{"default_port_with_zeros", "http://a.example:0080/", "http://a.example/"},
        ParseCase{"other_port_kept", "https://a.example:8443/", "https://a.example:8443/",
                  "a.example", 8443},
        ParseCase{"http_port_443_kept", "http://a.example:443", "http://a.example:443/",
                  "a.example", 443},
        ParseCase{"empty_port", "https://a.example:/x", "https://a.example/x"},
        ParseCase{"port_too_large", "https://a.example:65536/", nullptr},
        ParseCase{"port_not_digits", "https://a.example:44a/", nullptr},
        ParseCase{"backslashes_in_special", "https:\\\\a.example\\b\\c", "https://a.example/b/c",
                  "a.example"},
        ParseCase{"missing_slashes_in_special", "https:a.example/x", "https://a.example/x",
                  "a.example"},
        ParseCase{"extra_slashes_in_special", "https:////a.example/x", "https://a.example/x"},
        ParseCase{"percent_decoded_host", "https://%61pp.zorvane.com/", "https://app.zorvane.com/",
                  "app.zorvane.com"},
        ParseCase{"idna_mapped_host", "https://B\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/",
                  "xn--bcher-kva.example"},
        ParseCase{"fullwidth_host_mapped", "https://\xEF\xBC\xA1pp.zorvane.com/",
                  "https://app.zorvane.com/", "app.zorvane.com"},
        ParseCase{"trailing_dot_kept", "https://app.zorvane.com./", "https://app.zorvane.com./",
                  "app.zorvane.com."},
        ParseCase{"forbidden_host_character", "https://a<b.example/", nullptr},
        ParseCase{"percent_in_special_host", "https://a%25b.example/", nullptr},
        ParseCase{"empty_special_host", "https:///", nullptr},
        ParseCase{"empty_host_after_userinfo", "https://user@/x", nullptr},
        ParseCase{"userinfo", "https://us%65r:p@ss@a.example/", "https://us%65r:p%40ss@a.example/",
                  "a.example"},
        ParseCase{"password_without_user", "https://:secret@a.example/",
                  "https://:secret@a.example/", "a.example"},
        ParseCase{"ipv4_dotted", "http://127.0.0.1/", "http://127.0.0.1/", "127.0.0.1"},
        ParseCase{"ipv4_hex_and_octal", "http://0x7f.0.0.010/", "http://127.0.0.8/", "127.0.0.8"},
        ParseCase{"ipv4_single_number", "http://2130706433/", "http://127.0.0.1/", "127.0.0.1"},
        ParseCase{"ipv4_out_of_range", "http://256.0.0.1/", nullptr},
        ParseCase{"ipv4_with_letters_last", "http://1.2.3.4a/", "http://1.2.3.4a/", "1.2.3.4a"},
        ParseCase{"ipv4_bad_number_last", "http://1.2.3.09/", nullptr},
        ParseCase{"long_hex_like_label_is_a_name", "http://0xffffffffffffffffffffg/",
                  "http://0xffffffffffffffffffffg/", "0xffffffffffffffffffffg"},
        ParseCase{"long_number_out_of_range", "http://99999999999999999999999/", nullptr},
        ParseCase{"ipv6_compressed", "http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/", "[::1]",
                  8080},
        ParseCase{"ipv6_first_longest_run", "http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        ParseCase{"ipv6_unclosed", "http://[::1/", nullptr},
        ParseCase{"dot_segments", "https://a.example/a/./b/../c/%2E%2e/d", "https://a.example/a/d"},
        ParseCase{"dot_segment_last", "https://a.example/a/..", "https://a.example/"},
        ParseCase{"path_query_fragment_encoded", "https://a.example/a b?c d'#e f`",
                  "https://a.example/a%20b?c%20d%27#e%20f%60"},
        ParseCase{"query_may_hold_question_mark", "https://a.example/?a?b#c?d#e",
                  "https://a.example/?a?b#c?d#e"},
        ParseCase{"non_ascii_path_encoded", "https://a.example/\xC3\xA9", "https://a.example/%C3%A9"},
        ParseCase{"empty_query_and_fragment_kept", "https://a.example/?#", "https://a.example/?#"},
        ParseCase{"opaque_host_keeps_case", "zorvane-kivra://App.Zorvane.COM/x?y#z",
                  "zorvane-kivra://App.Zorvane.COM/x?y#z", "App.Zorvane.COM"},
        ParseCase{"opaque_host_keeps_escapes", "Zorvane-Kivra://%41pp.zorvane.com",
                  "zorvane-kivra://%41pp.zorvane.com", "%41pp.zorvane.com"},
        ParseCase{"opaque_host_port_any", "zorvane-kivra://a:443/", "zorvane-kivra://a:443/", "a",
                  443},
        ParseCase{"opaque_host_backslash_is_not_separator", "foo://a\\b/", nullptr},
        ParseCase{"non_special_empty_host", "zorvane-kivra:///x", "zorvane-kivra:///x", ""},
        ParseCase{"non_special_without_path", "zorvane-kivra://a", "zorvane-kivra://a", "a"},
        ParseCase{"non_special_port_without_host", "foo://:1/", nullptr},
        ParseCase{"opaque_path", "mailto:Someone@Example.com", "mailto:Someone@Example.com"},
        ParseCase{"non_special_path_only", "foo:/a/../b", "foo:/b"},
        ParseCase{"file_url", "file:///tmp/x", "file:///tmp/x", ""},
        ParseCase{"file_localhost_dropped", "file://LOCALHOST/tmp", "file:///tmp", ""},
        ParseCase{"relative_refused", "/kivra", nullptr},
        ParseCase{"no_scheme_refused", "app.zorvane.com", nullptr},
        ParseCase{"empty_refused", "   ", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseUrl, GivesTheOriginOfTupleSchemesOnly) {
  EXPECT_EQ(parse_url("https://A.example:8443/x?y")->origin(), "https://a.example:8443");
  EXPECT_EQ(parse_url("https://a.example:443/x")->origin(), "https://a.example");
  EXPECT_EQ(parse_url("zorvane-kivra://a.example/x")->origin(), "null");
  EXPECT_EQ(parse_url("file:///x")->origin(), "null");
}

TEST(ParseUrl, KeepsUserinfoAndPathApart) {
  auto url = parse_url("https://u:@a.example/p");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->username, "u");
  EXPECT_EQ(url->password, "");
  EXPECT_EQ(url->path, "/p");
  EXPECT_FALSE(url->opaque_path);
  EXPECT_FALSE(url->query.has_value());
  EXPECT_FALSE(url->fragment.has_value());
}

TEST(PercentDecode, TurnsEscapesIntoBytesAndKeepsBrokenOnes) {
  EXPECT_EQ(percent_decode("a%2Fb%2fc"), "a/b/c");
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
  EXPECT_EQ(percent_decode("+%2B"), "++");
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%G1%41"), "%G1A");
  EXPECT_EQ(percent_decode("100%"), "100%");
}

struct OriginCase {
  const char* name;
  const char* config;  // JSON text, or nullptr for an unreadable file
  WebOrigin expected;
};

std::ostream& operator<<(std::ostream& out, const OriginCase& c) { return out << c.name; }

class ChooseWebOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(ChooseWebOrigin, FollowsApiBaseThenEnvironment) {
  const auto& c = GetParam();
  if (c.config == nullptr) {
    EXPECT_EQ(choose_web_origin(nullptr), c.expected);
    return;
  }
  auto config = nlohmann::ordered_json::parse(c.config);
  EXPECT_EQ(choose_web_origin(&config), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseWebOrigin,
    ::testing::Values(
        OriginCase{"unreadable", nullptr, WebOrigin::Production},
        OriginCase{"empty", "{}", WebOrigin::Production},
        OriginCase{"not_an_object", "[\"development\"]", WebOrigin::Production},
        OriginCase{"api_base_production",
                   R"({"firebase":{"api_base":"https://app.zorvane.com/api"},"environment":"development"})",
                   WebOrigin::Production},
        OriginCase{"api_base_capitals", R"({"firebase":{"api_base":"https://APP.ZORVANE.COM"}})",
                   WebOrigin::Production},
        OriginCase{"api_base_development_http_port",
                   R"({"firebase":{"api_base":"http://dev.zorvane.com:8080/v1"},"environment":"production"})",
                   WebOrigin::Development},
        OriginCase{"api_base_other_host_environment_development",
                   R"({"firebase":{"api_base":"https://example.com"},"environment":"development"})",
                   WebOrigin::Development},
        OriginCase{"api_base_not_a_url",
                   R"({"firebase":{"api_base":"dev.zorvane.com"},"environment":"development"})",
                   WebOrigin::Development},
        OriginCase{"api_base_not_text", R"({"firebase":{"api_base":5},"environment":"development"})",
                   WebOrigin::Development},
        OriginCase{"firebase_not_object", R"({"firebase":"https://dev.zorvane.com"})",
                   WebOrigin::Production},
        OriginCase{"environment_capitalised", R"({"environment":"Development"})",
                   WebOrigin::Production},
        OriginCase{"environment_short", R"({"environment":"dev"})", WebOrigin::Production},
        OriginCase{"environment_not_text", R"({"environment":true})", WebOrigin::Production}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChooseWebOrigin, TakesTheCallersTestOfApiBase) {
  auto config = nlohmann::ordered_json::parse(
      R"({"firebase":{"api_base":"http://app.zorvane.com"},"environment":"development"})");
  // A stricter test that refuses plain http leaves the choice to "environment".
  auto https_only = [](std::string_view text) -> std::optional<WebOrigin> {
    if (!text.starts_with("https://")) return std::nullopt;
    return web_origin_of_api_base_host(text);
  };
  EXPECT_EQ(choose_web_origin(&config, https_only), WebOrigin::Development);
  EXPECT_EQ(web_origin_text(WebOrigin::Development), "https://dev.zorvane.com");
}

}  // namespace
}  // namespace zorvane

#include <gtest/gtest.h>

#include "zorvane/common/json_file.h"
#include "zorvane/common/json_text.h"

namespace zorvane {
namespace {

using json = nlohmann::ordered_json;

struct TextCase {
  const char* label;
  std::string text;
  bool taken = true;  // false: declined, left to the parser
};

class EncodedText : public ::testing::TestWithParam<TextCase> {};

// Where the one pass answers, it answers what the parsed value is written
// as, to the byte.
TEST_P(EncodedText, IsTheParsedValueWrittenOrDeclined) {
  const TextCase& c = GetParam();
  auto encoded = encode_json_text(c.text, kJsonFileDepthLimit);
  if (!c.taken) {
    EXPECT_FALSE(encoded) << *encoded;
    return;
  }
  ASSERT_TRUE(encoded);
  auto expected = encode_json_document(json::parse(c.text));
  ASSERT_TRUE(expected) << expected.error();
  EXPECT_EQ(*encoded, *expected);
}

std::string nested(std::size_t levels, char open, char close) {
  return std::string(levels, open) + std::string(levels, close);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodedText,
    ::testing::Values(
        TextCase{"object", R"({"zeta":1,"alpha":[true,false,null],"x":{"y":{"z":[]}}})"},
        TextCase{"scalars_alone", R"("text")"}, TextCase{"null_alone", " null "},
        TextCase{"empty_containers", R"([{},[],[{}],{"a":[]}])"},
        TextCase{"integers", "[0,-1,999999999999999999,-999999999999999999,1000000000000000000,"
                             "18446744073709551615,18446744073709551616,-9223372036854775808,"
                             "-9223372036854775809,-0]"},
        TextCase{"fractions", "[0.5,-0.0,1e0,1E+2,1e-7,2.5e-308,1.7976931348623157e308,4.9e-324,"
                             "0.1000000000000000055511151231257827,123.456e10]"},
        TextCase{"escapes", R"(["\"\\\/\b\f\n\r\t","\u0001\u001F\u007f\u0080\u00FF","\uD834\uDD1E","\u20ac"])"},
        TextCase{"raw_utf8", "[\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"]"},
        TextCase{"keys_escaped", R"({"\u0061":1,"b\"":2,"\n":3})"},
        TextCase{"blanks", " \t\r\n[ 1 ,\n\t{ \"a\" : 2 } ] \r\n"},
        TextCase{"at_the_depth_limit", nested(kJsonFileDepthLimit, '[', ']')},
        TextCase{"past_the_depth_limit", nested(kJsonFileDepthLimit + 1, '[', ']'), false},
        TextCase{"very_deep", nested(200'000, '[', ']'), false},
        TextCase{"very_deep_objects", std::string(100'000, '{'), false},
        TextCase{"key_twice", R"({"a":1,"b":2,"a":3})", false},
        TextCase{"key_twice_spelled_apart", R"({"a":1,"\u0061":2})", false},
        TextCase{"key_twice_among_many", R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,"k11":11,"k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k12":0})", false},
        TextCase{"lone_high_surrogate", R"(["\uD800"])", false},
        TextCase{"lone_low_surrogate", R"(["\uDC00"])", false},
        TextCase{"surrogates_reversed", R"(["\uDC00\uD800"])", false},
        TextCase{"surrogate_then_other_escape", R"(["\uD800\n"])", false},
        TextCase{"short_unicode_escape", R"(["\u12"])", false},
        TextCase{"invalid_utf8", "[\"\xFF\"]", false},
        TextCase{"overlong_utf8", "[\"\xE0\x80\xAF\"]", false},
        TextCase{"surrogate_as_utf8", "[\"\xED\xA0\x80\"]", false},
        TextCase{"past_unicode_as_utf8", "[\"\xF4\x90\x80\x80\"]", false},
        TextCase{"lone_continuation_byte", "[\"\x80\"]", false},
        TextCase{"raw_control_character", "[\"\x01\"]", false},
        TextCase{"unknown_escape", R"(["\a"])", false},
        TextCase{"number_past_double", "[1e400]", false},
        TextCase{"leading_zero", "[01]", false}, TextCase{"plus_sign", "[+1]", false},
        TextCase{"bare_point", "[1.]", false}, TextCase{"bare_exponent", "[1e]", false},
        TextCase{"minus_alone", "[-]", false}, TextCase{"cut_literal", "[nul]", false},
        TextCase{"trailing_comma", "[1,]", false}, TextCase{"missing_colon", R"({"a" 1})", false},
        TextCase{"key_not_text", "{1:2}", false}, TextCase{"two_values", "1 2", false},
        TextCase{"unclosed", R"({"a":[1)", false}, TextCase{"empty", "", false},
        TextCase{"byte_order_mark", "\xEF\xBB\xBF[]", false},
        TextCase{"comment", "[1 /* no */]", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(WriteArguments, TakeThePathAndTheValueAndPassOverTheRest) {
  auto args = json_write_arguments(
      R"({"before":{"x":[1]},"p\u0061th":"config/\u00e9.json","json":{"b":[1,{"c":null}]},"after":2})", 512);
  ASSERT_TRUE(args);
  EXPECT_EQ(args->path, "config/\xC3\xA9.json");
  EXPECT_EQ(args->document, *encode_json_document(json::parse(R"({"b":[1,{"c":null}]})")));
}

TEST(WriteArguments, DeclineWhatTheArgumentReaderWouldWordAnErrorFor) {
  for (const char* text : {R"({"path":"a"})", R"({"json":1})", R"({"path":1,"json":1})", "{}", "[]", "",
                           R"({"path":"a","json":1,"path":"b"})", R"({"path":"a","json":1} [])",
                           R"({"path":"a","json":1,"other":[1,]})", R"({"path":"\ud800","json":1})"}) {
    EXPECT_FALSE(json_write_arguments(text, 512)) << text;
  }
}

TEST(WriteArguments, CountTheirOwnObjectAsALevel) {
  const std::string at_limit = R"({"path":"a","json":)" + nested(511, '[', ']') + "}";
  EXPECT_TRUE(json_write_arguments(at_limit, 512));
  const std::string past = R"({"path":"a","json":)" + nested(512, '[', ']') + "}";
  EXPECT_FALSE(json_write_arguments(past, 512));
  const std::string other_past = R"({"path":"a","json":1,"x":)" + nested(512, '[', ']') + "}";
  EXPECT_FALSE(json_write_arguments(other_past, 512));
}

}  // namespace
}  // namespace zorvane

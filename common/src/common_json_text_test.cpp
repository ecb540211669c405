/*
 * Holds the encoder that turns JSON text into its stored form in one pass against the longer way
 * of parsing the text and writing the value. Both encode_json_text and json_write_arguments must
 * give the same bytes as that way or decline. Tables pin down chosen cases; after them the
 * reference functions work out the expected answer for any text, and the expect helpers compare it
 * with the encoder's. TextMaker feeds these with random texts, and further tests move awkward
 * bytes through strings and encode a large document.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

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
    // Declined texts are not compared with the parser, since it accepts some of them, such as one
    // with a repeated key. The streamed value is evaluated only if the expectation fails, so an
    // empty optional is not read.
    EXPECT_FALSE(encoded) << *encoded;
    return;
  }
  ASSERT_TRUE(encoded);
  auto expected = encode_json_document(json::parse(c.text));
  ASSERT_TRUE(expected) << expected.error();
  EXPECT_EQ(*encoded, *expected);
}

// nested(2, '[', ']') gives "[[]]", so the deepest container is empty and the depth equals levels.
std::string nested(std::size_t levels, char open, char close) {
  return std::string(levels, open) + std::string(levels, close);
}

// A list of `count` ones inside `levels` lists: its stored form is many
// times as long as its text.
std::string deep_list(std::size_t levels, std::size_t count) {
  // deep_list(2, 3) gives "[[1,1,1]]". The case below with 40 levels and 3000 ones is 6079 bytes
  // of text: 80 brackets, 3000 digits and 2999 commas.
  std::string ones = "1";
  for (std::size_t i = 1; i < count; ++i) ones += ",1";
  return std::string(levels, '[') + ones + std::string(levels, ']');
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
        TextCase{"output_many_times_the_text", deep_list(40, 3000)},
        TextCase{"deep_objects_with_members", std::string(40, '[') + R"({"a":{"b":[1,"x"]},"c":2})" + std::string(40, ']')},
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
  // One letter of the path key is given as an escape, so the key has to be unescaped before it is
  // matched. The path comes back unescaped too, as UTF-8 bytes, and the document in its stored
  // form.
  auto args = json_write_arguments(
      R"({"before":{"x":[1]},"p\u0061th":"config/\u00e9.json","json":{"b":[1,{"c":null}]},"after":2})", 512);
  ASSERT_TRUE(args);
  EXPECT_EQ(args->path, "config/\xC3\xA9.json");
  EXPECT_EQ(args->document, *encode_json_document(json::parse(R"({"b":[1,{"c":null}]})")));
}

TEST(WriteArguments, DeclineWhatTheArgumentReaderWouldWordAnErrorFor) {
  // Covers a missing or mistyped member, a repeated key, text after the object and a lone
  // surrogate. The value [1,] under another key shows that members passed over must still be valid
  // JSON.
  for (const char* text : {R"({"path":"a"})", R"({"json":1})", R"({"path":1,"json":1})", "{}", "[]", "",
                           R"({"path":"a","json":1,"path":"b"})", R"({"path":"a","json":1} [])",
                           R"({"path":"a","json":1,"other":[1,]})", R"({"path":"\ud800","json":1})"}) {
    EXPECT_FALSE(json_write_arguments(text, 512)) << text;
  }
}

TEST(WriteArguments, CountTheirOwnObjectAsALevel) {
  // The object around the member is level 1, so 511 lists inside reach 512 and pass, while 512
  // lists make 513 and are declined. The last text shows that a member passed over counts the
  // same.
  const std::string at_limit = R"({"path":"a","json":)" + nested(511, '[', ']') + "}";
  EXPECT_TRUE(json_write_arguments(at_limit, 512));
  const std::string past = R"({"path":"a","json":)" + nested(512, '[', ']') + "}";
  EXPECT_FALSE(json_write_arguments(past, 512));
  const std::string other_past = R"({"path":"a","json":1,"x":)" + nested(512, '[', ']') + "}";
  EXPECT_FALSE(json_write_arguments(other_past, 512));
}

// The stored form by way of the parsed value, declined where the one pass
// declines a text the parser takes: a key given twice in one object, nesting
// past the limit, a byte order mark (which the parser passes over).
std::optional<json> reference_value(std::string_view text, std::size_t depth_limit) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // Lists get a set as well, though it stays empty, so that every end event pops what its start
  // pushed.
  std::vector<std::set<std::string>> open;  // the keys of each open container
  bool taken = true;
  json value;
  try {
    // Returning true keeps every value; the callback cannot stop the parse, so a reason to decline
    // is only noted in taken and acted on afterwards.
    value = json::parse(text, [&](int, json::parse_event_t event, json& parsed) {
      switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
          open.emplace_back();
          // The size already includes the container just opened: with a limit of 3 the fourth one
          // makes it 4 and declines the text.
          if (open.size() > depth_limit) taken = false;
          break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end: open.pop_back(); break;
        case json::parse_event_t::key:
          // The parser hands over the key unescaped, so two spellings of one key meet in the set.
          if (!open.back().insert(parsed.get<std::string>()).second) taken = false;
          break;
        case json::parse_event_t::value: break;
      }
      return true;
    });
  } catch (const json::exception&) {
    // Catches more than syntax errors: a number too large for a double, such as 1e400, throws
    // another exception of the same base.
    return std::nullopt;
  }
  if (!taken) return std::nullopt;
  return value;
}

std::optional<std::string> reference_encoding(std::string_view text, std::size_t depth_limit) {
  auto value = reference_value(text, depth_limit);
  if (!value) return std::nullopt;
  auto encoded = encode_json_document(*value);
  if (!encoded) return std::nullopt;
  return *encoded;
}

std::optional<JsonWriteArguments> reference_arguments(std::string_view text, std::size_t depth_limit) {
  auto value = reference_value(text, depth_limit);
  // The type and both keys are checked before any indexing, since operator[] on a value that is
  // not const would add a missing key.
  if (!value || !value->is_object() || !value->contains("path") || !value->contains("json") ||
      !(*value)["path"].is_string()) {
    return std::nullopt;
  }
  // The whole text has already been held to the limit with its outer object counted, so the member
  // alone, one level shallower, cannot go past it here.
  auto document = reference_encoding((*value)["json"].dump(), depth_limit);
  if (!document) return std::nullopt;
  return JsonWriteArguments{(*value)["path"].get<std::string>(), *document};
}

void expect_as_reference(const std::string& text, std::size_t depth_limit) {
  const auto expected = reference_encoding(text, depth_limit);
  const auto encoded = encode_json_text(text, depth_limit);
  // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
  // at the first text that differs.
  ASSERT_EQ(encoded.has_value(), expected.has_value()) << text;
  if (!expected) return;
  ASSERT_EQ(*encoded, *expected) << text;
}

void expect_arguments_as_reference(const std::string& text, std::size_t depth_limit) {
  const auto expected = reference_arguments(text, depth_limit);
  const auto args = json_write_arguments(text, depth_limit);
  ASSERT_EQ(args.has_value(), expected.has_value()) << text;
  if (!expected) return;
  ASSERT_EQ(args->path, expected->path) << text;
  ASSERT_EQ(args->document, expected->document) << text;
}

// Texts made of the pieces the encoder treats apart: escapes, multi-byte
// characters, number forms, keys that repeat (also spelled apart), objects
// past the size where keys go into a table, deep nesting; some of them then
// broken by one byte.
class TextMaker {
 public:
  // A fixed seed makes the same texts on every run with the same standard library, so a failure
  // can be repeated.
  explicit TextMaker(unsigned seed) : random_(seed) {}

  std::string text() {
    std::string out;
    value(out, 0);
    if (pick(4) == 0) mutate(out);
    return out;
  }

 private:
  // Gives 0 to n - 1; n must not be 0, as n - 1 would wrap round to the largest value.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  template <std::size_t N>
  const char* any(const char* const (&pieces)[N]) {
    return pieces[pick(N)];
  }

  void blank(std::string& out) {
    static const char* const kBlanks[] = {"", "", "", "", " ", "\n", "\r\n\t ", "\t"};
    out += any(kBlanks);
  }

  void string(std::string& out) {
    // The pieces are JSON source, so "\\n" is a backslash and an n, while "\xC3\xA9" is the raw
    // character.
    static const char* const kPieces[] = {
        "a", "plain text of some length", "C:\\\\Shows\\\\One", "\\\"", "\\/", "\\b\\f\\n\\r\\t",
        "\\u0061", "\\u00e9", "\\u001f", "\\u0000", "\\u007F", "\\uD834\\uDD1E", "\\u20AC",
        "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\x9F\xBF", "\x7F", " ", "0123456789abcdef"};
    static const char* const kFaults[] = {"\xFF", "\x01", "\\uD800", "\\uDC00", "\\x", "\xC3", "\xE0\x80\xAF", "\\u12"};
    out += '"';
    // Up to four pieces, each with a chance of one in 40 of being a faulty one.
    for (std::size_t n = pick(5); n > 0; --n) out += pick(40) == 0 ? any(kFaults) : any(kPieces);
    out += '"';
  }

  void key(std::string& out, std::size_t index) {
    static const char* const kKeys[] = {"\"a\"", "\"b\"", "\"\\u0061\"", "\"\\u00e9\"", "\"\xC3\xA9\"", "\"\"",
                                        "\"a long key of more than sixteen bytes\""};
    // One key in three comes from a list short enough to repeat within an object, and in which "a"
    // and the accented letter each occur in two spellings. The others carry their index, so they
    // do not clash.
    if (pick(3) == 0) {
      out += any(kKeys);
    } else {
      out += "\"k" + std::to_string(index) + "\"";
    }
  }

  void value(std::string& out, std::size_t depth) {
    static const char* const kScalars[] = {
        "0", "-0", "12", "-7", "999999999999999999", "-999999999999999999", "1000000000000000000",
        "18446744073709551616", "1.5", "-0.0", "1e5", "1E+2", "2.5e-3", "0.1", "1e400", "01", "1.",
        "-", "+1", "true", "false", "null", "nul", "truex"};
    blank(out);
    // From depth 5 on only strings and scalars are picked, which ends the recursion. Here depth
    // counts calls and not brackets: one deep run adds 30 to 39 lists but a single call, so two of
    // them inside each other can pass a limit of 64.
    const std::size_t kind = depth < 5 ? pick(8) : pick(4);
    if (kind == 0 || kind == 1) {
      string(out);
    } else if (kind == 2 || kind == 3) {
      out += any(kScalars);
    } else if (kind == 4) {
      // Deep enough for lines past the indentation copied in one piece.
      const std::size_t levels = 30 + pick(10);
      out += std::string(levels, '[');
      value(out, depth + 1);
      out += std::string(levels, ']');
    } else if (kind == 5) {
      out += '[';
      for (std::size_t n = pick(4), i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        value(out, depth + 1);
      }
      out += ']';
    } else {
      out += '{';
      // One object in six gets 14 to 19 members, the others 0 to 3.
      const std::size_t n = pick(6) == 0 ? 14 + pick(6) : pick(4);
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        blank(out);
        key(out, i);
        blank(out);
        out += ':';
        value(out, depth + 1);
      }
      out += '}';
    }
    blank(out);
  }

  void mutate(std::string& out) {
    if (out.empty()) return;
    // The array ends in a zero byte that is not meant to be picked, hence the sizeof minus 1
    // below. A changed text may still be valid JSON, so the reference decides what to expect of
    // it.
    static const char kBytes[] = ",:[]{}\\\" 0a-.e\x80\xC3\x01";
    const std::size_t at = pick(out.size());
    switch (pick(3)) {
      case 0: out.erase(at, 1); break;
      case 1: out.insert(at, 1, kBytes[pick(sizeof kBytes - 1)]); break;
      default: out[at] = kBytes[pick(sizeof kBytes - 1)]; break;
    }
  }

  std::mt19937 random_;
};

// Every text is either written to the byte as the parsed value is, or
// declined exactly where the parsing path would word an error or keep one
// of two keys.
TEST(EncodedTextAgainstParsing, AgreesOnManyMadeTexts) {
  TextMaker maker(20261227);
  std::size_t taken = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string text = maker.text();
    // The low limit makes even shallow texts cross it, so the same text can be taken under one
    // limit and declined under another.
    for (std::size_t depth_limit : {std::size_t{3}, std::size_t{64}, kJsonFileDepthLimit}) {
      ASSERT_NO_FATAL_FAILURE(expect_as_reference(text, depth_limit));
      ASSERT_NO_FATAL_FAILURE(expect_arguments_as_reference(R"({"path":"config/a.json","json":)" + text + "}", depth_limit));
      // Here the made text is the member to pass over, and path comes after json, so neither the
      // order nor a skipped value may change the answer.
      ASSERT_NO_FATAL_FAILURE(expect_arguments_as_reference(R"({"x":)" + text + R"(,"json":1,"path":"p"})", depth_limit));
    }
    // Counted from the reference, so the balance checked below does not depend on the encoder
    // under test.
    if (reference_encoding(text, kJsonFileDepthLimit)) ++taken;
  }
  // Enough of both kinds that either side is tried.
  EXPECT_GT(taken, 1000u);
  EXPECT_GT(4000u - taken, 500u);
}

// A string's plain bytes are read several at a time: whatever must be
// escaped, checked or ends the string is found at every place in such a
// group, and so is the text's end.
TEST(EncodedTextAgainstParsing, FindsWhatEndsAPlainRunAtEveryPlace) {
  for (const char* piece : {"\\n", "\\u00e9", "\\\"", "\xC3\xA9", "\xF0\x9F\x98\x80", "\x7F", "\x01", "\xFF",
                            "\x1F", "\xC3", "\\"}) {
    for (std::size_t length = 0; length < 20; ++length) {
      // Puts the piece at offsets 0 to 19 with the rest filled up, which crosses groups of 8 as
      // well as of 16 bytes.
      for (std::size_t at = 0; at <= length; ++at) {
        const std::string inner = std::string(at, 'a') + piece + std::string(length - at, 'b');
        ASSERT_NO_FATAL_FAILURE(expect_as_reference("\"" + inner + "\"", kJsonFileDepthLimit));
        // Without the closing quote the text ends inside the string, so the search must stop at
        // the end of the input.
        ASSERT_NO_FATAL_FAILURE(expect_as_reference("\"" + inner, kJsonFileDepthLimit));
        // The second copy starts at another offset from the beginning of the text, which shifts it
        // against any grouping.
        ASSERT_NO_FATAL_FAILURE(expect_as_reference("[\"" + inner + "\",\"" + inner + "\"]", kJsonFileDepthLimit));
        ASSERT_NO_FATAL_FAILURE(expect_arguments_as_reference(R"({"path":")" + inner + R"(","json":")" + inner + "\"}", kJsonFileDepthLimit));
      }
    }
  }
}

// A configuration of the size the page saves, every string of it with
// something to escape or a character of several bytes, given compact and
// as an indented text.
TEST(EncodedTextAgainstParsing, WritesALargeConfigurationAsTheParsedValue) {
  json doc = json::object();
  doc["site_id"] = "site-\xC3\xA9t\xC3\xA9";
  json processes = json::array();
  // The last argument runs through all 32 control characters, the zero byte included, and weight
  // gives fractions that mostly have no short decimal form.
  for (int i = 0; i < 300; ++i) {
    processes.push_back({{"id", "7d3c9a10-0000-4000-8000-" + std::to_string(1000000 + i)},
                         {"name", "installation \"" + std::to_string(i) + "\" \xE2\x82\xAC\t"},
                         {"path", "C:\\Installations\\Show " + std::to_string(i) + "\\Show.exe"},
                         {"args", {"--display", std::to_string(i % 4), std::string(1, static_cast<char>(i % 32))}},
                         {"autostart", i % 2 == 0},
                         {"restartDelayMs", 5000 + i},
                         {"weight", i / 7.0},
                         {"schedules", {{{"day", "mon"}, {"start", "08:00"}}, json::object(), json::array()}}});
  }
  doc["processes"] = processes;
  for (const std::string& text : {doc.dump(), doc.dump(2), doc.dump(-1, ' ', true)}) {
    const auto encoded = encode_json_text(text, kJsonFileDepthLimit);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, *encode_json_document(doc));
    const auto args = json_write_arguments(R"({"path":"config/config.json","json":)" + text + "}", 512);
    ASSERT_TRUE(args);
    EXPECT_EQ(args->document, *encoded);
  }
}

}  // namespace
}  // namespace zorvane

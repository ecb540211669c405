/*
 * Checks how JSON request bodies turn into typed command arguments. A text goes through
 * RequestBody::from_json_text, which keeps any parse failure inside the body, and an ArgReader
 * then pulls arguments out by key and remembers the first error. The argument table joins both
 * steps in take_all and compares error fragments, while later tests read decoded values directly.
 * The remaining tests look at the body itself: its nesting limit of 512 levels, its notes on
 * repeated keys, and the time parsing takes on large texts.
 */
#include "zorvane/shell/args.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zorvane::shell {
namespace {

// A record shaped like the identity a service records for a process.
struct Identity {
  // Being no optional, this field must be present: {"exe":"b"} fails with a missing `createTime`,
  // while {"createTime":2} decodes and leaves exe empty.
  double createTime = 0;
  std::optional<std::string> exe;
};

}  // namespace

// An explicit specialization has to stand in a namespace that encloses the primary template, so
// the unnamed namespace is closed before it and reopened after it.
template <>
struct ArgDecoder<Identity> {
  static Result<Identity> decode(const ordered_json& v, const DecodeScope& scope) {
    // The key order here is also the order of the list form: [12,"b"] gives createTime 12 and exe
    // "b". A list of another length, such as [1], is refused with a message that names 2 fields.
    RecordReader r(v, scope, "Identity", {"createTime", "exe"});
    Identity out;
    out.createTime = r.field<double>("createTime");
    out.exe = r.field<std::optional<std::string>>("exe");
    // Both fields are read before this single check, so the reader has to carry a failure from
    // either read, and the partly filled record is dropped when there is one.
    if (!r.ok()) return Error{r.error()};
    return out;
  }
};

namespace {

// The arguments of a command that takes, in order: pid (u32), exe (text),
// recorded (Identity or null), grace (u64 or null), ids (list of text).
std::string take_all(std::string_view body_text) {
  // A text that does not parse is not reported at this point; it surfaces as the error of the
  // reader below.
  auto body = RequestBody::from_json_text(body_text);
  // The reads go on after a failure and their values are discarded. With {"pid":"1","exe":5} both
  // reads fail, yet the reported error stays the one for `pid`, so the order of these calls
  // decides which argument is named.
  ArgReader in(body, "end_it");
  (void)in.required<std::uint32_t>("pid");
  (void)in.required<std::string>("exe");
  (void)in.optional<Identity>("recorded");
  (void)in.optional<std::uint64_t>("grace");
  (void)in.optional<std::vector<std::string>>("ids");
  // The empty string stands for success, which works only as long as a real error has text.
  return in.ok() ? std::string() : in.error();
}

struct Case {
  const char* name;
  const char* body;
  // Empty: the arguments decode; otherwise parts the error must hold.
  std::vector<std::string> says;
};

// Runs one test per row of kCases, so a failing row does not hide the rows after it.
class ArgTable : public ::testing::TestWithParam<Case> {};

TEST_P(ArgTable, DecodesOrNamesTheFirstFailingArgument) {
  const Case& c = GetParam();
  const std::string error = take_all(c.body);
  if (c.says.empty()) {
    EXPECT_EQ(error, "") << c.body;
    return;
  }
  // Stops here when a body decodes against expectation, since searching an empty error would only
  // add follow-up failures.
  ASSERT_NE(error, "") << c.body;
  for (const auto& part : c.says) EXPECT_NE(error.find(part), std::string::npos) << error;
  EXPECT_NE(error.find("`end_it`"), std::string::npos) << error;
}

// Rows with an empty last list must decode; the others list fragments, not whole messages, so
// wording around them may change. The limits are tested on both sides: 4294967295 is the largest
// 32-bit value and passes, 4294967296 is refused. A float passes when it is integral, as 7.0 is,
// but 1.5 is fractional and 1e20 does not fit. For optional arguments null equals absent, while a
// wrong type is still an error.
const Case kCases[] = {
    {"all_given", R"({"pid":42,"exe":"a","recorded":{"createTime":1.5,"exe":"b"},"grace":0,"ids":["x"]})", {}},
    {"optional_absent", R"({"pid":42,"exe":"a"})", {}},
    {"optional_null", R"({"pid":42,"exe":"a","recorded":null,"grace":null,"ids":null})", {}},
    {"record_as_list", R"({"pid":1,"exe":"a","recorded":[12,"b"]})", {}},
    {"record_other_keys_ignored", R"({"pid":1,"exe":"a","recorded":{"x":1,"createTime":2}})", {}},
    {"record_exe_null", R"({"pid":1,"exe":"a","recorded":{"createTime":2,"exe":null}})", {}},
    {"u32_max", R"({"pid":4294967295,"exe":"a"})", {}},
    {"u64_max", R"({"pid":1,"exe":"a","grace":18446744073709551615})", {}},
    {"integral_float", R"({"pid":7.0,"exe":"a"})", {}},
    {"nothing", R"({})", {"`pid`", "missing the required key `pid`"}},
    {"empty_text", "", {"`pid`", "missing the required key `pid`"}},
    {"first_missing_wins", R"({"exe":5})", {"`pid`", "missing"}},
    {"second_missing", R"({"pid":1})", {"`exe`", "missing the required key `exe`"}},
    {"first_mistyped_wins", R"({"pid":"1","exe":5})", {"`pid`", "unsigned 32-bit", "the text \"1\""}},
    {"negative", R"({"pid":-1,"exe":"a"})", {"`pid`", "negative"}},
    {"fractional", R"({"pid":1.5,"exe":"a"})", {"`pid`", "fractional"}},
    {"too_big_u32", R"({"pid":4294967296,"exe":"a"})", {"`pid`", "does not fit"}},
    {"too_big_float", R"({"pid":1e20,"exe":"a"})", {"`pid`", "does not fit"}},
    {"null_required", R"({"pid":null,"exe":"a"})", {"`pid`", "found null"}},
    {"text_wanted", R"({"pid":1,"exe":true})", {"`exe`", "expected a text", "boolean true"}},
    {"record_missing_field", R"({"pid":1,"exe":"a","recorded":{"exe":"b"}})", {"`recorded`", "missing field `createTime`"}},
    {"record_duplicate_field", R"({"pid":1,"exe":"a","recorded":{"createTime":1,"createTime":2}})", {"`recorded`", "duplicate field `createTime`"}},
    {"record_field_mistyped", R"({"pid":1,"exe":"a","recorded":{"createTime":"x"}})", {"`recorded`", "field `createTime`", "expected a number"}},
    {"record_short_list", R"({"pid":1,"exe":"a","recorded":[1]})", {"`recorded`", "list of 2 fields"}},
    {"record_not_object", R"({"pid":1,"exe":"a","recorded":3})", {"`recorded`", "as an object"}},
    {"optional_mistyped", R"({"pid":1,"exe":"a","grace":-5})", {"`grace`", "unsigned 64-bit", "negative"}},
    {"list_element_mistyped", R"({"pid":1,"exe":"a","ids":["x",2]})", {"`ids`", "element 1", "expected a text"}},
    {"list_wanted", R"({"pid":1,"exe":"a","ids":"x"})", {"`ids`", "expected a list"}},
    {"body_not_object", R"([1,2])", {"`pid`", "expected an object of named arguments"}},
    {"body_not_json", R"({"pid":)", {"`pid`", "not valid JSON"}},
    // A text that does not parse names the argument it breaks in, not the
    // first one asked for.
    {"lone_surrogate_in_a_later_argument", R"({"pid":1,"exe":"\ud800"})", {"invalid argument `exe`", "surrogate"}},
    {"lone_surrogate_deep_in_a_record", R"({"pid":1,"exe":"a","recorded":{"exe":["\udc00"]}})", {"invalid argument `recorded`", "surrogate"}},
    {"broken_after_the_last_argument", R"({"pid":1,"exe":"a"} x)", {"invalid argument `pid`", "not valid JSON"}},
};

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ArgTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArgReader, DecodedValuesKeepTheirMeaning) {
  // The record is given in its list form, so 1.25 reaches createTime by position and null leaves
  // exe empty. 1.25 is exact in binary, which lets the test compare doubles with plain equality.
  auto body = RequestBody::from_json_text(
      R"({"pid":42,"exe":"a.exe","recorded":[1.25,null],"grace":3000,"ids":["p","q"]})");
  ArgReader in(body, "end_it");
  EXPECT_EQ(in.required<std::uint32_t>("pid"), 42u);
  EXPECT_EQ(in.required<std::string>("exe"), "a.exe");
  auto recorded = in.optional<Identity>("recorded");
  // Must hold before the two dereferences below.
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->createTime, 1.25);
  EXPECT_FALSE(recorded->exe.has_value());
  EXPECT_EQ(in.optional<std::uint64_t>("grace"), std::optional<std::uint64_t>(3000));
  EXPECT_EQ(in.optional<std::vector<std::string>>("ids"), (std::vector<std::string>{"p", "q"}));
  EXPECT_TRUE(in.ok());
}

TEST(ArgReader, AnyJsonValueKeepsKeyOrderAndAcceptsNull) {
  auto body = RequestBody::from_json_text(R"({"path":"x","json":{"z":1,"a":2,"m":[3]}})");
  ArgReader in(body, "write_it");
  (void)in.required<std::string>("path");
  // The keys come back as z, a, m, the order they were sent in; a type that sorts its keys would
  // dump a, m, z.
  EXPECT_EQ(in.required<ordered_json>("json").dump(), R"({"z":1,"a":2,"m":[3]})");

  auto with_null = RequestBody::from_json_text(R"({"json":null})");
  ArgReader second(with_null, "write_it");
  // Null is itself a JSON value, so a required ordered_json accepts it, unlike the required number
  // in the null_required row.
  EXPECT_TRUE(second.required<ordered_json>("json").is_null());
  EXPECT_TRUE(second.ok());
}

TEST(ArgReader, RawBytesAreNoNamedArguments) {
  // A body made from bytes is kept as it is, and the failure appears only once a named argument is
  // asked for.
  auto body = RequestBody::from_bytes({0x89, 'P', 'N', 'G'});
  EXPECT_TRUE(body.is_bytes());
  EXPECT_EQ(body.bytes().size(), 4u);
  ArgReader in(body, "stage_it");
  (void)in.required<std::string>("path");
  EXPECT_NE(in.error().find("raw bytes"), std::string::npos) << in.error();
}

// The lookups pass objects reached through the moved-to body, so the notes must still match their
// objects after the move. A note belongs to the object that repeats the key, not to its parents:
// the root gives nullopt although a[0] repeats `k`.
TEST(RequestBody, DuplicateNotesSurviveAMove) {
  auto body = RequestBody::from_json_text(R"({"a":[{"k":1,"k":2}],"b":{"k":1}})");
  RequestBody moved = std::move(body);
  EXPECT_EQ(moved.duplicate_key(moved.json()["a"][0]), std::optional<std::string>("k"));
  EXPECT_EQ(moved.duplicate_key(moved.json()["b"]), std::nullopt);
  EXPECT_EQ(moved.duplicate_key(moved.json()), std::nullopt);
}


// ---- nesting depth ---------------------------------------------------------

std::string lists(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Two levels give {"a":{"a":0}}. The innermost 0 adds no level, and no spaces are written, so a
// dump can be compared with the text itself.
std::string objects(std::size_t levels) {
  std::string out;
  for (std::size_t i = 0; i < levels; ++i) out += R"({"a":)";
  out += "0";
  out += std::string(levels, '}');
  return out;
}

struct DepthCase {
  const char* name;
  std::string text;
  bool too_deep;
};
// GoogleTest finds this by argument-dependent lookup, so it has to share the namespace of
// DepthCase. It keeps texts of up to 200,000 characters out of the failure output.
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class Nesting : public ::testing::TestWithParam<DepthCase> {};

// The same text goes through both parsing entry points, RequestBody and parse_page_json, which
// must agree on the limit. A refused body holds null, not the levels read so far.
TEST_P(Nesting, PastTheLimitIsRefusedWhileParsing) {
  const DepthCase& c = GetParam();
  auto body = RequestBody::from_json_text(c.text);
  EXPECT_EQ(body.too_deep(), c.too_deep);
  auto parsed = parse_page_json(c.text);
  EXPECT_EQ(parsed.too_deep, c.too_deep);
  if (c.too_deep) {
    EXPECT_NE(body.parse_error().find("deeper than 512 levels"), std::string::npos) << body.parse_error();
    EXPECT_TRUE(body.json().is_null());
  } else {
    EXPECT_EQ(body.parse_error(), "");
    EXPECT_EQ(parsed.value.dump(), c.text);
  }
}

// 512 levels pass and 513 fail, for lists and objects alike.
INSTANTIATE_TEST_SUITE_P(
    Table, Nesting,
    ::testing::Values(DepthCase{"ListsAtTheLimit", lists(512), false},
                      DepthCase{"ListsOnePast", lists(513), true},
                      DepthCase{"ObjectsAtTheLimit", objects(512), false},
                      DepthCase{"ObjectsOnePast", objects(513), true},
                      DepthCase{"AHundredThousandLevels", lists(100'000), true},
                      // Refused at the first level too many, before the rest is read.
                      DepthCase{"DeepAndUnfinished", std::string(100'000, '['), true}),
    [](const auto& info) { return std::string(info.param.name); });

// The list is closed by the wrong bracket at a depth of two, so the parse error must leave the
// too_deep flag unset.
TEST(Nesting, ASyntaxErrorIsNoDepthError) {
  auto body = RequestBody::from_json_text(R"({"a": [1, 2})");
  EXPECT_FALSE(body.too_deep());
  EXPECT_NE(body.parse_error().find("parse error"), std::string::npos) << body.parse_error();
  EXPECT_EQ(too_deep_message("command `x`"), "the arguments of command `x` nest deeper than 512 levels");
}

// ---- repeated keys -----------------------------------------------------------

TEST(RequestBody, ARepeatedKeyKeepsItsLastValueAndIsNotedOnItsObject) {
  // The second `a` replaces the value of the first but keeps its place ahead of `b`. The first
  // value had a repeated `k` of its own, and that note has to vanish with it.
  auto body = RequestBody::from_json_text(
      R"({"a":{"x":{"k":1,"k":2}},"a":{"y":1},"b":[{"k":0},{"q":1,"q":{"z":1}}]})");
  ASSERT_EQ(body.parse_error(), "");
  EXPECT_EQ(body.json().dump(), R"({"a":{"y":1},"b":[{"k":0},{"q":{"z":1}}]})");
  EXPECT_EQ(body.duplicate_key(body.json()), std::optional<std::string>("a"));
  // The replaced object's note never lands on an object made after it.
  EXPECT_EQ(body.duplicate_key(body.json()["a"]), std::nullopt);
  EXPECT_EQ(body.duplicate_key(body.json()["b"][0]), std::nullopt);
  EXPECT_EQ(body.duplicate_key(body.json()["b"][1]), std::optional<std::string>("q"));
  EXPECT_EQ(body.duplicate_key(body.json()["b"][1]["q"]), std::nullopt);
}

// A key repeated at every level of many deep chains, and one repeated among
// fifty thousand keys: the check costs time in proportion to the text.
struct SizeCase {
  const char* name;
  std::string text;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

// One chain of two levels is {"a":0,"a":{"a":0,"a":1}}. The surrounding list adds a level, so
// `levels` may be at most 511 before the nesting limit refuses the text.
std::string deep_chains(std::size_t chains, std::size_t levels) {
  std::string chain;
  for (std::size_t i = 0; i < levels; ++i) chain += R"({"a":0,"a":)";
  chain += "1" + std::string(levels, '}');
  std::string out = "[";
  for (std::size_t i = 0; i < chains; ++i) out += (i ? "," : "") + chain;
  return out + "]";
}

// The closing `k5` repeats an earlier key only when `keys` is at least 6.
std::string wide_object(std::size_t keys) {
  std::string out = "{";
  for (std::size_t i = 0; i < keys; ++i) out += fmt::format(R"("k{}":0,)", i);
  return out + R"("k5":1})";
}

class RepeatedKeys : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RepeatedKeys, AreFoundInTimeProportionalToTheText) {
  const auto start = std::chrono::steady_clock::now();
  auto body = RequestBody::from_json_text(GetParam().text);
  // The clock covers parsing alone; the text was built beforehand and the lookup comes later.
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(body.parse_error(), "");
  const ordered_json& doc = body.json();
  // Takes the last chain of the list, which shows that notes are still made at the end of the
  // text; the wide object carries its note itself.
  const ordered_json& noted = doc.is_array() ? doc.back() : doc;
  EXPECT_TRUE(body.duplicate_key(noted).has_value());
  // A hang guard, far above the linear cost even under the sanitizers; a
  // walk from the top per object takes minutes here.
  EXPECT_LT(took, std::chrono::seconds(10));
}

// 60 chains of 500 levels make 30,000 objects, each with a repeated key; the wide shape has one
// object with 50,001 entries.
INSTANTIATE_TEST_SUITE_P(Shapes, RepeatedKeys,
                         ::testing::Values(SizeCase{"DeepChains", deep_chains(60, 500)},
                                           SizeCase{"WideObject", wide_object(50'000)}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::shell

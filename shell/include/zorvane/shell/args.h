#pragma once
// Typed decoding of a command's named arguments.
//
// A page calls a command with a JSON object of named arguments (or, for a
// few commands, raw bytes as the whole body). Each parameter is taken in
// order; the first one that is absent or of the wrong type or range answers
// the call with a sentence naming the argument and the command, and the
// operation never runs.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zorvane/common/result.h"

namespace zorvane::shell {

using ordered_json = nlohmann::ordered_json;

// How deep the page's JSON may nest, as many levels as the page's own
// reader takes. A deeper text is refused while it is parsed, so nothing that
// later copies or writes a value recurses deeper than this.
inline constexpr std::size_t kMaxJsonDepth = 512;

// "the arguments of {what} nest deeper than 512 levels".
std::string too_deep_message(std::string_view what);

// The page's JSON text, parsed without recursion, at most kMaxJsonDepth
// levels deep; a repeated key keeps its last value.
struct ParsedJson {
  ordered_json value;  // null when the text did not parse
  std::string error;   // why not; empty when it parsed
  bool too_deep = false;
};
ParsedJson parse_page_json(std::string_view text);

// The body of one command request: JSON text parsed once, or raw bytes.
class RequestBody {
 public:
  RequestBody() = default;
  // An empty text means no arguments (an empty object).
  static RequestBody from_json_text(std::string_view text);
  static RequestBody from_bytes(std::vector<std::uint8_t> bytes);

  // Moves keep the parsed nodes where they are; a copy would not, and the
  // duplicate-key notes point at them.
  RequestBody(RequestBody&&) noexcept = default;
  RequestBody& operator=(RequestBody&&) noexcept = default;
  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;

  bool is_bytes() const { return is_bytes_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  // The parsed document (null for bytes or text that did not parse).
  const ordered_json& json() const { return json_; }
  // Why the text did not parse; empty when it did (or for bytes).
  const std::string& parse_error() const { return parse_error_; }
  // The named argument whose value the text broke in, when it broke in one.
  const std::optional<std::string>& broken_argument() const { return broken_argument_; }
  // The text nested deeper than kMaxJsonDepth: no command takes it.
  bool too_deep() const { return too_deep_; }

  // The first key that `object` (a node of json()) held more than once in
  // the text, if any. The parser keeps only one of them, so records check.
  std::optional<std::string> duplicate_key(const ordered_json& object) const;

 private:
  bool is_bytes_ = false;
  std::vector<std::uint8_t> bytes_;
  ordered_json json_;
  std::string parse_error_;
  std::optional<std::string> broken_argument_;
  bool too_deep_ = false;
  std::unordered_map<const void*, std::string> duplicate_keys_;
  std::vector<ordered_json> replaced_;  // keeps noted storage from being reused
};

// Where a value is being decoded, for records that need the body.
struct DecodeScope {
  const RequestBody& body;
};

// A short description of a JSON value for error sentences: "null",
// "the boolean true", "the number -1", "the text \"x\"", "a list", "an object".
std::string describe_json(const ordered_json& value);

// ArgDecoder<T>::decode(value, scope) -> Result<T>; the error is the
// parser's message without the argument and command.
template <typename T, typename = void>
struct ArgDecoder;

template <>
struct ArgDecoder<bool> {
  static Result<bool> decode(const ordered_json& v, const DecodeScope&) {
    if (!v.is_boolean()) return fail("expected a boolean, found {}", describe_json(v));
    return v.get<bool>();
  }
};

template <>
struct ArgDecoder<std::string> {
  static Result<std::string> decode(const ordered_json& v, const DecodeScope&) {
    if (!v.is_string()) return fail("expected a text, found {}", describe_json(v));
    return v.get<std::string>();
  }
};

template <>
struct ArgDecoder<double> {
  static Result<double> decode(const ordered_json& v, const DecodeScope&) {
    if (!v.is_number()) return fail("expected a number, found {}", describe_json(v));
    return v.get<double>();
  }
};

// The words naming an integer type in messages: "an unsigned 32-bit integer".
template <typename T>
std::string integer_words() {
  return fmt::format("{} {}-bit integer", std::is_signed_v<T> ? "a signed" : "an unsigned",
                     sizeof(T) * 8);
}

template <typename T>
struct ArgDecoder<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Result<T> decode(const ordered_json& v, const DecodeScope&) {
    const std::string want = integer_words<T>();
    if (!v.is_number()) return fail("expected {}, found {}", want, describe_json(v));
    if (v.is_number_unsigned()) {
      const auto n = v.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return fail("expected {}, found {}, which does not fit", want, n);
      }
      return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
      const auto n = v.get<std::int64_t>();
      if (std::is_unsigned_v<T> && n < 0) {
        return fail("expected {}, found the negative number {}", want, n);
      }
      if constexpr (std::is_signed_v<T>) {
        if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            n > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
          return fail("expected {}, found {}, which does not fit", want, n);
        }
      }
      return static_cast<T>(n);
    }
    const double d = v.get<double>();
    if (std::trunc(d) != d) return fail("expected {}, found the fractional number {}", want, d);
    if (std::is_unsigned_v<T> && d < 0) {
      return fail("expected {}, found the negative number {}", want, d);
    }
    // 2^N as a double is exact; anything at or above it does not fit.
    const double upper = std::ldexp(1.0, std::numeric_limits<T>::digits);
    const double lower = std::is_signed_v<T> ? -upper : 0.0;
    if (d >= upper || d < lower) return fail("expected {}, found {}, which does not fit", want, d);
    return static_cast<T>(d);
  }
};

// Any JSON value, taken as it stands (null included).
template <>
struct ArgDecoder<ordered_json> {
  static Result<ordered_json> decode(const ordered_json& v, const DecodeScope&) { return v; }
};

template <typename T>
struct ArgDecoder<std::vector<T>> {
  static Result<std::vector<T>> decode(const ordered_json& v, const DecodeScope& scope) {
    if (!v.is_array()) return fail("expected a list, found {}", describe_json(v));
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto item = ArgDecoder<T>::decode(v[i], scope);
      if (!item) return fail("element {}: {}", i, item.error());
      out.push_back(std::move(item).value());
    }
    return out;
  }
};

// Null is "not given".
template <typename T>
struct ArgDecoder<std::optional<T>> {
  static Result<std::optional<T>> decode(const ordered_json& v, const DecodeScope& scope) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = ArgDecoder<T>::decode(v, scope);
    if (!inner) return Error{inner.error()};
    return std::optional<T>(std::move(inner).value());
  }
};

// Reads the fields of a record given as a JSON object (any key order, other
// keys ignored, no key twice) or as a list of its fields in order.
class RecordReader {
 public:
  // `fields` are the record's field names in declaration order.
  RecordReader(const ordered_json& value, const DecodeScope& scope, std::string_view record_name,
               std::vector<std::string_view> fields);

  // A required field; absent (or null where T is not optional) is an error.
  template <typename T>
  T field(std::string_view name) {
    if (!error_.empty()) return T{};
    const ordered_json* v = lookup(name);
    if (!v) {
      if constexpr (is_optional<T>::value) return T{};
      error_ = fmt::format("missing field `{}` of {}", name, record_name_);
      return T{};
    }
    auto decoded = ArgDecoder<T>::decode(*v, scope_);
    if (!decoded) {
      error_ = fmt::format("field `{}` of {}: {}", name, record_name_, decoded.error());
      return T{};
    }
    return std::move(decoded).value();
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  template <typename T>
  struct is_optional : std::false_type {};
  template <typename T>
  struct is_optional<std::optional<T>> : std::true_type {};

  const ordered_json* lookup(std::string_view name) const;

  const ordered_json& value_;
  const DecodeScope& scope_;
  std::string record_name_;
  std::vector<std::string_view> fields_;
  std::string error_;
};

// The invalid-arguments sentence of the shell.
std::string invalid_argument_error(std::string_view command, std::string_view key,
                                   std::string_view message);
// The parser's message for an absent required key.
std::string missing_key_message(std::string_view command, std::string_view key);

// Takes a command's named arguments in order. After the first failure every
// later take is skipped, so the error names the first failing parameter.
class ArgReader {
 public:
  ArgReader(const RequestBody& body, std::string_view command) : body_(body), command_(command) {}

  // A required argument: absent is an error; null is an error unless T
  // accepts null (a JSON value or an optional).
  template <typename T>
  T required(std::string_view key) {
    if (!error_.empty()) return T{};
    const ordered_json* v = lookup(key);
    if (!v) {
      if (error_.empty()) {
        error_ = invalid_argument_error(command_, key, missing_key_message(command_, key));
      }
      return T{};
    }
    return decode<T>(key, *v);
  }

  // An optional argument: absent and null are both "not given".
  template <typename T>
  std::optional<T> optional(std::string_view key) {
    if (!error_.empty()) return std::nullopt;
    const ordered_json* v = lookup(key);
    if (!v || v->is_null()) return std::nullopt;
    return decode<T>(key, *v);
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::string_view command() const { return command_; }
  const RequestBody& body() const { return body_; }

 private:
  template <typename T>
  T decode(std::string_view key, const ordered_json& v) {
    auto decoded = ArgDecoder<T>::decode(v, DecodeScope{body_});
    if (!decoded) {
      error_ = invalid_argument_error(command_, key, decoded.error());
      return T{};
    }
    return std::move(decoded).value();
  }

  // The argument's node, or null when absent. A body that is not a JSON
  // object sets the error itself.
  const ordered_json* lookup(std::string_view key);

  const RequestBody& body_;
  std::string command_;
  std::string error_;
};

}  // namespace zorvane::shell

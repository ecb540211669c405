/*
 * Reads JSON into a document that keeps each number as its source text, and prints such a document
 * back. Parser stores a number as a binary value marked with kNumberTextSubtype, and dump writes
 * the bytes of a value so marked unquoted, so 1.50 comes back as 1.50. A failure at any depth
 * passes up as an empty optional, never as a partial document.
 */
#include "kept_json.h"

#include <cstdint>
#include <vector>

namespace zorvane::desktop::ai_tools {
namespace {

using nlohmann::ordered_json;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A recursive descent over text whose shape (depth, keys, no comments) the
// caller has checked already; every rule of the grammar is still enforced.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<ordered_json> document() {
    auto value = parse_value();
    skip_blanks();
    // For "{} {}" the position stops at 3 of 5, so the second value refuses the text.
    if (!value || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void skip_blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  }
  // Blanks are skipped even when the character does not match.
  bool eat(char c) {
    skip_blanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Each nested bracket adds calls to the stack; the caller's depth check is what bounds them.
  std::optional<ordered_json> parse_value() {
    skip_blanks();
    if (pos_ >= text_.size()) return std::nullopt;
    switch (text_[pos_]) {
      case '{':
        return parse_object();
      case '[':
        return parse_array();
      case '"': {
        auto text = parse_string();
        if (!text) return std::nullopt;
        return ordered_json(std::move(*text));
      }
      case 't':
        if (literal("true")) return ordered_json(true);
        return std::nullopt;
      case 'f':
        if (literal("false")) return ordered_json(false);
        return std::nullopt;
      case 'n':
        if (literal("null")) return ordered_json(nullptr);
        return std::nullopt;
      default:
        // Any other character ends up here and fails unless it starts a number, a byte order mark
        // included.
        return parse_number();
    }
  }

  // The string's token is found here and decoded by the library, which
  // knows every escape and refuses raw control characters.
  std::optional<std::string> parse_string() {
    // A backslash steps over two characters, so an escaped quote does not end the token. After a
    // final backslash the position can pass the end, hence the >= below.
    const std::size_t start = pos_++;
    while (pos_ < text_.size() && text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
    if (pos_ >= text_.size()) return std::nullopt;
    ++pos_;
    try {
      return ordered_json::parse(text_.substr(start, pos_ - start)).get<std::string>();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  std::optional<ordered_json> parse_number() {
    const std::size_t start = pos_;
    auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
      return pos_ > from;
    };
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    // A leading zero stands alone: "01" yields 0 and leaves "1", which no caller accepts.
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return std::nullopt;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digits()) return std::nullopt;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) return std::nullopt;
    }
    std::string_view number = text_.substr(start, pos_ - start);
    return ordered_json::binary(std::vector<std::uint8_t>(number.begin(), number.end()), kNumberTextSubtype);
  }

  std::optional<ordered_json> parse_object() {
    ++pos_;
    ordered_json object = ordered_json::object();
    if (eat('}')) return object;
    do {
      skip_blanks();
      // A key is required after each comma, so {"a": 1,} is refused here.
      if (pos_ >= text_.size() || text_[pos_] != '"') return std::nullopt;
      auto key = parse_string();
      if (!key || !eat(':')) return std::nullopt;
      auto value = parse_value();
      if (!value) return std::nullopt;
      // A repeated key would overwrite the earlier value, which is why the keys are checked
      // beforehand.
      object[*key] = std::move(*value);
    } while (eat(','));
    if (!eat('}')) return std::nullopt;
    return object;
  }

  std::optional<ordered_json> parse_array() {
    ++pos_;
    ordered_json array = ordered_json::array();
    if (eat(']')) return array;
    do {
      // After a trailing comma this meets the "]" and fails, as that starts no value.
      auto value = parse_value();
      if (!value) return std::nullopt;
      array.push_back(std::move(*value));
    } while (eat(','));
    if (!eat(']')) return std::nullopt;
    return array;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

void quoted(std::string& out, const std::string& text) {
  // Invalid UTF-8 becomes the replacement character instead of an exception; other non-ASCII text
  // is left unescaped.
  out += ordered_json(text).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// The caller has already written the indent before the value; depth only places its members and
// closing bracket. At depth 1 members get four spaces and the bracket two.
void dump(std::string& out, const ordered_json& value, std::size_t depth) {
  const std::string indent((depth + 1) * 2, ' ');
  const std::string closing(depth * 2, ' ');
  if (value.is_object()) {
    if (value.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ",\n";
      first = false;
      out += indent;
      quoted(out, key);
      out += ": ";
      dump(out, member, depth + 1);
    }
    out += "\n" + closing + "}";
  } else if (value.is_array()) {
    if (value.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ",\n";
      first = false;
      out += indent;
      dump(out, element, depth + 1);
    }
    out += "\n" + closing + "]";
  } else if (value.is_binary() && value.get_binary().has_subtype() &&
             value.get_binary().subtype() == kNumberTextSubtype) {
    const auto& bytes = value.get_binary();
    out.append(bytes.begin(), bytes.end());
  } else if (value.is_string()) {
    quoted(out, value.get_ref<const std::string&>());
  } else {
    // Takes true, false, null and ordinary numbers set in code rather than parsed.
    out += value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  }
}

}  // namespace

std::optional<ordered_json> parse_keeping_numbers(std::string_view text) { return Parser(text).document(); }

// The text ends without a line end.
std::string dump_keeping_numbers(const ordered_json& value) {
  std::string out;
  dump(out, value, 0);
  return out;
}

}  // namespace zorvane::desktop::ai_tools

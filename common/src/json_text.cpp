#include "zorvane/common/json_text.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorvane {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kIndent = 4;
// Below this many keys a plain scan finds a repeated one sooner than a table.
constexpr std::size_t kKeyTableFrom = 16;
// Integers of at most this many digits fit the parser's 64-bit integers and
// are written back digit for digit.
constexpr std::size_t kVerbatimDigits = 18;
// The stored form of a compact text is about two and a half times as long
// (line ends and indentation): room enough that the output is not copied
// over while it grows.
constexpr std::size_t kPrettyGrowth = 3;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The keys of one open object, to find one given twice. The texts it holds
// are kept from one object to the next, so that a document of many small
// objects allocates for its keys once.
class KeySet {
 public:
  void clear() {
    used_ = 0;
    // An empty map's clear() still wipes all its buckets, as many as the
    // largest object before left it.
    if (!table_.empty()) table_.clear();
  }
  // False when `key` is there already.
  bool insert(std::string_view key) {
    if (used_ < kKeyTableFrom) {
      for (std::size_t i = 0; i < used_; ++i) {
        if (list_[i] == key) return false;
      }
      if (list_.size() == used_) list_.emplace_back();
      list_[used_++].assign(key);
      return true;
    }
    if (table_.empty()) table_.insert(list_.begin(), list_.begin() + static_cast<std::ptrdiff_t>(used_));
    return table_.emplace(key).second;
  }

 private:
  std::vector<std::string> list_;
  std::size_t used_ = 0;
  std::unordered_set<std::string> table_;
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void skip_blanks() {
    while (at_ < text_.size() && is_blank(text_[at_])) ++at_;
  }
  bool at_end() const { return at_ == text_.size(); }
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  // A string at the cursor: its written form (quoted, escaped as the
  // library writes it) onto `written`, and its characters onto `decoded`,
  // either may be null.
  bool string(std::string* written, std::string* decoded) {
    const std::size_t open = at_;
    if (!take('"')) return false;
    plain_run();
    // Most strings hold nothing to escape or check: written as they stand.
    if (at_ < text_.size() && text_[at_] == '"') {
      ++at_;
      if (written) written->append(text_.substr(open, at_ - open));
      if (decoded) decoded->append(text_.substr(open + 1, at_ - open - 2));
      return true;
    }
    // The plain run read so far goes as it stands; the rest piece by piece.
    if (written) written->push_back('"');
    append(written, decoded, text_.substr(open + 1, at_ - open - 1));
    for (;;) {
      const std::size_t from = at_;
      plain_run();
      append(written, decoded, text_.substr(from, at_ - from));
      if (at_ == text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        if (written) written->push_back('"');
        return true;
      }
      if (c < 0x20) return false;  // must be escaped
      if (c >= 0x80) {
        const std::size_t length = utf8_sequence(at_);
        if (length == 0) return false;
        append(written, decoded, text_.substr(at_, length));
        at_ += length;
        continue;
      }
      ++at_;  // the backslash
      std::uint32_t code = 0;
      if (!escape(code)) return false;
      put_code_point(written, decoded, code);
    }
  }

  // A number at the cursor, as the library writes the value it reads.
  bool number(std::string& out) {
    const std::size_t from = at_;
    take('-');
    if (take('0')) {
      // no more integer digits after a leading zero
    } else if (digits() == 0) {
      return false;
    }
    bool whole = true;
    if (take('.')) {
      whole = false;
      if (digits() == 0) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      whole = false;
      if (!take('+')) take('-');
      if (digits() == 0) return false;
    }
    const std::string_view token = text_.substr(from, at_ - from);
    const std::size_t sign = token.front() == '-' ? 1 : 0;
    if (whole && token.size() - sign <= kVerbatimDigits && token != "-0") {
      out += token;
      return true;
    }
    // Fractions, exponents, "-0" and long integers come out as the library
    // rounds and writes them.
    try {
      out += nlohmann::ordered_json::parse(token).dump();
    } catch (const nlohmann::json::exception&) {
      return false;
    }
    return true;
  }

  bool literal(std::string& out) {
    for (std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        out += word;
        return true;
      }
    }
    return false;
  }

 private:
  // Moves past the characters that stand in a string as they are.
  void plain_run() {
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++at_;
    }
  }

  static void append(std::string* written, std::string* decoded, std::string_view bytes) {
    if (written) written->append(bytes);
    if (decoded) decoded->append(bytes);
  }

  std::size_t digits() {
    const std::size_t from = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ - from;
  }

  // The length of the well-formed UTF-8 sequence at `at`, 0 when it is not
  // one (overlong forms, surrogates and code points past U+10FFFF are not).
  std::size_t utf8_sequence(std::size_t at) const {
    auto byte = [&](std::size_t i) -> unsigned {
      return at + i < text_.size() ? static_cast<unsigned char>(text_[at + i]) : 0u;
    };
    auto tail = [&](std::size_t i) { return byte(i) >= 0x80 && byte(i) <= 0xBF; };
    const unsigned lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
      const unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
      return byte(1) >= low && byte(1) <= high && tail(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
      const unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
      return byte(1) >= low && byte(1) <= high && tail(2) && tail(3) ? 4 : 0;
    }
    return 0;
  }

  bool hex4(std::uint32_t& out) {
    if (text_.size() - at_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // The character an escape after its backslash stands for; a surrogate
  // only as the first half of a pair.
  bool escape(std::uint32_t& code) {
    if (at_ == text_.size()) return false;
    switch (text_[at_++]) {
      case '"': code = '"'; return true;
      case '\\': code = '\\'; return true;
      case '/': code = '/'; return true;
      case 'b': code = '\b'; return true;
      case 'f': code = '\f'; return true;
      case 'n': code = '\n'; return true;
      case 'r': code = '\r'; return true;
      case 't': code = '\t'; return true;
      case 'u': break;
      default: return false;
    }
    if (!hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code < 0xD800 || code > 0xDBFF) return true;
    std::uint32_t low = 0;
    if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    return true;
  }

  static void put_code_point(std::string* written, std::string* decoded, std::uint32_t code) {
    char utf8[4];
    std::size_t length = 0;
    if (code < 0x80) {
      utf8[length++] = static_cast<char>(code);
    } else if (code < 0x800) {
      utf8[length++] = static_cast<char>(0xC0 | (code >> 6));
      utf8[length++] = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      utf8[length++] = static_cast<char>(0xE0 | (code >> 12));
      utf8[length++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      utf8[length++] = static_cast<char>(0x80 | (code & 0x3F));
    } else {
      utf8[length++] = static_cast<char>(0xF0 | (code >> 18));
      utf8[length++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      utf8[length++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      utf8[length++] = static_cast<char>(0x80 | (code & 0x3F));
    }
    if (decoded) decoded->append(utf8, length);
    if (!written) return;
    // The library's escapes: the short ones where there are, \u00xx for the
    // other control characters, every other character as itself.
    switch (code) {
      case '"': *written += "\\\""; return;
      case '\\': *written += "\\\\"; return;
      case '\b': *written += "\\b"; return;
      case '\f': *written += "\\f"; return;
      case '\n': *written += "\\n"; return;
      case '\r': *written += "\\r"; return;
      case '\t': *written += "\\t"; return;
      default: break;
    }
    if (code < 0x20) {
      constexpr char kHex[] = "0123456789abcdef";
      *written += "\\u00";
      written->push_back(kHex[code >> 4]);
      written->push_back(kHex[code & 0xF]);
      return;
    }
    written->append(utf8, length);
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// Writes the pretty form of the value at the scanner's cursor, its opening
// line indented `level` steps, without recursion.
class PrettyWriter {
 public:
  PrettyWriter(Scanner& in, std::size_t depth_limit) : in_(in), depth_limit_(depth_limit) {}

  bool value(std::string& out) {
    std::size_t open = 0;  // containers open, innermost last in frames_
    for (;;) {
      in_.skip_blanks();
      const char c = in_.peek();
      if (c == '{' || c == '[') {
        // An empty one is a level as well.
        if (open == depth_limit_) return false;
        in_.take(c);
        const char close = c == '{' ? '}' : ']';
        in_.skip_blanks();
        if (in_.take(close)) {
          out += c;
          out += close;
        } else {
          if (frames_.size() == open) frames_.emplace_back();
          Frame& frame = frames_[open++];
          frame.object = c == '{';
          frame.keys.clear();
          out += c;
          out += kLineEnd;
          indent(out, open);
          if (frame.object && !key(out, frame)) return false;
          continue;
        }
      } else if (c == '"') {
        if (!in_.string(&out, nullptr)) return false;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        if (!in_.number(out)) return false;
      } else if (!in_.literal(out)) {
        return false;
      }
      // After a value: the next member or element, or the ends of as many
      // containers as close here.
      for (;;) {
        if (open == 0) return true;
        Frame& frame = frames_[open - 1];
        in_.skip_blanks();
        if (in_.take(',')) {
          out += ',';
          out += kLineEnd;
          indent(out, open);
          if (frame.object && !key(out, frame)) return false;
          break;
        }
        if (!in_.take(frame.object ? '}' : ']')) return false;
        out += kLineEnd;
        indent(out, --open);
        out += frame.object ? '}' : ']';
      }
    }
  }

 private:
  struct Frame {
    bool object = false;
    KeySet keys;
  };

  static void indent(std::string& out, std::size_t level) { out.append(level * kIndent, ' '); }

  // `"key": ` of the next member.
  bool key(std::string& out, Frame& frame) {
    in_.skip_blanks();
    const std::size_t start = out.size();
    if (!in_.string(&out, nullptr) || !frame.keys.insert(std::string_view(out).substr(start))) return false;
    in_.skip_blanks();
    if (!in_.take(':')) return false;
    out.append(": ");
    return true;
  }

  Scanner& in_;
  std::size_t depth_limit_;
  std::vector<Frame> frames_;
};

}  // namespace

std::optional<std::string> encode_json_text(std::string_view text, std::size_t depth_limit) {
  Scanner in(text);
  PrettyWriter writer(in, depth_limit);
  std::string out;
  out.reserve(text.size() * kPrettyGrowth);
  if (!writer.value(out)) return std::nullopt;
  in.skip_blanks();
  if (!in.at_end()) return std::nullopt;
  return out;
}

std::optional<JsonWriteArguments> json_write_arguments(std::string_view text,
                                                       std::size_t depth_limit) {
  if (depth_limit == 0) return std::nullopt;
  Scanner in(text);
  PrettyWriter writer(in, depth_limit - 1);
  std::optional<std::string> path, document;
  std::string passed_over;
  KeySet keys;
  std::string key;
  in.skip_blanks();
  if (!in.take('{')) return std::nullopt;
  in.skip_blanks();
  if (in.take('}')) return std::nullopt;  // neither argument
  for (;;) {
    in.skip_blanks();
    key.clear();
    if (!in.string(&key, nullptr) || !keys.insert(key)) return std::nullopt;
    in.skip_blanks();
    if (!in.take(':')) return std::nullopt;
    in.skip_blanks();
    if (key == "\"path\"") {
      path.emplace();
      if (!in.string(nullptr, &*path)) return std::nullopt;
    } else if (key == "\"json\"") {
      document.emplace();
      document->reserve(text.size() * kPrettyGrowth);
      if (!writer.value(*document)) return std::nullopt;
    } else {
      passed_over.clear();
      if (!writer.value(passed_over)) return std::nullopt;
    }
    in.skip_blanks();
    if (in.take('}')) break;
    if (!in.take(',')) return std::nullopt;
  }
  in.skip_blanks();
  if (!in.at_end() || !path || !document) return std::nullopt;
  return JsonWriteArguments{std::move(*path), std::move(*document)};
}

}  // namespace zorvane

#include "zorvane/common/json_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorvane/common/beneath.h"

namespace zorvane {
namespace {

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
// A line end and the indentation of this many levels are copied in one
// piece; deeper lines take their spaces in several.
constexpr std::size_t kLineLevels = 32;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "\r\n" and the spaces of kLineLevels levels.
constexpr auto kLine = [] {
  std::array<char, 2 + kLineLevels * kIndent> line{};
  line[0] = '\r';
  line[1] = '\n';
  for (std::size_t i = 2; i < line.size(); ++i) line[i] = ' ';
  return line;
}();

// Thrown by a Sink whose output would outgrow what a read takes; the text
// is then declined. Its indentation can make the stored form a thousand
// times the text, so this is met before the memory for it is taken.
struct TooLarge {};

// The output being written: room is made ahead and filled through a pointer,
// so that a token of a few bytes costs a copy, not a call that checks and
// grows the string.
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out) { out_.clear(); }
  void expect(std::size_t size) {
    if (out_.size() < size) out_.resize(std::min(size, kRoomLimit));
  }
  // Room for the next `size` bytes, counted as written.
  [[gnu::always_inline]] char* room(std::size_t size) {
    char* at = ahead(size);
    used_ += size;
    return at;
  }
  [[gnu::always_inline]] void put(std::string_view bytes) {
    if (!bytes.empty()) std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
  }
  [[gnu::always_inline]] void put(char c) { *room(1) = c; }
  // `size` bytes from `from`. Where kShort bytes can be read there, a short
  // run is copied as kShort bytes in a few moves instead of a call.
  [[gnu::always_inline]] void put(const char* from, std::size_t size, const char* readable_end) {
    if (size <= kShort && static_cast<std::size_t>(readable_end - from) >= kShort) {
      std::memcpy(ahead(kShort), from, kShort);
      used_ += size;
      return;
    }
    put(std::string_view(from, size));
  }
  // A line end and the indentation of `level` levels. The whole of kLine
  // is copied, a fixed size the compiler copies in a few moves, and the
  // part past the line counts as not written.
  [[gnu::always_inline]] void line(std::size_t level) {
    if (level <= kLineLevels) {
      std::memcpy(ahead(kLine.size()), kLine.data(), kLine.size());
      used_ += 2 + level * kIndent;
      return;
    }
    put(std::string_view(kLine.data(), 2));
    std::memset(room(level * kIndent), ' ', level * kIndent);
  }
  std::size_t size() const { return used_; }
  std::string_view written(std::size_t from) const {
    return std::string_view(out_.data() + from, used_ - from);
  }
  void restart() { used_ = 0; }
  // The bytes written, as the string given.
  void finish() {
    if (used_ > kDataFileSizeCap) throw TooLarge{};
    out_.resize(used_);
  }

 private:
  static constexpr std::size_t kShort = 32;
  // Room is made at most this far past the cap: a line end's fixed copy
  // reaches that far ahead of what it counts.
  static constexpr std::size_t kRoomLimit = kDataFileSizeCap + 2 + kLineLevels * kIndent;

  // Room for `size` bytes at the end, not yet counted.
  [[gnu::always_inline]] char* ahead(std::size_t size) {
    if (out_.size() - used_ < size) grow(size);
    return out_.data() + used_;
  }
  [[gnu::noinline, gnu::cold]] void grow(std::size_t size) {
    const std::size_t need = used_ + size;
    if (need > kRoomLimit) throw TooLarge{};
    out_.resize(std::min(std::max(out_.size() * 2, need), kRoomLimit));
  }

  std::string& out_;
  std::size_t used_ = 0;
};

// The keys of one open object, to find one given twice. A key is held as
// where its written form lies in the output: one written form is one
// character sequence, however its text spelled it.
class KeySet {
 public:
  void clear() {
    used_ = 0;
    // An empty map's clear() still wipes all its buckets, as many as the
    // largest object before left it.
    if (!table_.empty()) table_.clear();
  }
  // False when the key written last into `out`, from `from` on, is there
  // already.
  bool insert(const Sink& out, std::size_t from) {
    const std::string_view key = out.written(from);
    if (used_ < kKeyTableFrom) {
      const std::uint64_t print = fingerprint(key);
      for (std::size_t i = 0; i < used_; ++i) {
        if (prints_[i] == print && out.written(froms_[i]).substr(0, sizes_[i]) == key) return false;
      }
      prints_[used_] = print;
      froms_[used_] = from;
      sizes_[used_++] = key.size();
      return true;
    }
    if (table_.empty()) {
      for (std::size_t i = 0; i < used_; ++i) table_.emplace(out.written(froms_[i]).substr(0, sizes_[i]));
    }
    return table_.emplace(key).second;
  }

 private:
  // Its length and first and last bytes folded together: keys that differ
  // there (nearly all keys that differ) are told apart without comparing
  // their texts.
  static std::uint64_t fingerprint(std::string_view key) {
    const char* bytes = key.data();
    std::uint64_t head = 0, tail = 0;
    if (key.size() >= 8) {
      std::memcpy(&head, bytes, 8);
      std::memcpy(&tail, bytes + key.size() - 8, 8);
    } else if (key.size() >= 4) {
      std::uint32_t head4, tail4;
      std::memcpy(&head4, bytes, 4);
      std::memcpy(&tail4, bytes + key.size() - 4, 4);
      head = head4;
      tail = tail4;
    } else {
      for (std::size_t i = 0; i < key.size(); ++i) {
        head |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
      }
    }
    return head ^ std::rotl(tail, 29) ^ (key.size() * 0x9E3779B97F4A7C15);
  }

  std::array<std::uint64_t, kKeyTableFrom> prints_;
  std::array<std::size_t, kKeyTableFrom> froms_;
  std::array<std::size_t, kKeyTableFrom> sizes_;
  std::size_t used_ = 0;
  std::unordered_set<std::string> table_;
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  void skip_blanks() {
    while (at_ != end_ && is_blank(*at_)) ++at_;
  }
  bool at_end() const { return at_ == end_; }
  bool take(char c) {
    if (at_ != end_ && *at_ == c) {
      ++at_;
      return true;
    }
    return false;
  }
  char peek() const { return at_ != end_ ? *at_ : '\0'; }

  // A string at the cursor: its written form (quoted, escaped as the
  // library writes it) onto `written`, and its characters onto `decoded`,
  // either may be null.
  bool string(Sink* written, std::string* decoded) {
    const char* const open = at_;
    if (!take('"')) return false;
    plain_run();
    // Most strings hold nothing to escape or check: written as they stand.
    if (at_ != end_ && *at_ == '"') {
      ++at_;
      const auto size = static_cast<std::size_t>(at_ - open);
      if (written) written->put(open, size, end_);
      if (decoded) decoded->append(open + 1, size - 2);
      return true;
    }
    // The plain run read so far goes as it stands; the rest piece by piece.
    if (written) written->put('"');
    append(written, decoded, open + 1);
    for (;;) {
      const char* const from = at_;
      plain_run();
      append(written, decoded, from);
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        ++at_;
        if (written) written->put('"');
        return true;
      }
      if (c < 0x20) return false;  // must be escaped
      if (c >= 0x80) {
        const std::size_t length = utf8_sequence();
        if (length == 0) return false;
        at_ += length;
        append(written, decoded, at_ - length);
        continue;
      }
      ++at_;  // the backslash
      std::uint32_t code = 0;
      if (!escape(code)) return false;
      put_code_point(written, decoded, code);
    }
  }

  // A number at the cursor, as the library writes the value it reads.
  bool number(Sink& out) {
    const char* const from = at_;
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
    const std::string_view token(from, static_cast<std::size_t>(at_ - from));
    const std::size_t sign = token.front() == '-' ? 1 : 0;
    if (whole && token.size() - sign <= kVerbatimDigits && token != "-0") {
      out.put(token);
      return true;
    }
    // Fractions, exponents, "-0" and long integers come out as the library
    // rounds and writes them.
    try {
      out.put(nlohmann::ordered_json::parse(token).dump());
    } catch (const nlohmann::json::exception&) {
      return false;
    }
    return true;
  }

  bool literal(Sink& out) {
    std::string_view word;
    switch (peek()) {
      case 't': word = "true"; break;
      case 'f': word = "false"; break;
      case 'n': word = "null"; break;
      default: return false;
    }
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::memcmp(at_, word.data(), word.size()) != 0) {
      return false;
    }
    at_ += word.size();
    out.put(word);
    return true;
  }

 private:
  // Moves past the characters that stand in a string as they are, eight at
  // a time: each byte of a group is tested on its own (no carry runs from
  // one to the next), so the first that stops the run is the lowest flagged.
  void plain_run() {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = kOnes * 0x80;
    constexpr std::uint64_t kLows = kOnes * 0x7F;
    const char* at = at_;
    const char* const end = end_;
    if constexpr (std::endian::native == std::endian::little) {
      while (end - at >= 8) {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        // The low seven bits of each byte; a sum of two such never carries
        // out of its byte.
        const std::uint64_t low = word & kLows;
        const std::uint64_t control = ~(low + kOnes * (0x80 - 0x20));
        const std::uint64_t quote = ~((low ^ (kOnes * '"')) + kLows);
        const std::uint64_t backslash = ~((low ^ (kOnes * '\\')) + kLows);
        const std::uint64_t stop = (word | control | quote | backslash) & kHighs;
        if (stop != 0) {
          at_ = at + std::countr_zero(stop) / 8;
          return;
        }
        at += 8;
      }
    }
    while (at != end) {
      const auto c = static_cast<unsigned char>(*at);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++at;
    }
    at_ = at;
  }

  // The bytes from `from` to the cursor.
  void append(Sink* written, std::string* decoded, const char* from) const {
    const std::string_view bytes(from, static_cast<std::size_t>(at_ - from));
    if (written) written->put(bytes);
    if (decoded) decoded->append(bytes);
  }

  std::size_t digits() {
    const char* const from = at_;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    return static_cast<std::size_t>(at_ - from);
  }

  // The length of the well-formed UTF-8 sequence at the cursor, 0 when it
  // is not one (overlong forms, surrogates and code points past U+10FFFF are
  // not).
  std::size_t utf8_sequence() const {
    auto byte = [&](std::size_t i) -> unsigned {
      return i < static_cast<std::size_t>(end_ - at_) ? static_cast<unsigned char>(at_[i]) : 0u;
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
    if (end_ - at_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *at_++;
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
    if (at_ == end_) return false;
    switch (*at_++) {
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

  static void put_code_point(Sink* written, std::string* decoded, std::uint32_t code) {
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
      case '"': written->put("\\\""); return;
      case '\\': written->put("\\\\"); return;
      case '\b': written->put("\\b"); return;
      case '\f': written->put("\\f"); return;
      case '\n': written->put("\\n"); return;
      case '\r': written->put("\\r"); return;
      case '\t': written->put("\\t"); return;
      default: break;
    }
    if (code < 0x20) {
      constexpr char kHex[] = "0123456789abcdef";
      const char escaped[] = {'\\', 'u', '0', '0', kHex[code >> 4], kHex[code & 0xF]};
      written->put(std::string_view(escaped, sizeof escaped));
      return;
    }
    written->put(std::string_view(utf8, length));
  }

  const char* at_;
  const char* end_;
};

// Writes the pretty form of the value at the scanner's cursor, its opening
// line indented `level` steps, without recursion.
class PrettyWriter {
 public:
  PrettyWriter(Scanner& in, std::size_t depth_limit) : in_(in), depth_limit_(depth_limit) {}

  bool value(Sink& out) {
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
          const char empty[] = {c, close};
          out.put(std::string_view(empty, sizeof empty));
        } else {
          if (frames_.size() == open) frames_.emplace_back();
          Frame& frame = frames_[open++];
          frame.object = c == '{';
          frame.keys.clear();
          out.put(c);
          out.line(open);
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
          out.put(',');
          out.line(open);
          if (frame.object && !key(out, frame)) return false;
          break;
        }
        if (!in_.take(frame.object ? '}' : ']')) return false;
        out.line(--open);
        out.put(frame.object ? '}' : ']');
      }
    }
  }

 private:
  struct Frame {
    bool object = false;
    KeySet keys;
  };

  // `"key": ` of the next member.
  bool key(Sink& out, Frame& frame) {
    in_.skip_blanks();
    const std::size_t start = out.size();
    if (!in_.string(&out, nullptr) || !frame.keys.insert(out, start)) return false;
    in_.skip_blanks();
    if (!in_.take(':')) return false;
    out.put(": ");
    return true;
  }

  Scanner& in_;
  std::size_t depth_limit_;
  std::vector<Frame> frames_;
};

}  // namespace

std::optional<std::string> encode_json_text(std::string_view text, std::size_t depth_limit) try {
  Scanner in(text);
  PrettyWriter writer(in, depth_limit);
  std::string document;
  Sink out(document);
  out.expect(text.size() * kPrettyGrowth);
  if (!writer.value(out)) return std::nullopt;
  in.skip_blanks();
  if (!in.at_end()) return std::nullopt;
  out.finish();
  return document;
} catch (const TooLarge&) {
  return std::nullopt;
}

std::optional<JsonWriteArguments> json_write_arguments(std::string_view text,
                                                       std::size_t depth_limit) try {
  if (depth_limit == 0) return std::nullopt;
  Scanner in(text);
  PrettyWriter writer(in, depth_limit - 1);
  std::optional<std::string> path, document;
  std::string passed_over_text, names_text;
  Sink passed_over(passed_over_text), names(names_text);
  KeySet keys;
  in.skip_blanks();
  if (!in.take('{')) return std::nullopt;
  in.skip_blanks();
  if (in.take('}')) return std::nullopt;  // neither argument
  for (;;) {
    in.skip_blanks();
    const std::size_t start = names.size();
    if (!in.string(&names, nullptr) || !keys.insert(names, start)) return std::nullopt;
    const std::string_view key = names.written(start);
    in.skip_blanks();
    if (!in.take(':')) return std::nullopt;
    in.skip_blanks();
    if (key == "\"path\"") {
      path.emplace();
      if (!in.string(nullptr, &*path)) return std::nullopt;
    } else if (key == "\"json\"") {
      document.emplace();
      Sink out(*document);
      out.expect(text.size() * kPrettyGrowth);
      if (!writer.value(out)) return std::nullopt;
      out.finish();
    } else {
      passed_over.restart();
      if (!writer.value(passed_over)) return std::nullopt;
    }
    in.skip_blanks();
    if (in.take('}')) break;
    if (!in.take(',')) return std::nullopt;
  }
  in.skip_blanks();
  if (!in.at_end() || !path || !document) return std::nullopt;
  return JsonWriteArguments{std::move(*path), std::move(*document)};
} catch (const TooLarge&) {
  return std::nullopt;
}

}  // namespace zorvane

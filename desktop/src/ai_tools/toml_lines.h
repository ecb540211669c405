#pragma once
// The line rules by which the program finds its own TOML table: a header is a
// line whose first non-blank character is "[", and its name is what is left
// between the brackets once blanks and every bracket are cut. A line inside
// a multi-line string or a multi-line array is part of a value, whatever it
// looks like: a user's notes may well hold a line "[mcp_servers.quib]".
#include <cstddef>
#include <string_view>

namespace zorvane::desktop::ai_tools::toml_lines {

inline constexpr std::string_view kBlanks = " \t\r\n\f\v";

inline std::string_view trim(std::string_view text) {
  auto start = text.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

inline bool is_header(std::string_view line) {
  auto first = line.find_first_not_of(kBlanks);
  return first != std::string_view::npos && line[first] == '[';
}

inline std::string_view header_name(std::string_view line) {
  std::string_view name = trim(line);
  while (!name.empty() && name.front() == '[') name.remove_prefix(1);
  while (!name.empty() && name.back() == ']') name.remove_suffix(1);
  return trim(name);
}

inline bool names_entry(std::string_view name) { return name == "mcp_servers.quib"; }

// The table itself or one of its sub-tables (its environment, say).
inline bool names_entry_or_sub_table(std::string_view name) {
  return names_entry(name) || name.starts_with("mcp_servers.quib.");
}

// Walks the text in pieces that end after each "\n" (the last may lack it),
// telling which are headers. It follows strings, comments and brackets far
// enough to know where a value that spans lines ends.
class PieceScanner {
 public:
  explicit PieceScanner(std::string_view text) : text_(text) {}

  // The next piece, false at the end; `header` says whether it is one.
  bool next(std::string_view& piece, bool& header) {
    if (pos_ >= text_.size()) return false;
    auto end = text_.find('\n', pos_);
    std::size_t stop = end == std::string_view::npos ? text_.size() : end + 1;
    piece = text_.substr(pos_, stop - pos_);
    pos_ = stop;
    header = open_ == Open::Nothing && depth_ == 0 && is_header(piece);
    if (!header) scan(piece);
    return true;
  }

 private:
  enum class Open { Nothing, Basic, Literal };

  // The closing quotes of a multi-line string, with up to two more quotes
  // that still belong to its content.
  static std::size_t closing(std::string_view piece, std::size_t at, char quote) {
    std::size_t end = at + 3;
    while (end < piece.size() && end < at + 5 && piece[end] == quote) ++end;
    return end;
  }

  void scan(std::string_view piece) {
    std::size_t i = 0;
    while (i < piece.size()) {
      const char c = piece[i];
      if (open_ == Open::Basic) {
        if (c == '\\') {
          i += 2;
        } else if (piece.substr(i, 3) == R"(""")") {
          i = closing(piece, i, '"');
          open_ = Open::Nothing;
        } else {
          ++i;
        }
      } else if (open_ == Open::Literal) {
        if (piece.substr(i, 3) == "'''") {
          i = closing(piece, i, '\'');
          open_ = Open::Nothing;
        } else {
          ++i;
        }
      } else if (c == '#') {
        return;  // a comment, to the line's end
      } else if (c == '"' || c == '\'') {
        if (piece.substr(i, 3) == (c == '"' ? std::string_view(R"(""")") : std::string_view("'''"))) {
          open_ = c == '"' ? Open::Basic : Open::Literal;
          i += 3;
        } else {
          i = single_line_string_end(piece, i);
        }
      } else {
        if (c == '[' || c == '{') ++depth_;
        if ((c == ']' || c == '}') && depth_ > 0) --depth_;
        ++i;
      }
    }
  }

  static std::size_t single_line_string_end(std::string_view piece, std::size_t at) {
    const char quote = piece[at];
    std::size_t i = at + 1;
    while (i < piece.size() && piece[i] != quote && piece[i] != '\n') {
      i += (quote == '"' && piece[i] == '\\') ? 2 : 1;
    }
    return i + 1;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  Open open_ = Open::Nothing;
  std::size_t depth_ = 0;
};

}  // namespace zorvane::desktop::ai_tools::toml_lines

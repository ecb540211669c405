/*
 * Checks a JSON text without building a document from it: the parser reports each token to a
 * handler, which keeps a stack with one entry per open container. Opening a container tests the
 * depth, and a key is looked up in the entry on top. A callback that returns false ends the parse,
 * and the message it left becomes the returned error.
 */
#include "zorvane/common/json_shape.h"

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorvane {

// Cuts the bracketed tag the library puts before its messages: "[json.exception.parse_error.101]
// parse error" becomes "parse error". Text without such a tag is returned whole.
std::string json_library_message(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

namespace {

// The parser walks the text and this answers false, which stops it, at the
// first thing that refuses the text. Only the keys of the objects still open
// are kept.
class ShapeCheck final : public nlohmann::json_sax<nlohmann::json> {
 public:
  ShapeCheck(std::size_t max_depth, DuplicateKeys keys) : max_depth_(max_depth), keys_(keys) {}

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }

  bool key(string_t& key) override {
    // The parser reports a key only inside an open object, so the stack has an entry here.
    Level& level = levels_.back();
    if (!level.check_keys || level.keys.insert(key).second) return true;
    error_ = fmt::format("the key {} is given twice", key);
    return false;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = json_library_message(e.what());
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Level {
    bool check_keys = false;
    std::set<std::string> keys;
  };

  bool open(bool object) {
    // Tested before the push: with a limit of 2, "[[1]]" passes and the third bracket of "[[[1]]]"
    // is refused. A limit of 0 admits scalars only.
    if (levels_.size() >= max_depth_) {
      error_ = fmt::format("nesting deeper than {}", max_depth_);
      return false;
    }
    // The stack is read before this container joins it, so TopLevel covers an outermost object but
    // not the object in "[{}]".
    const bool check = object && (keys_ == DuplicateKeys::Anywhere ||
                                  (keys_ == DuplicateKeys::TopLevel && levels_.empty()));
    levels_.push_back(Level{check, {}});
    return true;
  }

  bool close() {
    levels_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  DuplicateKeys keys_;
  std::vector<Level> levels_;
  std::string error_;
};

}  // namespace

Status check_json_shape(std::string_view text, std::size_t max_depth, DuplicateKeys keys) {
  ShapeCheck check(max_depth, keys);
  bool ok = false;
  try {
    // The last two arguments make text after the value an error and refuse comments.
    ok = nlohmann::json::sax_parse(text, &check, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return fail("{}", e.what());
  }
  if (ok) return {};
  return Error{check.error().empty() ? std::string("not valid JSON") : check.error()};
}

}  // namespace zorvane

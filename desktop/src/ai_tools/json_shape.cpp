/*
 * Judges a JSON text in one pass of the library's event parser: brackets push and pop levels, keys
 * are compared with those seen in their own object, and a callback that answers false ends the
 * walk as a refusal.
 */
#include "json_shape.h"

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorvane::desktop::ai_tools {
namespace {

// The parser walks the text without building anything; only the keys of the
// objects still open are kept, to find a repeated one.
class ShapeCheck final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ShapeCheck(DuplicateKeys scope) : scope_(scope) {}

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
    Level& level = levels_.back();
    // Nested objects under TopLevel store no keys at all.
    if (!level.check_keys) return true;
    return level.keys.insert(key).second;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Level {
    bool check_keys = false;
    std::set<std::string> keys;
  };

  bool open(bool object) {
    // With 512 levels open, the next bracket is refused.
    if (levels_.size() >= kMaxJsonDepth) return false;
    // This must run before the push: an empty stack is what marks the outermost value.
    const bool check = object && (scope_ == DuplicateKeys::Anywhere || levels_.empty());
    levels_.push_back(Level{check, {}});
    return true;
  }

  bool close() {
    levels_.pop_back();
    return true;
  }

  DuplicateKeys scope_;
  std::vector<Level> levels_;
};

}  // namespace

bool json_shape_ok(std::string_view text, DuplicateKeys scope) {
  ShapeCheck check(scope);
  try {
    // By default the library demands the end of input after one value and rejects comments, so "{}
    // {}" fails here.
    return nlohmann::json::sax_parse(text.begin(), text.end(), &check);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace zorvane::desktop::ai_tools

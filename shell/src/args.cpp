#include "zorvane/shell/args.h"

#include <optional>
#include <unordered_map>
#include <vector>

namespace zorvane::shell {

std::string too_deep_message(std::string_view what) {
  return fmt::format("the arguments of {} nest deeper than {} levels", what, kMaxJsonDepth);
}

namespace detail {

// Builds the document from the parser's events with a stack of its own, so
// nothing here recurses on the text's depth, and refuses a level past the
// limit at once. An object's members are gathered in a plain list and its
// keys found through a table, so a text with many keys or levels costs time
// in proportion to its size; the object is made once it is closed, so its
// storage never moves after that and its address can name it.
class TreeBuilder final : public nlohmann::json_sax<ordered_json> {
 public:
  using string_t = ordered_json::string_t;

  ordered_json root;
  std::string error;
  bool too_deep = false;
  // Objects that held a key twice, by their storage, with the first such key.
  std::unordered_map<const void*, std::string> duplicates;
  // Values that a repeated key replaced: kept until the body goes, so that
  // no noted object's storage is freed and handed to a later object.
  std::vector<ordered_json> replaced;

  bool null() override { return place(ordered_json(nullptr)); }
  bool boolean(bool v) override { return place(ordered_json(v)); }
  bool number_integer(number_integer_t v) override { return place(ordered_json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return place(ordered_json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return place(ordered_json(v)); }
  bool string(string_t& v) override { return place(ordered_json(std::move(v))); }
  bool binary(binary_t&) override { return false; }  // JSON text holds none

  bool start_object(std::size_t) override { return open_node(true); }
  bool start_array(std::size_t) override { return open_node(false); }

  bool key(string_t& k) override {
    Open& top = open_.back();
    if (open_.size() == 1) current_argument_ = k;
    std::optional<std::size_t> found;
    if (top.members.size() < kIndexFrom) {
      for (std::size_t i = 0; i < top.members.size(); ++i) {
        if (top.members[i].first == k) {
          found = i;
          break;
        }
      }
    } else {
      if (top.index.empty()) {
        for (std::size_t i = 0; i < top.members.size(); ++i) top.index.emplace(top.members[i].first, i);
      }
      if (auto it = top.index.find(k); it != top.index.end()) found = it->second;
    }
    if (found) {
      top.slot = *found;
      if (!top.duplicate) top.duplicate = k;
      return true;
    }
    top.slot = top.members.size();
    if (!top.index.empty()) top.index.emplace(k, top.slot);
    top.members.emplace_back(k, nullptr);
    return true;
  }

  bool end_object() override {
    Open done = std::move(open_.back());
    open_.pop_back();
    ordered_json object = ordered_json::object();
    auto& storage = *object.get_ptr<ordered_json::object_t*>();
    storage.reserve(done.members.size());
    // Each key is unique here, so the members go in without a search.
    auto& list = static_cast<ordered_json::object_t::Container&>(storage);
    for (auto& [k, v] : done.members) list.emplace_back(std::move(k), std::move(v));
    const void* address = &storage;
    place(std::move(object));
    if (done.duplicate) duplicates.emplace(address, std::move(*done.duplicate));
    return true;
  }
  bool end_array() override {
    Open done = std::move(open_.back());
    open_.pop_back();
    return place(ordered_json(std::move(done.items)));
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    broken_argument = std::move(current_argument_);
    return false;
  }

  // The member of the outermost object whose value the text broke in; none
  // when it broke elsewhere (in a key, between members, after the end).
  std::optional<std::string> broken_argument;

 private:
  // Below this many keys a plain scan is cheaper than a table.
  static constexpr std::size_t kIndexFrom = 16;

  struct Open {
    bool is_object = false;
    std::vector<std::pair<std::string, ordered_json>> members;
    ordered_json::array_t items;
    std::size_t slot = 0;  // the member the next value goes to
    std::unordered_map<std::string, std::size_t> index;
    std::optional<std::string> duplicate;
  };

  // Puts a finished value where the parser is.
  bool place(ordered_json&& value) {
    if (open_.size() == 1) current_argument_.reset();
    if (open_.empty()) {
      root = std::move(value);
      return true;
    }
    Open& top = open_.back();
    if (!top.is_object) {
      top.items.push_back(std::move(value));
      return true;
    }
    ordered_json& slot = top.members[top.slot].second;
    if (slot.is_structured()) replaced.push_back(std::move(slot));
    slot = std::move(value);
    return true;
  }

  bool open_node(bool is_object) {
    if (open_.size() >= kMaxJsonDepth) {
      too_deep = true;
      error = fmt::format("the text nests deeper than {} levels", kMaxJsonDepth);
      return false;
    }
    Open node;
    node.is_object = is_object;
    open_.push_back(std::move(node));
    return true;
  }

  // The open objects and lists, innermost last.
  std::vector<Open> open_;
  std::optional<std::string> current_argument_;
};

}  // namespace detail

namespace {

bool parse_into(detail::TreeBuilder& builder, std::string_view text) {
  return ordered_json::sax_parse(text.begin(), text.end(), &builder) && builder.error.empty();
}

}  // namespace

ParsedJson parse_page_json(std::string_view text) {
  detail::TreeBuilder builder;
  ParsedJson out;
  if (parse_into(builder, text)) {
    out.value = std::move(builder.root);
  } else {
    out.error = std::move(builder.error);
    out.too_deep = builder.too_deep;
  }
  return out;
}

RequestBody RequestBody::from_json_text(std::string_view text) {
  RequestBody body;
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    body.json_ = ordered_json::object();
    return body;
  }
  detail::TreeBuilder builder;
  if (!parse_into(builder, text)) {
    body.json_ = nullptr;
    body.parse_error_ = std::move(builder.error);
    body.broken_argument_ = std::move(builder.broken_argument);
    body.too_deep_ = builder.too_deep;
    return body;
  }
  // An object's storage stays where it is when the document is moved, so
  // its address names it from here on.
  body.json_ = std::move(builder.root);
  body.duplicate_keys_ = std::move(builder.duplicates);
  body.replaced_ = std::move(builder.replaced);
  return body;
}

RequestBody RequestBody::from_bytes(std::vector<std::uint8_t> bytes) {
  RequestBody body;
  body.is_bytes_ = true;
  body.bytes_ = std::move(bytes);
  return body;
}

std::optional<std::string> RequestBody::duplicate_key(const ordered_json& object) const {
  const auto* storage = object.get_ptr<const ordered_json::object_t*>();
  if (!storage) return std::nullopt;
  auto it = duplicate_keys_.find(storage);
  if (it == duplicate_keys_.end()) return std::nullopt;
  return it->second;
}

std::string describe_json(const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::null:
      return "null";
    case ordered_json::value_t::boolean:
      return fmt::format("the boolean {}", value.get<bool>());
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
    case ordered_json::value_t::number_float:
      return fmt::format("the number {}", value.dump());
    case ordered_json::value_t::string:
      return fmt::format("the text {}", value.dump());
    case ordered_json::value_t::array:
      return "a list";
    case ordered_json::value_t::object:
      return "an object";
    default:
      return "a value of another kind";
  }
}

RecordReader::RecordReader(const ordered_json& value, const DecodeScope& scope,
                           std::string_view record_name, std::vector<std::string_view> fields)
    : value_(value), scope_(scope), record_name_(record_name), fields_(std::move(fields)) {
  if (value_.is_object()) {
    if (auto twice = scope_.body.duplicate_key(value_)) {
      error_ = fmt::format("duplicate field `{}` of {}", *twice, record_name_);
    }
  } else if (value_.is_array()) {
    if (value_.size() != fields_.size()) {
      error_ = fmt::format("expected {} as a list of {} fields, found a list of {}", record_name_,
                           fields_.size(), value_.size());
    }
  } else {
    error_ = fmt::format("expected {} as an object, found {}", record_name_, describe_json(value_));
  }
}

const ordered_json* RecordReader::lookup(std::string_view name) const {
  if (value_.is_array()) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i] == name) return &value_[i];
    }
    return nullptr;
  }
  auto it = value_.find(std::string(name));
  return it == value_.end() ? nullptr : &*it;
}

std::string invalid_argument_error(std::string_view command, std::string_view key,
                                   std::string_view message) {
  return fmt::format("invalid argument `{}` of command `{}`: {}", key, command, message);
}

std::string missing_key_message(std::string_view command, std::string_view key) {
  return fmt::format("command `{}` is missing the required key `{}`", command, key);
}

const ordered_json* ArgReader::lookup(std::string_view key) {
  const ordered_json& doc = body_.json();
  if (body_.is_bytes()) {
    error_ = invalid_argument_error(command_, key, "the request body is raw bytes, not named arguments");
    return nullptr;
  }
  if (!body_.parse_error().empty()) {
    // The argument whose value breaks the text is the one to name; the one
    // asked for first may be fine.
    const std::string_view named = body_.broken_argument() ? std::string_view(*body_.broken_argument()) : key;
    error_ = invalid_argument_error(
        command_, named, fmt::format("the arguments are not valid JSON: {}", body_.parse_error()));
    return nullptr;
  }
  if (!doc.is_object()) {
    error_ = invalid_argument_error(
        command_, key, fmt::format("expected an object of named arguments, found {}", describe_json(doc)));
    return nullptr;
  }
  auto it = doc.find(std::string(key));
  return it == doc.end() ? nullptr : &*it;
}

}  // namespace zorvane::shell

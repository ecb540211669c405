#include "zorvane/shell/args.h"

#include <unordered_set>
#include <vector>

namespace zorvane::shell {
namespace {

// One entry per open object or list while the text is parsed: objects keep
// the keys seen so far, so a repeated one is noticed, and the key or index
// being read, so the node's place can be named once parsing is done.
struct OpenNode {
  bool is_object = false;
  std::unordered_set<std::string> keys;
  std::optional<std::string> duplicate;
  std::string key;
  long index = -1;
};

std::string escape_pointer_token(const std::string& token) {
  std::string out;
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// The JSON pointer of the node being started inside the open nodes.
std::string pointer_of(const std::vector<OpenNode>& open) {
  std::string out;
  for (const auto& node : open) {
    out += '/';
    out += node.is_object ? escape_pointer_token(node.key) : std::to_string(node.index);
  }
  return out;
}

}  // namespace

RequestBody RequestBody::from_json_text(std::string_view text) {
  RequestBody body;
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    body.json_ = ordered_json::object();
    return body;
  }
  std::vector<OpenNode> open;
  // Where each object with a repeated key sits, and the first such key.
  std::vector<std::pair<std::string, std::string>> found;
  ordered_json::parser_callback_t watch = [&open, &found](int, ordered_json::parse_event_t event,
                                                          ordered_json& parsed) {
    using E = ordered_json::parse_event_t;
    const bool starts_value =
        event == E::object_start || event == E::array_start || event == E::value;
    if (starts_value && !open.empty() && !open.back().is_object) ++open.back().index;
    switch (event) {
      case E::object_start:
      case E::array_start: {
        OpenNode node;
        node.is_object = event == E::object_start;
        open.push_back(std::move(node));
        break;
      }
      case E::key:
        if (!open.empty() && open.back().is_object) {
          auto key = parsed.get<std::string>();
          if (!open.back().keys.insert(key).second && !open.back().duplicate) {
            open.back().duplicate = key;
          }
          open.back().key = std::move(key);
        }
        break;
      case E::object_end:
        if (!open.empty()) {
          OpenNode done = std::move(open.back());
          open.pop_back();
          if (done.duplicate) found.emplace_back(pointer_of(open), *done.duplicate);
        }
        break;
      case E::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case E::value:
        break;
    }
    return true;
  };
  try {
    body.json_ = ordered_json::parse(text.begin(), text.end(), watch);
  } catch (const ordered_json::exception& e) {
    body.json_ = nullptr;
    body.parse_error_ = e.what();
    return body;
  }
  // An object's storage stays where it is when the document is moved, so
  // its address names it from here on.
  for (const auto& [pointer, key] : found) {
    try {
      const auto& node = body.json_.at(ordered_json::json_pointer(pointer));
      body.duplicate_keys_.emplace(node.get_ptr<const ordered_json::object_t*>(), key);
    } catch (const ordered_json::exception&) {
      // The parser kept no node there; nothing to note.
    }
  }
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
    error_ = invalid_argument_error(
        command_, key, fmt::format("the arguments are not valid JSON: {}", body_.parse_error()));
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

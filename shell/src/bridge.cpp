/*
 * Reads messages from the page and prepares the texts that go back to it. A message is a header
 * line, `<id> <kind> <name>`, then a newline and the body; parse_page_message splits it and leaves
 * a JSON body unparsed, so broken JSON is not noticed here. The small error builders fix the
 * wording for refused commands.
 */
#include "zorvane/shell/bridge.h"

#include <glib.h>

#include <charconv>

#include "zorvane/shell/args.h"

namespace zorvane::shell {

Error command_not_found(std::string_view command) {
  return fail("Command {} not found", command);
}

Error command_not_allowed(std::string_view command) {
  return fail("Command {} not allowed by ACL", command);
}

Error state_not_managed(std::string_view parameter, std::string_view command) {
  return fail("state not managed for field `{}` on command `{}`", parameter, command);
}

Result<PageMessage> parse_page_message(std::string_view text) {
  const auto end = text.find('\n');
  if (end == std::string_view::npos) return fail("bridge message has no header");
  const std::string_view header = text.substr(0, end);
  const auto first = header.find(' ');
  const auto second = first == std::string_view::npos ? first : header.find(' ', first + 1);
  // For `7 j greet` the spaces are at 1 and 3; requiring second to be first + 2 makes the kind
  // exactly one character.
  if (second == std::string_view::npos || second != first + 2) return fail("bridge message has no call id");
  const std::string_view digits = header.substr(0, first);
  PageMessage message;
  const auto [stop, parsed] = std::from_chars(digits.data(), digits.data() + digits.size(), message.id);
  // The number must use up the whole field: `7x` stops early, and a value too large for the id
  // sets an error.
  if (digits.empty() || parsed != std::errc() || stop != digits.data() + digits.size() || digits.front() == '+') {
    return fail("bridge message has no call id");
  }
  // Any name, the empty one too, goes on to be answered as the dispatch
  // answers it ("not found" for one it does not hold).
  message.name = std::string(header.substr(second + 1));
  const char kind = header[first + 1];
  const std::string_view body = text.substr(end + 1);
  if (kind == 'j') {
    message.body = JsonBody{std::string(body)};
  } else if (kind == 'b') {
    // g_base64_decode needs a terminated string, which a view into the message does not promise.
    const std::string b64(body);
    gsize len = 0;
    guchar* bytes = g_base64_decode(b64.c_str(), &len);
    RawBody raw;
    raw.bytes.assign(bytes, bytes + len);
    g_free(bytes);
    message.body = std::move(raw);
  } else {
    return fail("bridge message for {} needs either arguments or a raw body", message.name);
  }
  return message;
}

std::string page_reply_text(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

Result<std::string> format_page_event(std::string_view event, const ordered_json& payload) {
  std::string payload_text;
  try {
    // dump throws on text that is not UTF-8, so such a payload is an error, whereas bad bytes in
    // the event name are replaced below.
    payload_text = payload.dump();
  } catch (const std::exception& e) {
    return fail("could not write the payload of {} as JSON: {}", event, e.what());
  }
  ordered_json message;
  message["event"] = std::string(event);
  // The payload travels as a string holding JSON, so its reader has to parse twice: `{"n":1}` is
  // sent as `"{\"n\":1}"`.
  message["payload"] = std::move(payload_text);
  return message.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace zorvane::shell

#include "zorvane/shell/bridge.h"

#include <glib.h>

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
  ParsedJson parsed = parse_page_json(text);
  if (parsed.too_deep) return fail("bridge message nests deeper than {} levels", kMaxJsonDepth);
  ordered_json& doc = parsed.value;
  if (!parsed.error.empty() || !doc.is_object()) return fail("bridge message is not a JSON object");
  auto id = doc.find("id");
  if (id == doc.end() || !id->is_number_unsigned()) return fail("bridge message has no call id");
  auto name = doc.find("name");
  if (name == doc.end() || !name->is_string()) return fail("bridge message has no name");
  PageMessage message;
  message.id = id->get<std::uint64_t>();
  message.name = name->get<std::string>();
  auto args = doc.find("args");
  auto raw = doc.find("raw");
  if (args != doc.end() && raw == doc.end()) {
    if (!args->is_string()) return fail("arguments of {} are not JSON text", message.name);
    message.body = JsonBody{args->get<std::string>()};
  } else if (raw != doc.end() && args == doc.end()) {
    if (!raw->is_string()) return fail("raw body of {} is not base64 text", message.name);
    const auto& b64 = raw->get_ref<const std::string&>();
    gsize len = 0;
    guchar* bytes = g_base64_decode(b64.c_str(), &len);
    RawBody body;
    body.bytes.assign(bytes, bytes + len);
    g_free(bytes);
    message.body = std::move(body);
  } else {
    return fail("bridge message for {} needs either arguments or a raw body", message.name);
  }
  return message;
}

std::string format_page_reply(std::uint64_t id, const Result<std::string>& answer) {
  ordered_json reply;
  reply["id"] = id;
  if (answer.ok()) {
    reply["ok"] = answer.value();
  } else {
    reply["error"] = answer.error();
  }
  // An answer or sentence that is not valid UTF-8 must still settle the call.
  return reply.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

Result<std::string> format_page_event(std::string_view event, const ordered_json& payload) {
  std::string payload_text;
  try {
    payload_text = payload.dump();
  } catch (const std::exception& e) {
    return fail("could not write the payload of {} as JSON: {}", event, e.what());
  }
  ordered_json message;
  message["event"] = std::string(event);
  message["payload"] = std::move(payload_text);
  return message.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace zorvane::shell

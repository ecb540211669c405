#pragma once
// The page <-> host contract.
//
// The shell injects, at document start and only into the main frame of a
// page served from zorvane://localhost in window "main", a frozen global
// `window.__ZORVANE__`:
//   invoke(name, args?)        -> Promise<unknown>  args: object or Uint8Array
//   invokeRaw(name, args?)     -> Promise<string>   the answer's JSON text
//   invokeJson(name, argsJson) -> Promise<string>   argsJson sent verbatim
//   listen(event, handler(payload, raw)) -> Promise<() => void>
//   platform                   -> "linux"
// A failure rejects with the host's error sentence (a string). Every call
// carries an id and is answered exactly once, an unknown name too.
//
// Names: program commands ("read_zorvane_json") go to the program's one
// dispatch; "shell:<group>:<operation>" are the shell's own operations
// (window, webview, event, dialog, fs, path, app), checked against the
// permission table first. There are no file-system writes.
//
// Events the shell emits itself: "shell://window-resized" {width, height},
// "shell://drag-enter" {paths, position:{x,y}}, "shell://drag-over"
// {position:{x,y}}, "shell://drag-leave" null, "shell://drag-drop"
// {paths, position:{x,y}}.
//
// The host's function lives in a script world of its own that only our
// page's main frame gets, so no other page or frame can reach it; the host
// also checks the sending view and its address on every call.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorvane/common/result.h"

namespace zorvane::shell {

using ordered_json = nlohmann::ordered_json;

// A request body: the JSON text of the named arguments, or raw bytes.
struct JsonBody {
  std::string text;
};
struct RawBody {
  std::vector<std::uint8_t> bytes;
};
using Body = std::variant<JsonBody, RawBody>;

// One page call as the program's dispatch receives it.
struct Invocation {
  std::string command;
  Body body;
  std::string window_label;  // the calling window
};

// The shell's own error sentences, in one wording; each names the command
// as the page sent it ("shell:window:close", "read_zorvane_json").
Error command_not_found(std::string_view command);
Error command_not_allowed(std::string_view command);
Error state_not_managed(std::string_view parameter, std::string_view command);

// One message from the page, as the bridge script sends it: a header line
// "<id> <kind> <name>" and then the body as it stands, so that the arguments
// are encoded once by the page and parsed once, by the command's decoding.
// The kind is "j" for JSON text of named arguments, "b" for base64 bytes.
struct PageMessage {
  std::uint64_t id = 0;
  std::string name;
  Body body;
};
Result<PageMessage> parse_page_message(std::string_view text);

// What the page's call settles with: the answer's JSON text, or the
// sentence it is refused with, either made valid UTF-8 so that the call
// settles whatever a command put into it.
std::string page_reply_text(std::string_view text);

// The JSON text of an event as the bridge script receives it:
// {"event": "...", "payload": "<payload json text>"}. An error when the
// payload cannot be written as JSON (invalid UTF-8).
Result<std::string> format_page_event(std::string_view event, const ordered_json& payload);

}  // namespace zorvane::shell

#pragma once
// What the shell and its page bridge module (loaded into every web process
// of the shell's web context) call the things they share.

namespace zorvane::shell::page_bridge {

// The shell's own script world: the only one whose scripts can reach the host.
inline constexpr char kWorld[] = "zorvane-bridge";
// The host's function in that world: (call text, on answer, on error).
inline constexpr char kCallFunction[] = "__zorvaneHostCall";
// The world script's function that takes a list of event texts.
inline constexpr char kDeliverFunction[] = "__zorvaneDeliverEvents";

// Page → host: a call, its text as bytes ("ay"). Answered with kAnswer or
// kRefusal, again with text as bytes.
inline constexpr char kCallMessage[] = "zorvane-call";
inline constexpr char kAnswer[] = "zorvane-answer";
inline constexpr char kRefusal[] = "zorvane-refusal";
// Host → page: event texts ("aay") for the main frame's world; answered
// once they ran.
inline constexpr char kEventsMessage[] = "zorvane-events";
inline constexpr char kEventsRan[] = "zorvane-events-ran";

// The module's file, in the folder given to the web context.
inline constexpr char kModuleFile[] = "libzorvane-page-bridge.so";

}  // namespace zorvane::shell::page_bridge

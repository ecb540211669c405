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

// Page → host, once per web page: the far end of the page's socket to the
// host, the one fd of the message's list; everything else goes on it
// (page_bridge_stream.h).
inline constexpr char kChannelMessage[] = "zorvane-channel";

// The module's file, in the folder given to the web context.
inline constexpr char kModuleFile[] = "libzorvane-page-bridge.so";

}  // namespace zorvane::shell::page_bridge

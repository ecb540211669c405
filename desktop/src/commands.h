#pragma once
// The one dispatch of the page's commands and the table of names it holds.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zorvane/common/result.h"
#include "zorvane/shell/app.h"
#include "zorvane/shell/args.h"
#include "zorvane/shell/bridge.h"

namespace zorvane::desktop {

// Runs one command: takes its managed states, then its named arguments in
// order, then calls the operation. `name` is the command's own name, for
// the error sentences.
using CommandBody = Result<nlohmann::ordered_json> (*)(shell::App& app, const shell::RequestBody& body,
                                                       std::string_view name);

// A command whose work may block a thread for long: it takes its arguments
// on the worker and answers the work that the shell then runs on its pool
// for blocking work.
using BlockingWork = std::function<Result<nlohmann::ordered_json>()>;
using BlockingCommandBody = Result<BlockingWork> (*)(shell::App& app, const shell::RequestBody& body,
                                                    std::string_view name);

// A command that can take its arguments straight from their JSON text, for
// a large value that would otherwise be parsed into a tree only to be
// written out again. It answers nothing (nullopt) for a text it does not
// take as it stands; the text is then parsed and `run` takes it, so every
// refusal is worded there.
using TextCommandBody = std::optional<Result<nlohmann::ordered_json>> (*)(shell::App& app, std::string_view text,
                                                                          std::string_view name);

struct CommandEntry {
  std::string_view name;
  CommandBody run;
  BlockingCommandBody blocking = nullptr;  // instead of `run`
  TextCommandBody from_text = nullptr;     // tried before `run`
};

std::span<const CommandEntry> command_table();

// The table entry whose name is exactly `name` (case, length and every
// byte), without allocating; null for any other text.
const CommandEntry* find_command(std::string_view name);

// The shell's dispatch hook; runs on a worker of the shell's pool. A name
// the table does not hold answers the shell's command-not-found error.
shell::CommandAnswer invoke_handler(shell::App& app, const shell::Invocation& call);

}  // namespace zorvane::desktop

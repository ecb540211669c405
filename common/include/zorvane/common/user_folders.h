#pragma once
// Per-user folders of an application, named after its identifier:
// configuration ($XDG_CONFIG_HOME/<id>, else $HOME/.config/<id>) and state
// ($XDG_STATE_HOME/<id>, else $HOME/.local/state/<id>). A relative XDG value
// is ignored, as the XDG rules ask.
#include <filesystem>
#include <string_view>

#include "zorvane/common/result.h"

namespace zorvane {

Result<std::filesystem::path> user_config_folder(std::string_view app_id);
Result<std::filesystem::path> user_state_folder(std::string_view app_id);

}  // namespace zorvane

#pragma once
// Every launch request ends here: the program's own arguments, a second
// start's, or a deep link. One product page or deep link opens that page
// and remembers its origin in viewer.json; anything else opens the start
// page ("/kivra") of the remembered origin, else of the one the agent's
// configuration names, else of production.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane/common/result.h"
#include "zorvane/common/url.h"
#include "zorvane/common/web_origin.h"
#include "zorvane/shell/app.h"

namespace zorvane::viewer {

inline constexpr std::string_view kLaunchTarget = "zorvane_kivra_viewer_lib::launch";
inline constexpr std::string_view kRememberedFile = "viewer.json";
inline constexpr std::string_view kStartPath = "/kivra";

// The origin of the last accepted page.
struct Remembered {
  std::string origin;
  bool operator==(const Remembered&) const = default;
};

// {"origin":"…"}, compact, no line end.
std::string remembered_text(const Remembered& remembered);
// Either {"origin": "…", …} (other members skipped) or ["…"], with nothing
// but JSON white space after it. A byte-order mark, a second "origin", an
// "origin" that is no string, or any other shape make it unusable.
std::optional<Remembered> parse_remembered(std::string_view bytes);

// The origin the agent's configuration names, from the bytes of
// config/config.json; none when they are no JSON document.
WebOrigin configured_origin(const std::optional<std::string>& config_bytes);

// The start page: the remembered origin when it is still a product page,
// else the configured one, with the path "/kivra" and nothing after it.
Url start_page(const std::filesystem::path& user_folder, const std::filesystem::path& data_root);

// Writes viewer.json in `user_folder` (created with its parents) through a
// temporary file, so that a reader never sees half of it.
Status remember_origin(const std::filesystem::path& user_folder, std::string_view origin);

Status handle_launch(shell::App& app, const std::vector<std::string>& args);

}  // namespace zorvane::viewer

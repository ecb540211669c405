#pragma once
// Which of the shell's page commands a page shown by the viewer may call.
// Product pages of both origins, in window "main" or a session window, may
// listen to host events and move, shape, theme and close their own window;
// the viewer's local page in "main" may use the read-only utilities. Every
// other call is refused.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane/common/result.h"
#include "zorvane/common/url.h"

namespace zorvane::viewer::config {

struct CommandGrant {
  bool local = false;       // the page is served from the viewer's own assets
  std::string url_pattern;  // remote grants: "https://{host}/*"
  std::vector<std::string> window_patterns;
  std::vector<std::string> web_view_patterns;
};

struct CommandPermissions {
  // Command identifier ("window:close") to its grants: the local one first,
  // then production, then development.
  std::map<std::string, std::vector<CommandGrant>> grants;
  std::map<std::string, std::vector<CommandGrant>> denied;
};

// The nine commands of the product pages, in the shell's names.
extern const std::vector<std::string_view> kRemoteCommands;

CommandPermissions viewer_command_permissions(std::string_view production_host,
                                              std::string_view development_host);

// The page that calls: local, or remote with its current address.
struct CallingPage {
  bool local = false;
  std::string url;
  std::string window_label;
  std::string web_view_label;
};

// Runs the check in order: denied entries, the command's grants, the
// page's context, then its window or web view. The refusal names the
// command as the table does ("window:close"); the page itself is answered
// with the shell's refusal, which names the call as the page sent it.
Status check_command(const CommandPermissions& table, std::string_view command,
                     const CallingPage& page);

// Globs over a whole label, case-sensitive: "*" matches any run, "/" and
// ":" included.
bool label_pattern_matches(std::string_view pattern, std::string_view label);
// "scheme://host/*" patterns: that scheme and host, no port or user info,
// whatever the path, query and fragment.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

}  // namespace zorvane::viewer::config

#pragma once
// The embedded page served through our own URI scheme. Pure functions, so the
// lookup rules and the served policy are testable without a web view.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane/common/result.h"
#include "zorvane/shell/config.h"

namespace zorvane::shell {

// Scheme and host of every page the shell serves: "zorvane://localhost/…".
inline constexpr std::string_view kAssetScheme = "zorvane";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kAssetOrigin = "zorvane://localhost";

// The entry of `table` that answers `path` (a URI path, "/" or ""): trailing
// "/" cut, empty means "index.html", then the exact key, key + ".html",
// key + "/index.html", and finally the entry document. Null only when the
// entry document itself is missing.
const EmbeddedAsset* lookup_asset(const AssetTable& table, std::string_view path);

// The plain bytes of a stored asset.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// Content type from the key's extension ("text/html", "text/javascript", …);
// "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view key);

// The policy as served with HTML: `policy` with a
// "script-src 'self' 'sha256-…'" directive holding every script hash.
std::string served_security_policy(std::string_view policy,
                                   const std::vector<std::string>& script_hashes);

// "sha256-<base64 of the SHA-256 digest>" of `bytes`.
std::string script_hash(std::string_view bytes);

struct ServedAsset {
  std::string key;           // the table key that answered
  std::string content_type;  // with "; charset=utf-8" for text
  std::string body;          // decompressed
  // Content-Security-Policy for HTML answers.
  std::optional<std::string> security_policy;
};

// Everything the scheme handler answers for `path`.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view policy,
                                std::string_view path);

}  // namespace zorvane::shell

#pragma once
// Absolute URLs parsed the way browsers parse them (the WHATWG URL rules),
// so that a host compared here is the host a web view will load: the input
// is trimmed and stripped of tabs and line breaks, the scheme is
// lower-cased, the hosts of special schemes (http, https, ws, wss, ftp,
// file) are percent-decoded, IDNA-mapped and lower-cased, IPv4 hosts in any
// of their spellings become dotted decimal, a port equal to the scheme's
// default is dropped, a backslash separates like a slash in special URLs,
// "." and ".." path segments are resolved and an empty special path becomes
// "/". Hosts of other schemes stay opaque: case and escapes kept.
//
// There is no base URL: a relative reference is an error. file: URLs get no
// Windows drive-letter treatment.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorvane/common/result.h"

namespace zorvane {

struct Url {
  std::string scheme;  // lower-case, without the ":"
  std::string username;  // percent-encoded; empty when none
  std::string password;  // percent-encoded; empty when none
  // The serialised host ("example.com", "1.2.3.4", "[::1]", an opaque host
  // as written); empty for an empty host, absent when the URL has none.
  std::optional<std::string> host;
  // Absent when none was given or it equals the scheme's default.
  std::optional<std::uint16_t> port;
  // "/a/b" for a hierarchical path ("" only for a non-special URL without
  // one); the text after the ":" for an opaque path ("mailto:x" → "x").
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  bool special() const;
  // "scheme://host[:port]", or "null" for schemes without a tuple origin.
  std::string origin() const;
  // The whole URL in its serialised form.
  std::string href() const;
};

// The special schemes and their default ports (file has none).
bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// `text` with every "%XY" escape (two hex digits) turned into its byte; a
// broken escape stays as written.
std::string percent_decode(std::string_view text);

// An absolute URL, or a short lower-case reason ("relative URL without a
// base", "invalid port number", ...).
Result<Url> parse_url(std::string_view input);

}  // namespace zorvane

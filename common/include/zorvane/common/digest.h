#pragma once
// Content digests in the form a security policy names them.
#include <string>
#include <string_view>

namespace zorvane {

// "sha256-" followed by the standard Base64 of the SHA-256 digest of `bytes`.
std::string sha256_source(std::string_view bytes);

}  // namespace zorvane

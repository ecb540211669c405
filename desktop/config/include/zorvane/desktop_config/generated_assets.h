#pragma once
// The tables that the build generates from the page's build output and the
// program's icons (see tools/asset_gen.cpp).
#include <cstddef>
#include <span>
#include <string_view>

#include "zorvane/shell/config.h"

namespace zorvane::desktop::config::generated {

struct Icon {
  std::string_view name;
  std::span<const unsigned char> png;
};

// Sorted by key; each file Brotli-compressed.
std::span<const shell::EmbeddedAsset> assets();
// The decompressed size of each entry of assets(), in the same order.
std::span<const std::size_t> plain_sizes();
// "sha256-<base64>" of every script file, in key order.
std::span<const std::string_view> script_hashes();
std::span<const Icon> icons();

}  // namespace zorvane::desktop::config::generated

#include "zorvane/viewer_config/app_config.h"

#include <brotli/encode.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvane::viewer::config {
namespace {

std::vector<unsigned char> compress(std::string_view plain) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             out.data())) {
    throw std::runtime_error("could not compress the placeholder page");
  }
  out.resize(size);
  return out;
}

}  // namespace

shell::AssetTable asset_table() {
  // Compressed once; the table points into it for the program's life.
  static const std::vector<unsigned char> page = compress(kPlaceholderPage);
  static const std::array<shell::EmbeddedAsset, 1> assets{
      shell::EmbeddedAsset{"/index.html", page}};
  shell::AssetTable table;
  table.assets = assets;
  table.entry = "/index.html";
  return table;
}

shell::AppContext viewer_context() {
  shell::AppContext context;
  context.info = {std::string(kProductName), std::string(kVersion), std::string(kAppIdentifier)};
  // No declared window and no policy: every window is opened on a product
  // page, which sets its own.
  context.security_policy.clear();
  context.assets = asset_table();
  return context;
}

}  // namespace zorvane::viewer::config

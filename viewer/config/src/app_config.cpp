#include "zorvane/viewer_config/app_config.h"

#include "zorvane/common/service_hosts.h"
#include "zorvane/viewer_config/command_permissions.h"

#include <brotli/encode.h>

#include <array>
#include <memory>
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
  // Product pages reach the host only through the bridge injected into
  // their top frame; sign-in pages and every other origin get none, and
  // every call is checked against the table.
  auto table = std::make_shared<const CommandPermissions>(
      viewer_command_permissions(kProductionHost, kDevelopmentHost));
  for (auto host : {kProductionHost, kDevelopmentHost}) {
    context.remote_pages.pages.push_back("https://" + std::string(host) + "/*");
  }
  context.remote_pages.check = [table](std::string_view operation, std::string_view url,
                                       std::string_view label) {
    return check_command(*table, operation,
                         CallingPage{false, std::string(url), std::string(label), std::string(label)});
  };
  return context;
}

}  // namespace zorvane::viewer::config

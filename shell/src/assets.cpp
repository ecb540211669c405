/*
 * Turns a request path into a page answer from a table of brotli-compressed assets. serve_asset
 * drives the rest in order: lookup_asset picks an entry, decompress_asset unpacks it,
 * content_type_for derives the type from the entry's key, and for HTML served_security_policy
 * extends the caller's policy with the table's script hashes. A failed lookup or decompression
 * comes back as an error. Nothing is cached, so each request unpacks its asset again.
 */
#include "zorvane/common/digest.h"
#include "zorvane/shell/assets.h"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>
#include <glib.h>

namespace zorvane::shell {
namespace {

// Compares keys exactly, case included. The result points into the table's assets and is not a
// copy.
const EmbeddedAsset* find_key(const AssetTable& table, std::string_view key) {
  for (const auto& asset : table.assets) {
    if (asset.key == key) return &asset;
  }
  return nullptr;
}

// Looks for the dot only after the last slash, so `/v1.2/readme` has no extension, while
// `/app.min.js` gives `js`. The result is a view into key.
std::string_view extension_of(std::string_view key) {
  auto slash = key.rfind('/');
  auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

bool is_text(std::string_view type) {
  return type.starts_with("text/") || type == "application/json" || type == "image/svg+xml" ||
         type == "application/manifest+json";
}

}  // namespace

// A path that matches nothing gets the table's entry page, so null comes back only when that entry
// is itself not in the table.
const EmbeddedAsset* lookup_asset(const AssetTable& table, std::string_view path) {
  // The query and fragment never take part in the lookup.
  path = path.substr(0, path.find_first_of("?#"));
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string key(path);
  if (key.empty()) key = "index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');
  // `/docs/?q=1` has become `/docs` by now and is tried as `/docs`, `/docs.html` and
  // `/docs/index.html`, the exact key first. A table key needs its leading slash to be found here.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (const auto* hit = find_key(table, candidate)) return hit;
  }
  return find_key(table, table.entry);
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail("could not start decompressing {}", asset.key);
  std::string out;
  const uint8_t* next_in = asset.brotli.data();
  size_t available_in = asset.brotli.size();
  // Output is gathered in pieces of up to 64 KiB, so the unpacked size need not be known
  // beforehand.
  std::array<uint8_t, 64 * 1024> buffer;
  for (;;) {
    uint8_t* next_out = buffer.data();
    size_t available_out = buffer.size();
    auto rc = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out,
                                            &next_out, nullptr);
    // Appended before the result code is looked at, because the last piece can arrive together
    // with the success code.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return fail("asset {} has bytes after its compressed data", asset.key);
      return out;
    }
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole input was handed over at the start, so a decoder that asks for more has met a
    // cut-off asset.
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
      return fail("asset {} is truncated", asset.key);
    return fail("asset {} is not valid brotli data: {}", asset.key,
                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

std::string_view content_type_for(std::string_view key) {
  std::string ext(extension_of(key));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},         {"htm", "text/html"},
      {"js", "text/javascript"},     {"mjs", "text/javascript"},
      {"css", "text/css"},           {"json", "application/json"},
      {"map", "application/json"},   {"svg", "image/svg+xml"},
      {"png", "image/png"},          {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
      {"webp", "image/webp"},        {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},       {"woff", "font/woff"},
      {"ttf", "font/ttf"},           {"otf", "font/otf"},
      {"txt", "text/plain"},         {"wasm", "application/wasm"},
      {"webmanifest", "application/manifest+json"},
  };
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

// With the policy `default-src 'self'; ` and one hash `sha256-abc` the result is `default-src
// 'self'; script-src 'self' 'sha256-abc'`. Trailing separators are cut first so that joining
// leaves no empty directive.
std::string served_security_policy(std::string_view policy,
                                   const std::vector<std::string>& script_hashes) {
  std::string out(policy);
  while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
  std::string directive = "script-src 'self'";
  for (const auto& hash : script_hashes) directive += fmt::format(" '{}'", hash);
  if (!out.empty()) out += "; ";
  out += directive;
  return out;
}

std::string script_hash(std::string_view bytes) { return sha256_source(bytes); }

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view policy,
                                std::string_view path) {
  const EmbeddedAsset* asset = lookup_asset(table, path);
  if (!asset) return fail("no embedded page answers {}", path);
  auto body = decompress_asset(*asset);
  if (!body) return Error{body.error()};
  ServedAsset served;
  served.key = std::string(asset->key);
  // The type follows the key that was found, not the path asked for: `/about` answered by
  // `/about.html` is HTML.
  std::string_view type = content_type_for(asset->key);
  served.content_type = is_text(type) ? fmt::format("{}; charset=utf-8", type) : std::string(type);
  served.body = std::move(*body);
  // A program without a policy of its own (one that shows remote pages)
  // gets none added either.
  if (type == "text/html" && !policy.empty()) {
    // The list belongs to the table, so each HTML page gets the same hashes.
    std::vector<std::string> hashes(table.script_hashes.begin(), table.script_hashes.end());
    served.security_policy = served_security_policy(policy, hashes);
  }
  return served;
}

}  // namespace zorvane::shell

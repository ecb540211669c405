// Build-time tool: turns the page's build output and the program's icons
// into one C++ source of constant tables.
//
//   zorvane_asset_gen --dist DIR --out FILE [--icon NAME=PNG ...]
//
// Every regular file under DIR becomes an entry keyed "/" + its relative path
// ("/assets/index-x.js"), stored Brotli-compressed at the best quality; every
// script file also gets "sha256-<standard base64 of its digest>" in the list
// of script hashes. Icons are stored as they are. A missing DIR gives an
// empty table and a warning, so a build without the page still links.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <brotli/encode.h>
#include <glib.h>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string key;
  std::string plain;
  std::string stored;
};

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool brotli_compress(const std::string& plain, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  return true;
}

std::string sha256_base64(const std::string& bytes) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* encoded = g_base64_encode(digest, length);
  std::string out = std::string("sha256-") + encoded;
  g_free(encoded);
  return out;
}

bool is_script(const std::string& key) {
  return key.ends_with(".js") || key.ends_with(".mjs");
}

// A C++ string literal for `name` (keys are paths; escape what a literal needs).
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
  out << "alignas(16) const unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  // An empty file still needs one element; its size below stays 0.
  if (bytes.empty()) out << "0";
  out << "};\n";
}

int usage() {
  std::cerr << "usage: zorvane_asset_gen --dist DIR --out FILE [--icon NAME=PNG ...]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dist;
  fs::path out_path;
  std::vector<std::pair<std::string, fs::path>> icons;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    if (arg == "--dist") {
      dist = value;
    } else if (arg == "--out") {
      out_path = value;
    } else if (arg == "--icon") {
      auto eq = value.find('=');
      if (eq == std::string::npos || eq == 0) return usage();
      icons.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else {
      return usage();
    }
  }
  if (dist.empty() || out_path.empty()) return usage();

  std::vector<Entry> entries;
  std::error_code ec;
  if (!fs::is_directory(dist, ec)) {
    std::cerr << "zorvane_asset_gen: warning: no page build output at " << dist.string()
              << "; the asset table is empty\n";
  } else {
    for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      Entry e;
      e.key = "/" + fs::relative(it->path(), dist).generic_string();
      if (!read_file(it->path(), e.plain)) {
        std::cerr << "zorvane_asset_gen: cannot read " << it->path().string() << "\n";
        return 1;
      }
      if (!brotli_compress(e.plain, e.stored)) {
        std::cerr << "zorvane_asset_gen: cannot compress " << it->path().string() << "\n";
        return 1;
      }
      entries.push_back(std::move(e));
    }
    if (ec) {
      std::cerr << "zorvane_asset_gen: cannot list " << dist.string() << ": " << ec.message() << "\n";
      return 1;
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });

  std::ostringstream out;
  out << "// Generated by zorvane_asset_gen from the page's build output. Do not edit.\n"
         "#include \"zorvane/desktop_config/generated_assets.h\"\n\n"
         "namespace zorvane::desktop::config::generated {\nnamespace {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    write_bytes(out, "kStored" + std::to_string(i), entries[i].stored);
  }
  for (std::size_t i = 0; i < icons.size(); ++i) {
    std::string png;
    if (!read_file(icons[i].second, png)) {
      std::cerr << "zorvane_asset_gen: cannot read the icon " << icons[i].second.string() << "\n";
      return 1;
    }
    write_bytes(out, "kIcon" + std::to_string(i), png);
    out << "constexpr std::size_t kIcon" << i << "Size = " << png.size() << ";\n";
  }
  out << "\nconst shell::EmbeddedAsset kAssetList[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "    {" << literal(entries[i].key) << ", {kStored" << i << ", " << entries[i].stored.size()
        << "}},\n";
  }
  if (entries.empty()) out << "    {\"\", {}},\n";
  out << "};\n\nconst std::size_t kPlainSizes[] = {";
  for (const auto& e : entries) out << e.plain.size() << ",";
  if (entries.empty()) out << "0";
  out << "};\n\nconst std::string_view kHashList[] = {\n";
  std::size_t scripts = 0;
  for (const auto& e : entries) {
    if (!is_script(e.key)) continue;
    out << "    " << literal(sha256_base64(e.plain)) << ",\n";
    ++scripts;
  }
  if (scripts == 0) out << "    \"\",\n";
  out << "};\n\nconst Icon kIconList[] = {\n";
  for (std::size_t i = 0; i < icons.size(); ++i) {
    out << "    {" << literal(icons[i].first) << ", {kIcon" << i << ", kIcon" << i << "Size}},\n";
  }
  if (icons.empty()) out << "    {\"\", {}},\n";
  out << "};\n\n}  // namespace\n\n"
         "std::span<const shell::EmbeddedAsset> assets() { return {kAssetList, "
      << entries.size()
      << "}; }\n"
         "std::span<const std::size_t> plain_sizes() { return {kPlainSizes, "
      << entries.size()
      << "}; }\n"
         "std::span<const std::string_view> script_hashes() { return {kHashList, "
      << scripts
      << "}; }\n"
         "std::span<const Icon> icons() { return {kIconList, "
      << icons.size() << "}; }\n\n}  // namespace zorvane::desktop::config::generated\n";

  // Written beside the target and renamed, so an interrupted build never
  // leaves half a table that looks up to date.
  const fs::path tmp = out_path.string() + ".tmp";
  {
    std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
    if (!file) {
      std::cerr << "zorvane_asset_gen: cannot write " << tmp.string() << "\n";
      return 1;
    }
    file << out.str();
    if (!file) {
      std::cerr << "zorvane_asset_gen: cannot write " << tmp.string() << "\n";
      return 1;
    }
  }
  fs::rename(tmp, out_path, ec);
  if (ec) {
    std::cerr << "zorvane_asset_gen: cannot replace " << out_path.string() << ": " << ec.message() << "\n";
    return 1;
  }
  return 0;
}

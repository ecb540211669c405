/*
 * Checks how a page's files, stored brotli-compressed, are found by path, unpacked and served with
 * a content type and a security policy. Fixture compresses a few small files and builds an
 * AssetTable from them, which lookup_asset searches and serve_asset turns into a response. Further
 * tests call the steps below that directly: the type by extension, the script hash, the joined
 * policy and the decompression of damaged data.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "zorvane/shell/assets.h"

namespace zorvane::shell {
namespace {

std::vector<unsigned char> brotli(std::string_view plain) {
  // Room for the worst case, since short inputs can grow when compressed. `size` goes in as the
  // capacity and comes back as the length written, which the resize below trims to.
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  size_t size = out.size();
  // EXPECT is used because ASSERT returns without a value and would not compile in a function that
  // returns a vector.
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_DEFAULT_MODE, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// A small page laid out like the real one: an entry document, a script, a
// stylesheet, a nested folder with its own index and a page without suffix.
struct Fixture {
  // `hashes` holds views into script_hash_text, so that string must outlive the table and must not
  // change after the constructor.
  std::vector<std::pair<std::string, std::vector<unsigned char>>> files;
  std::vector<EmbeddedAsset> assets;
  std::vector<std::string_view> hashes;
  std::string script_hash_text;
  AssetTable table;

  Fixture() {
    add("/index.html", "<!doctype html><p>entry</p>");
    add("/assets/index-abc.js", "console.log('hi')");
    add("/assets/index-abc.css", "body{}");
    add("/docs/index.html", "<p>docs</p>");
    add("/about.html", "<p>about</p>");
    add("/icon.svg", "<svg/>");
    // The length is given because the first byte is zero; without it the string would end up
    // empty.
    add("/font.woff2", std::string("\x00\x01wOF2", 6));
    // Runs after the last add, as a file added later would not reach the table.
    for (auto& [k, v] : files) assets.push_back({k, v});
    // The hash is taken over the plain script, not its compressed form, because it has to match
    // what is served.
    script_hash_text = script_hash("console.log('hi')");
    hashes.push_back(script_hash_text);
    table.assets = assets;
    table.script_hashes = hashes;
  }
  void add(std::string key, std::string_view plain) { files.emplace_back(std::move(key), brotli(plain)); }
};

struct LookupCase {
  const char* path;
  const char* key;
};

class AssetLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, FindsTheKeyThroughTheFallbacks) {
  Fixture f;
  const EmbeddedAsset* hit = lookup_asset(f.table, GetParam().path);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->key, GetParam().key);
}

// A missing leading slash is supplied, and a query is ignored. `/about` reaches `/about.html` and
// `/docs` reaches `/docs/index.html`, with or without a trailing slash. Case matters, so
// `/ASSETS/index-abc.js` matches no file and ends, like an unknown page, at the entry document.
INSTANTIATE_TEST_SUITE_P(
    Paths, AssetLookup,
    ::testing::Values(LookupCase{"", "/index.html"}, LookupCase{"/", "/index.html"},
                      LookupCase{"/index.html", "/index.html"},
                      LookupCase{"/assets/index-abc.js", "/assets/index-abc.js"},
                      LookupCase{"assets/index-abc.css", "/assets/index-abc.css"},
                      LookupCase{"/about", "/about.html"}, LookupCase{"/about/", "/about.html"},
                      LookupCase{"/docs", "/docs/index.html"},
                      LookupCase{"/docs/", "/docs/index.html"},
                      LookupCase{"/docs/index", "/docs/index.html"},
                      LookupCase{"/no/such/page", "/index.html"},
                      LookupCase{"/ASSETS/index-abc.js", "/index.html"},
                      LookupCase{"/about?x=1", "/about.html"}));

// The entry document is the last fallback, so only a path that needs it fails; `/about` is still
// found by its suffix.
TEST(AssetLookup, NothingWhenTheEntryDocumentIsMissing) {
  Fixture f;
  f.table.entry = "/missing.html";
  EXPECT_EQ(lookup_asset(f.table, "/nowhere"), nullptr);
  EXPECT_NE(lookup_asset(f.table, "/about"), nullptr);
}

struct TypeCase {
  const char* key;
  const char* type;
};
class ContentType : public ::testing::TestWithParam<TypeCase> {};
// The extension is matched without regard to case, as `.JS` shows, and a dot in a folder name such
// as `/dir.v2/noext` does not count as one.
TEST_P(ContentType, ComesFromTheExtension) {
  EXPECT_EQ(content_type_for(GetParam().key), GetParam().type);
}
INSTANTIATE_TEST_SUITE_P(
    Extensions, ContentType,
    ::testing::Values(TypeCase{"/index.html", "text/html"}, TypeCase{"/a/b.JS", "text/javascript"},
                      TypeCase{"/x.css", "text/css"}, TypeCase{"/i.svg", "image/svg+xml"},
                      TypeCase{"/f.woff2", "font/woff2"}, TypeCase{"/d.json", "application/json"},
                      TypeCase{"/p.png", "image/png"}, TypeCase{"/noext", "application/octet-stream"},
                      TypeCase{"/dir.v2/noext", "application/octet-stream"}));

// Has no script-src of its own; serving a document appends that directive.
constexpr std::string_view kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";

// The charset is added while serving, as content_type_for alone gives plain `text/html`.
TEST(ServeAsset, HtmlCarriesThePolicyWithOneHashPerScript) {
  Fixture f;
  auto served = serve_asset(f.table, kPolicy, "/");
  ASSERT_TRUE(served.ok()) << served.error();
  EXPECT_EQ(served->key, "/index.html");
  EXPECT_EQ(served->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(served->body, "<!doctype html><p>entry</p>");
  ASSERT_TRUE(served->security_policy.has_value());
  EXPECT_EQ(*served->security_policy,
            std::string(kPolicy) + "; script-src 'self' '" + f.script_hash_text + "'");
}

// The table still holds a script hash here, yet no policy results. This differs from calling
// served_security_policy with an empty policy, which returns a script-src directive.
TEST(ServeAsset, NoPolicyOfTheProgramAddsNone) {
  Fixture f;
  auto served = serve_asset(f.table, "", "/index.html");
  ASSERT_TRUE(served.ok()) << served.error();
  EXPECT_FALSE(served->security_policy.has_value());
}

// Only the document carries the policy, so the script has none. A hash in a policy matches exact
// bytes, so the unpacked body must hash to the value in the table.
TEST(ServeAsset, ScriptHashMatchesTheServedScriptBytes) {
  Fixture f;
  auto script = serve_asset(f.table, kPolicy, "/assets/index-abc.js");
  ASSERT_TRUE(script.ok());
  EXPECT_FALSE(script->security_policy.has_value());
  EXPECT_EQ(script_hash(script->body), f.table.script_hashes[0]);
}

TEST(ServeAsset, BinaryFilesKeepTheirBytesAndHaveNoCharset) {
  Fixture f;
  auto font = serve_asset(f.table, kPolicy, "/font.woff2");
  ASSERT_TRUE(font.ok());
  EXPECT_EQ(font->content_type, "font/woff2");
  EXPECT_EQ(font->body, std::string("\x00\x01wOF2", 6));
}

// A SHA-256 digest has 32 bytes, which padded base64 writes as 44 characters after the `sha256-`
// prefix.
TEST(ScriptHash, IsBase64OfTheSha256Digest) {
  EXPECT_EQ(script_hash(""), "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(script_hash("abc"), "sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

// A policy that already ends in a semicolon gets no second one, and an empty policy gets no
// leading separator.
TEST(ServedPolicy, WithoutScriptsStillNamesSelf) {
  EXPECT_EQ(served_security_policy("default-src 'self';", {}), "default-src 'self'; script-src 'self'");
  EXPECT_EQ(served_security_policy("", {"sha256-x"}), "script-src 'self' 'sha256-x'");
}

// The intact data is decoded at the end to show that the first failure comes from the cut and not
// from the input: 5000 letters plus the 4 of "tail" give 5004 bytes. The errors must hold the key,
// since it tells which file is damaged.
TEST(DecompressAsset, CorruptOrTruncatedDataIsAnErrorNamingTheAsset) {
  auto good = brotli(std::string(5000, 'a') + "tail");
  std::vector<unsigned char> truncated(good.begin(), good.begin() + good.size() / 2);
  std::array<unsigned char, 4> garbage{0xff, 0xff, 0xff, 0xff};
  auto cut = decompress_asset(EmbeddedAsset{"/cut.js", truncated});
  ASSERT_FALSE(cut.ok());
  EXPECT_NE(cut.error().find("/cut.js"), std::string::npos);
  auto bad = decompress_asset(EmbeddedAsset{"/bad.js", garbage});
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("/bad.js"), std::string::npos);
  auto whole = decompress_asset(EmbeddedAsset{"/ok.js", good});
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->size(), 5004u);
}

}  // namespace
}  // namespace zorvane::shell

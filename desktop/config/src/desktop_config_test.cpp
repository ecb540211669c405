/*
 * Checks the fixed configuration and the tables generated at build time, so the results depend on
 * the page build and icons that were embedded. The asset tests decompress entries and compare them
 * with the recorded sizes, the script hashes and the names in index.html. Two parameterized suites
 * run path lookup and permission checks through the shell's own functions. The other tests pin the
 * window, the served policy, the application context and the icon pictures.
 */
#include "zorvane/desktop_config/app_config.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "zorvane/desktop_config/generated_assets.h"
#include "zorvane/shell/assets.h"
#include "zorvane/shell/permissions.h"

namespace zorvane::desktop::config {
namespace {

// A failure is recorded with EXPECT_TRUE, since the fatal ASSERT macros need a function returning
// void, and an empty string comes back so the caller can go on.
std::string plain(const shell::EmbeddedAsset& asset) {
  auto bytes = shell::decompress_asset(asset);
  EXPECT_TRUE(bytes.ok()) << asset.key << ": " << (bytes.ok() ? "" : bytes.error());
  return bytes.ok() ? bytes.value() : std::string();
}

const shell::EmbeddedAsset* find(std::string_view key) {
  for (const auto& a : generated::assets()) {
    if (a.key == key) return &a;
  }
  return nullptr;
}

TEST(AssetTable, HoldsThePageBuildAndEveryEntryDecompressesToItsSize) {
  const auto assets = generated::assets();
  ASSERT_EQ(assets.size(), 7u) << "the page build gives exactly seven files";
  std::size_t scripts = 0, styles = 0, fonts = 0;
  for (const auto& a : assets) {
    // The generator records the size before compression, so this also shows that both tables are
    // in the same order.
    EXPECT_EQ(plain(a).size(), plain_size(a.key)) << a.key;
    EXPECT_TRUE(a.key.starts_with("/")) << a.key;
    if (a.key.ends_with(".js")) ++scripts;
    if (a.key.ends_with(".css")) ++styles;
    if (a.key.ends_with(".woff2")) ++fonts;
  }
  EXPECT_EQ(scripts, 1u);
  EXPECT_EQ(styles, 1u);
  EXPECT_EQ(fonts, 2u);
  ASSERT_NE(find("/index.html"), nullptr);
  ASSERT_NE(find("/icon.svg"), nullptr);
  ASSERT_NE(find("/zorvane-eye.svg"), nullptr);
  EXPECT_EQ(plain(*find("/icon.svg")), plain(*find("/zorvane-eye.svg")));
}

TEST(AssetTable, OneHashPerScriptMatchingItsBytes) {
  std::vector<std::string> expected;
  for (const auto& a : generated::assets()) {
    if (a.key.ends_with(".js")) expected.push_back(shell::script_hash(plain(a)));
  }
  const auto hashes = generated::script_hashes();
  // Both lists follow key order and are compared index by index; a length mismatch must end the
  // test here, or the loop could read past the end of expected.
  ASSERT_EQ(hashes.size(), expected.size());
  for (std::size_t i = 0; i < hashes.size(); ++i) EXPECT_EQ(hashes[i], expected[i]);
}

TEST(AssetTable, EntryDocumentNamesTheEmbeddedScriptAndStylesheet) {
  const std::string index = plain(*find("/index.html"));
  for (const auto& a : generated::assets()) {
    if (a.key.ends_with(".js") || a.key.ends_with(".css")) {
      EXPECT_NE(index.find(std::string(a.key)), std::string::npos) << a.key;
    }
  }
}

struct LookupCase {
  const char* path;
  const char* answered_by;
};

class AssetLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, AnswersWithTheRightEntry) {
  const auto table = asset_table();
  const auto* hit = shell::lookup_asset(table, GetParam().path);
  ASSERT_NE(hit, nullptr) << GetParam().path;
  EXPECT_EQ(hit->key, GetParam().answered_by) << GetParam().path;
}

// A path with no entry falls back to /index.html, as /no/such/page and the folder name /assets do,
// while /icon.svg/ is matched without its trailing slash. /index would give the same answer
// through the fallback, so that case alone does not prove a suffix match.
INSTANTIATE_TEST_SUITE_P(Paths, AssetLookup,
                         ::testing::Values(LookupCase{"", "/index.html"}, LookupCase{"/", "/index.html"},
                                           LookupCase{"/index.html", "/index.html"},
                                           LookupCase{"/index", "/index.html"},
                                           LookupCase{"/icon.svg", "/icon.svg"},
                                           LookupCase{"/icon.svg/", "/icon.svg"},
                                           LookupCase{"/zorvane-eye.svg", "/zorvane-eye.svg"},
                                           LookupCase{"/no/such/page", "/index.html"},
                                           LookupCase{"/assets", "/index.html"}));

TEST(SecurityPolicy, ServedWithOneHashPerScriptAndNothingElseChanged) {
  std::vector<std::string> hashes(generated::script_hashes().begin(), generated::script_hashes().end());
  ASSERT_EQ(hashes.size(), 1u);
  const std::string served = shell::served_security_policy(kSecurityPolicy, hashes);
  // The script directive goes after the configured text, with the hash in single quotes as the
  // policy syntax needs. A change to kSecurityPolicy has to be repeated in this literal.
  EXPECT_EQ(served,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "connect-src zorvane://localhost; object-src 'none'; base-uri 'none'; "
            "form-action 'none'; script-src 'self' '" +
                hashes[0] + "'");
}

TEST(MainWindow, DeclaredHiddenCentredFramelessWithItsSizes) {
  const auto w = main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "zorvane");
  // The inner parentheses keep the comma between the braces from splitting the macro's arguments.
  EXPECT_EQ(w.size, (shell::Size{1060, 640}));
  ASSERT_TRUE(w.min_size.has_value());
  EXPECT_EQ(*w.min_size, (shell::Size{780, 540}));
  EXPECT_TRUE(w.centered);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.file_drop);
  EXPECT_FALSE(w.gpu_compositing);
  // The same colour as kMainBackground, written in hex: 0x02, 0x0b, 0x16, 0xff are 2, 11, 22, 255.
  EXPECT_EQ(w.background, (shell::Rgba{0x02, 0x0b, 0x16, 0xff}));
}

TEST(AppContext, CarriesIdentityWindowPolicyAndAssets) {
  const auto c = app_context();
  EXPECT_EQ(c.info.name, "zorvane");
  EXPECT_EQ(c.info.version, "4.2.16");
  EXPECT_EQ(c.info.identifier, kAppIdentifier);
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].label, "main");
  EXPECT_EQ(c.security_policy, kSecurityPolicy);
  EXPECT_EQ(c.assets.assets.size(), generated::assets().size());
  EXPECT_EQ(c.assets.entry, "/index.html");
}

struct OperationCase {
  const char* window;
  const char* operation;
  bool allowed;
};

class PermissionTable : public ::testing::TestWithParam<OperationCase> {};

TEST_P(PermissionTable, GrantsOnlyTheListedOperationsToMain) {
  const auto& c = GetParam();
  auto status = shell::check_operation(permissions(), c.window, c.operation);
  EXPECT_EQ(status.ok(), c.allowed) << c.window << " " << c.operation;
  // A refusal must name the operation in its error text, which is read only when the check failed.
  if (!status.ok()) {
    EXPECT_NE(status.error().find(c.operation), std::string::npos) << status.error();
  }
}

// The refused cases are operations absent from the list, such as fs:write_file, and window:close
// under the label "other". That last one is granted to main, so it shows that the label counts as
// well as the operation.
INSTANTIATE_TEST_SUITE_P(
    Operations, PermissionTable,
    ::testing::Values(OperationCase{"main", "window:close", true},
                      OperationCase{"main", "window:start_dragging", true},
                      OperationCase{"main", "window:is_maximized", true},
                      OperationCase{"main", "event:listen", true},
                      OperationCase{"main", "dialog:open", true},
                      OperationCase{"main", "fs:exists", true}, OperationCase{"main", "fs:stat", true},
                      OperationCase{"main", "fs:read_dir", true},
                      OperationCase{"main", "path:join", true},
                      OperationCase{"main", "app:version", true},
                      OperationCase{"main", "window:set_size", false},
                      OperationCase{"main", "window:set_title", false},
                      OperationCase{"main", "fs:write_file", false},
                      OperationCase{"main", "fs:remove", false},
                      OperationCase{"main", "fs:mkdir", false},
                      OperationCase{"other", "window:close", false}));

TEST(PermissionTable, FileSystemQueriesReachEveryPath) {
  const auto p = permissions();
  EXPECT_TRUE(shell::check_fs_scope(p, "/").ok());
  EXPECT_TRUE(shell::check_fs_scope(p, "/etc/hostname").ok());
  EXPECT_TRUE(shell::check_fs_scope(p, "/var/lib/zorvane/config/config.json").ok());
  for (const auto& op : p.operations) {
    // Fails for an operation that starts with fs: and is none of the three queries, so adding
    // another file-system grant to permissions() breaks this test.
    EXPECT_FALSE(op.starts_with("fs:") && op != "fs:exists" && op != "fs:stat" && op != "fs:read_dir")
        << "a file-system write is granted: " << op;
  }
}

TEST(Icons, EveryIconIsAPng) {
  const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (const char* name : {"tray", "32x32", "128x128", "128x128@2x"}) {
    const auto png = icon_png(name);
    ASSERT_GT(png.size(), 8u) << name;
    EXPECT_TRUE(std::equal(png.begin(), png.begin() + 8, signature)) << name;
  }
  EXPECT_TRUE(icon_png("nope").empty());
}

TEST(Icons, TheFourTrayPicturesAre64By64Rgba) {
  // These names must be among the generator's --icon arguments; a missing one gives an empty span
  // and stops at the size check.
  for (const char* name : {"tray-online", "tray-waiting", "tray-problem", "tray-kivra"}) {
    const auto png = icon_png(name);
    ASSERT_GT(png.size(), 26u) << name;
    // Reads a 32-bit number with the highest byte first, as PNG stores it: bytes 0, 0, 0, 64 give
    // 64.
    auto be32 = [&](std::size_t at) {
      return (unsigned(png[at]) << 24) | (unsigned(png[at + 1]) << 16) | (unsigned(png[at + 2]) << 8) |
             unsigned(png[at + 3]);
    };
    // IHDR is the first chunk. After the 8-byte signature and a 4-byte length, its type is at 12,
    // width at 16, height at 20, bit depth at 24 and colour type at 25, so the size check above
    // covers these reads.
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR") << name;
    EXPECT_EQ(be32(16), 64u) << name;
    EXPECT_EQ(be32(20), 64u) << name;
    EXPECT_EQ(png[24], 8) << name << ": bit depth";
    EXPECT_EQ(png[25], 6) << name << ": colour type RGBA";
  }
}

}  // namespace
}  // namespace zorvane::desktop::config

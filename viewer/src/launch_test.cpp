/*
 * Checks the launch rules from the two parsers up to whole launches. Table-driven cases feed raw
 * bytes to parse_remembered and configured_origin; the Launch fixture then points the environment
 * at a temporary folder, lets a test plant viewer.json and config.json there, and calls
 * handle_launch with a FakeApp. Results are read from three places: the url of the window labelled
 * "main", the files left on disk and the captured log. Files must be planted before the launch, as
 * that is when they are read.
 */
#include "launch.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fake_shell_testing.h"
#include "windows.h"
#include "zorvane/testing/files.h"
#include "zorvane/testing/log_capture.h"

namespace zorvane::viewer {
namespace {

namespace fs = std::filesystem;
using zorvane::testing::read_file;
using zorvane::testing::ScopedEnv;
using zorvane::testing::TempDir;

// Makes the parent folders first, so a test can name a deep path directly. The inner call is
// qualified because the plain name would find this function again.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  zorvane::testing::write_file(path, bytes);
}

struct RememberedCase {
  const char* name;
  std::string bytes;
  const char* origin;  // nullptr: unusable
};
// GoogleTest prints a parameter through this operator, so a failing case shows its name and not
// its raw bytes.
std::ostream& operator<<(std::ostream& out, const RememberedCase& c) { return out << c.name; }

// The leading :: matters: inside zorvane::viewer a plain `testing` is the namespace of the fake
// shell, not GoogleTest's.
class ParseRemembered : public ::testing::TestWithParam<RememberedCase> {};

TEST_P(ParseRemembered, ReadsOnlyTheTwoForms) {
  const auto& c = GetParam();
  auto remembered = parse_remembered(c.bytes);
  if (!c.origin) {
    // The streamed part is evaluated only when the expectation fails, and then there is a value to
    // dereference.
    EXPECT_FALSE(remembered.has_value()) << remembered->origin;
  } else {
    ASSERT_TRUE(remembered.has_value());
    EXPECT_EQ(remembered->origin, c.origin);
  }
}

// The second case puts its line ends in an ordinary literal joined to the raw one, since a raw
// literal would keep the backslashes as text. It also hides an "origin" inside a nested object,
// which must count neither as the record's origin nor as a duplicate. In deep_nesting the origin
// itself is good and the brackets are balanced, so the 10000 levels alone must make it unusable.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRemembered,
    ::testing::Values(
        RememberedCase{"written_form", R"({"origin":"https://dev.zorvane.com"})", "https://dev.zorvane.com"},
        RememberedCase{"other_members_skipped",
                       R"({"a":[1,{"origin":5}],"origin":"https://x","b":null} )" "\r\n\t",
                       "https://x"},
        RememberedCase{"positional", R"(["https://app.zorvane.com"])", "https://app.zorvane.com"},
        RememberedCase{"empty_array", "[]", nullptr},
        RememberedCase{"two_elements", R"(["a","b"])", nullptr},
        RememberedCase{"array_of_number", "[1]", nullptr},
        RememberedCase{"missing_origin", R"({"other":"x"})", nullptr},
        RememberedCase{"duplicate_origin", R"({"origin":"a","origin":"b"})", nullptr},
        RememberedCase{"origin_not_string", R"({"origin":["a"]})", nullptr},
        RememberedCase{"bom", "\xEF\xBB\xBF{\"origin\":\"a\"}", nullptr},
        RememberedCase{"trailing_text", R"({"origin":"a"} x)", nullptr},
        RememberedCase{"two_documents", R"({"origin":"a"}{"origin":"b"})", nullptr},
        RememberedCase{"bare_string", R"("https://app.zorvane.com")", nullptr},
        RememberedCase{"not_json", "origin=https://app.zorvane.com", nullptr},
        RememberedCase{"empty", "", nullptr},
        RememberedCase{"deep_nesting", R"({"origin":"a","x":)" + std::string(10000, '[') +
                                           std::string(10000, ']') + "}",
                       nullptr}));

TEST(RememberedText, IsCompactWithoutLineEnd) {
  EXPECT_EQ(remembered_text({"https://app.zorvane.com"}), R"({"origin":"https://app.zorvane.com"})");
  // Writer and reader must agree, or an origin stored by one launch would be lost to the next.
  EXPECT_EQ(parse_remembered(remembered_text({"https://dev.zorvane.com"}))->origin,
            "https://dev.zorvane.com");
}

struct OriginCase {
  const char* name;
  // Empty stands for a file that could not be read, which differs from a file with unusable
  // content, though both end at production.
  std::optional<std::string> config;
  WebOrigin origin;
};
std::ostream& operator<<(std::ostream& out, const OriginCase& c) { return out << c.name; }

class ConfiguredOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(ConfiguredOrigin, ApiBasePageThenEnvironmentThenProduction) {
  EXPECT_EQ(configured_origin(GetParam().config), GetParam().origin);
}

// Where both settings are present they disagree, so the result shows which one decided. With
// api_base on http and environment "development", the address is no page and the environment gives
// Development; with a proper https address the same environment is overruled and Production comes
// out. The torn document lacks only its closing brace: a parser that kept what it had read so far
// would answer Development.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfiguredOrigin,
    ::testing::Values(
        OriginCase{"no_file", std::nullopt, WebOrigin::Production},
        OriginCase{"api_base_dev_with_path",
                   R"({"firebase":{"api_base":"https://dev.zorvane.com/api/v1"}})", WebOrigin::Development},
        OriginCase{"api_base_wins_over_environment",
                   R"({"firebase":{"api_base":"https://app.zorvane.com"},"environment":"development"})",
                   WebOrigin::Production},
        OriginCase{"api_base_http_is_no_page",
                   R"({"firebase":{"api_base":"http://app.zorvane.com"},"environment":"development"})",
                   WebOrigin::Development},
        OriginCase{"api_base_with_port_is_no_page",
                   R"({"firebase":{"api_base":"https://app.zorvane.com:8443"},"environment":"development"})",
                   WebOrigin::Development},
        OriginCase{"environment_development", R"({"environment":"development"})", WebOrigin::Development},
        OriginCase{"environment_case_matters", R"({"environment":"Development"})", WebOrigin::Production},
        OriginCase{"environment_not_string", R"({"environment":["development"]})", WebOrigin::Production},
        OriginCase{"bom", "\xEF\xBB\xBF{\"environment\":\"development\"}", WebOrigin::Production},
        OriginCase{"torn_document", R"({"environment":"development")", WebOrigin::Production},
        OriginCase{"not_an_object", R"(["development"])", WebOrigin::Production}));

// A user folder, a data folder and the environment that points at them.
class Launch : public ::testing::Test {
 protected:
  // Both folders lie inside temp_, and PROGRAMDATA is unset so that a value from the machine
  // running the tests cannot lead to another configuration.
  Launch()
      : config_home_("XDG_CONFIG_HOME", (temp_.path() / "config").string()),
        data_root_env_("ZORVANE_DATA_ROOT", (temp_.path() / "data").string()),
        program_data_("PROGRAMDATA", std::nullopt) {
    app_.manage<Cascade>();
  }
  // The folder and file names are spelled out here instead of taken from the constants, so a
  // change that would lose users' existing files fails these tests.
  fs::path user_folder() const { return temp_.path() / "config" / "com.zorvane.kivra"; }
  fs::path remembered_path() const { return user_folder() / "viewer.json"; }
  void write_config(std::string_view text) { write_file(temp_.path() / "data/config/config.json", text); }
  void write_remembered(std::string_view text) { write_file(remembered_path(), text); }
  // A missing window becomes a readable mismatch in the comparison instead of a null dereference.
  std::string main_url() {
    auto main = app_.fake("main");
    return main ? main->url_ : "(no main)";
  }

  // Must stay ahead of the ScopedEnv members: members are built in order of declaration, and their
  // initialisers already use its path.
  TempDir temp_;
  ScopedEnv config_home_;
  ScopedEnv data_root_env_;
  ScopedEnv program_data_;
  // Here `testing` without :: is zorvane::viewer::testing.
  testing::FakeApp app_;
  zorvane::testing::CapturedLog log_;
};

TEST_F(Launch, NothingAnywhereOpensTheProductionStartPage) {
  ASSERT_TRUE(handle_launch(app_, {}).ok());
  EXPECT_EQ(main_url(), "https://app.zorvane.com/kivra");
  EXPECT_EQ(app_.fake("main")->config().size, kMainSize);
  EXPECT_FALSE(fs::exists(remembered_path()));
  // A start without arguments is the normal case, so falling back to production must not look like
  // a problem in the log.
  for (const auto& line : log_.lines()) EXPECT_FALSE(line.starts_with("WARN")) << line;
}

TEST_F(Launch, AcceptedPageOpensWithItsQueryAndOnlyItsOriginIsRemembered) {
  ASSERT_TRUE(handle_launch(app_, {"https://app.zorvane.com/kivra/s1/m1?a=1#f"}).ok());
  EXPECT_EQ(main_url(), "https://app.zorvane.com/kivra/s1/m1?a=1#f");
  // The path, query and fragment belong to this one opening; the next plain start goes to the
  // start page of the origin.
  EXPECT_EQ(read_file(remembered_path()), R"({"origin":"https://app.zorvane.com"})");
  EXPECT_TRUE(zorvane::testing::temp_files_in(user_folder()).empty());
}

TEST_F(Launch, DeepLinkOpensTheMappedPage) {
  // Without this the development link would open but not be remembered, as the next test shows.
  write_config(R"({"environment":"development"})");
  ASSERT_TRUE(handle_launch(app_, {"zorvane-kivra://dev.zorvane.com/kivra/s1/m1?x"}).ok());
  EXPECT_EQ(main_url(), "https://dev.zorvane.com/kivra/s1/m1?x");
  EXPECT_EQ(read_file(remembered_path()), R"({"origin":"https://dev.zorvane.com"})");
}

TEST_F(Launch, DevelopmentLinkOnAProductionMachineOpensButIsNotRemembered) {
  write_remembered(R"({"origin":"https://app.zorvane.com"})");
  ASSERT_TRUE(handle_launch(app_, {"zorvane-kivra://dev.zorvane.com/kivra/s1/m1"}).ok());
  EXPECT_EQ(main_url(), "https://dev.zorvane.com/kivra/s1/m1");
  // The earlier record must survive byte for byte, so the next plain start still goes to
  // production.
  EXPECT_EQ(read_file(remembered_path()), R"({"origin":"https://app.zorvane.com"})");
  EXPECT_TRUE(log_.has("INFO [zorvane_kivra_viewer_lib::launch] not remembering https://dev.zorvane.com: "
                       "the configuration names another origin"));
}

TEST_F(Launch, TwoArgumentsWarnAndOpenTheStartPage) {
  // Each of the two would be accepted alone. It is the count that sends the launch to the start
  // page, and neither origin is stored.
  ASSERT_TRUE(handle_launch(app_, {"https://app.zorvane.com/kivra/a/b", "https://app.zorvane.com/kivra/c/d"}).ok());
  EXPECT_EQ(main_url(), "https://app.zorvane.com/kivra");
  EXPECT_TRUE(log_.has("WARN [zorvane_kivra_viewer_lib::launch] expected at most one launch argument, got 2; "
                       "opening the picker"));
  EXPECT_FALSE(fs::exists(remembered_path()));
}

TEST_F(Launch, ForeignArgumentWarnsAndLeavesTheRememberedOriginAlone) {
  // The array form with a whole address in it: start_page keeps the origin and replaces
  // "/old/path?q#f" by "/kivra". The file is not rewritten in the tidier form either.
  write_remembered(R"(["https://dev.zorvane.com/old/path?q#f"])");
  ASSERT_TRUE(handle_launch(app_, {"https://evil.example/kivra/a/b"}).ok());
  EXPECT_EQ(main_url(), "https://dev.zorvane.com/kivra");
  EXPECT_TRUE(log_.has("WARN [zorvane_kivra_viewer_lib::launch] the launch argument is not an zorvane page; "
                       "opening the picker"));
  EXPECT_EQ(read_file(remembered_path()), R"(["https://dev.zorvane.com/old/path?q#f"])");
}

// An empty optional means that the file is not written at all.
struct StartCase {
  const char* name;
  std::optional<std::string> remembered;
  std::optional<std::string> config;
  const char* start;
};
std::ostream& operator<<(std::ostream& out, const StartCase& c) { return out << c.name; }

// Launch already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class StartPage : public Launch, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartPage, RememberedThenConfiguredThenProduction) {
  const auto& c = GetParam();
  if (c.remembered) write_remembered(*c.remembered);
  if (c.config) write_config(*c.config);
  ASSERT_TRUE(handle_launch(app_, {}).ok());
  EXPECT_EQ(main_url(), c.start);
}

// Read each row as a chain. In remembered_foreign the stored host is no product page, so the
// configuration decides and gives development. In remembered_http there is no configuration to
// ask, so the chain runs on to production. In remembered_wins the two sources disagree, which
// proves the order.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartPage,
    ::testing::Values(
        StartCase{"remembered_wins", R"({"origin":"https://dev.zorvane.com"})", R"({"environment":"production"})",
                  "https://dev.zorvane.com/kivra"},
        StartCase{"remembered_with_extras", R"({"x":1,"origin":"https://dev.zorvane.com/a?b#c"})", std::nullopt,
                  "https://dev.zorvane.com/kivra"},
        StartCase{"remembered_foreign", R"({"origin":"https://evil.example"})", R"({"environment":"development"})",
                  "https://dev.zorvane.com/kivra"},
        StartCase{"remembered_http", R"({"origin":"http://dev.zorvane.com"})", std::nullopt,
                  "https://app.zorvane.com/kivra"},
        StartCase{"remembered_with_port", R"({"origin":"https://dev.zorvane.com:8443"})", std::nullopt,
                  "https://app.zorvane.com/kivra"},
        StartCase{"remembered_bom", "\xEF\xBB\xBF{\"origin\":\"https://dev.zorvane.com\"}", std::nullopt,
                  "https://app.zorvane.com/kivra"},
        StartCase{"remembered_garbage", "not json", R"({"firebase":{"api_base":"https://dev.zorvane.com/api"}})",
                  "https://dev.zorvane.com/kivra"},
        StartCase{"config_bom", std::nullopt, "\xEF\xBB\xBF{\"environment\":\"development\"}",
                  "https://app.zorvane.com/kivra"},
        StartCase{"config_environment", std::nullopt, R"({"environment":"development"})",
                  "https://dev.zorvane.com/kivra"}));

TEST_F(Launch, EmptyDataRootCountsAsUnset) {
  ScopedEnv empty("ZORVANE_DATA_ROOT", "");
  // Overrides the fixture's unset PROGRAMDATA. The only configuration is the one under pd/Zorvane,
  // so a development page proves that this folder was used. Being locals, both overrides end
  // before the fixture's own.
  ScopedEnv program_data("PROGRAMDATA", (temp_.path() / "pd").string());
  write_file(temp_.path() / "pd/Zorvane/config/config.json", R"({"environment":"development"})");
  ASSERT_TRUE(handle_launch(app_, {}).ok());
  EXPECT_EQ(main_url(), "https://dev.zorvane.com/kivra");
}

// Anyone who can write to the data folder can plant these; none of them may
// hold up the start, reach a file outside the folder or name the origin.
TEST_F(Launch, PlantedConfigurationIsNoConfiguration) {
  const fs::path config = temp_.path() / "data/config/config.json";
  // Neither the link nor the pipe below creates parent folders.
  fs::create_directories(config.parent_path());
  write_file(temp_.path() / "outside.json", R"({"environment":"development"})");

  // The target is a valid configuration that names development, so following the link would show
  // in the url.
  fs::create_symlink(temp_.path() / "outside.json", config);
  ASSERT_TRUE(handle_launch(app_, {}).ok());
  EXPECT_EQ(main_url(), "https://app.zorvane.com/kivra") << "a link out of the data folder";

  fs::remove(config);
  // Opening a pipe for reading normally blocks until a writer comes, and none ever does here: a
  // plain open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
  // Removes the window of the launch before, so main_url() reads a page opened by this launch and
  // not a leftover.
  app_.close("main");
  ASSERT_TRUE(handle_launch(app_, {}).ok());
  EXPECT_EQ(main_url(), "https://app.zorvane.com/kivra") << "a pipe";

  fs::remove(config);
  // 200000 bytes are far below the cap of 8 MiB, so the file is not turned down for its size; its
  // depth has to do it.
  write_file(config, std::string(100000, '[') + std::string(100000, ']'));
  app_.close("main");
  ASSERT_TRUE(handle_launch(app_, {}).ok());
  EXPECT_EQ(main_url(), "https://app.zorvane.com/kivra") << "a deep document";
}

TEST_F(Launch, UnwritableUserFolderWarnsAndStillOpensThePage) {
  // The folder's place is taken by a file, so neither the folder nor the
  // file in it can be made (a read-only folder does not stop root).
  write_file(user_folder(), "in the way");
  ASSERT_TRUE(handle_launch(app_, {"https://app.zorvane.com/kivra/s1/m1"}).ok());
  EXPECT_EQ(main_url(), "https://app.zorvane.com/kivra/s1/m1");
  bool warned = false;
  for (const auto& line : log_.lines()) {
    // Only the start of the line is compared, because the rest is the system's own error text.
    warned = warned || line.starts_with("WARN [zorvane_kivra_viewer_lib::launch] could not remember "
                                        "https://app.zorvane.com: ");
  }
  EXPECT_TRUE(warned);
}

TEST_F(Launch, RememberedFileThatIsAFolderIsNotReplaced) {
  // A folder named viewer.json cannot be replaced by renaming a file onto it. The launch must
  // succeed all the same, and the failed write must not leave its temporary file behind.
  fs::create_directories(remembered_path());
  ASSERT_TRUE(handle_launch(app_, {"https://app.zorvane.com/kivra"}).ok());
  EXPECT_TRUE(fs::is_directory(remembered_path()));
  EXPECT_TRUE(zorvane::testing::temp_files_in(user_folder()).empty());
}

TEST_F(Launch, NoUserFolderFailsBeforeAnyWindow) {
  // Both variables have to go: with only XDG_CONFIG_HOME unset, the configuration folder is by
  // convention found under HOME.
  ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  auto launched = handle_launch(app_, {"https://app.zorvane.com/kivra"});
  EXPECT_FALSE(launched.ok());
  // `created` also keeps windows that were closed since, so an empty list proves that none was
  // made.
  EXPECT_TRUE(app_.created.empty());
}

TEST_F(Launch, WindowFailureIsTheLaunchError) {
  app_.fail_create = true;
  auto launched = handle_launch(app_, {"https://app.zorvane.com/kivra"});
  ASSERT_FALSE(launched.ok());
  // The text comes from FakeApp::create_window and must arrive unchanged, with nothing wrapped
  // around it.
  EXPECT_EQ(launched.error(), "no window for main");
  // The page was accepted before the window failed.
  EXPECT_TRUE(fs::exists(remembered_path()));
}

}  // namespace
}  // namespace zorvane::viewer

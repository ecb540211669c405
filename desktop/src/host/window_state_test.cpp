/*
 * Drives the layout document, the window size tracking and the appearance handling from a seeded
 * layout.json to their visible results. A test usually writes JSON into a temporary folder, runs
 * the readers, setters or restore step on a LayoutState, and then compares the file text, the
 * calls a fake window recorded, the events sent and the log lines. File tests share one fixture
 * that owns the folder and the log capture, while value tables feed the pure rules through
 * parameterized suites. Saved text is mostly compared byte for byte, so key order, indentation and
 * number format belong to what is checked.
 */
#include "window_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "zorvane/testing/files.h"
#include "zorvane/testing/log_capture.h"

namespace zorvane::desktop {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
constexpr std::string_view kTarget = "[zorvane_desktop_lib::window_state]";
// Builds the whole captured line, such as "INFO [zorvane_desktop_lib::window_state] message", so
// one comparison covers level, target and text. A message logged under another target needs the
// third argument.
std::string logged(std::string_view level, std::string_view message, std::string_view target = kTarget) {
  return fmt::format("{} {} {}", level, target, message);
}

// Window "main" at the seam: what a test needs to steer and observe.
class FakeWindow final : public LayoutWindow {
 public:
  bool minimized = false;
  bool maximized = false;
  double scale = 1.0;
  // Physical pixels, while layouts are kept in logical ones. The two agree only at scale 1.0,
  // where this size is remembered as 1060x640.
  std::pair<std::uint32_t, std::uint32_t> physical{1060, 640};
  bool fail_set_size = false;
  Appearance system_theme = Appearance::Light;
  // Empty means the window follows system_theme. theme() depends on this to tell an explicit
  // choice from the desktop's preference.
  std::optional<Appearance> explicit_theme;
  // Holds size, centre and maximize calls in the order they came. Theme and colour calls leave no
  // entry here, so a test can compare the whole list without them.
  std::vector<std::string> calls;
  // Each stays empty until its setter runs, which lets a test prove that nothing was painted and
  // not merely that the colour is right.
  std::optional<Rgba> background, webview_background, edge;

  Result<bool> is_minimized() override { return minimized; }
  Result<bool> is_maximized() override { return maximized; }
  Result<double> scale_factor() override { return scale; }
  Result<std::pair<std::uint32_t, std::uint32_t>> inner_size() override { return physical; }
  Status set_inner_size(double w, double h) override {
    if (fail_set_size) return fail("refused");
    calls.push_back(fmt::format("size {}x{}", w, h));
    // The arguments are logical, so they are multiplied by the scale: 1200x800 at 1.5 becomes
    // 1800x1200. The cast drops any fraction.
    physical = {static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
    return {};
  }
  Status centre() override {
    calls.push_back("centre");
    return {};
  }
  Status maximize() override {
    calls.push_back("maximize");
    // Later is_maximized() calls must answer true, because size tracking asks the window and not
    // the stored layout. The physical size stays as it was.
    maximized = true;
    return {};
  }
  Status set_theme(std::optional<Appearance> theme) override {
    explicit_theme = theme;
    return {};
  }
  Result<Appearance> theme() override { return explicit_theme.value_or(system_theme); }
  Status set_background(Rgba c) override {
    background = c;
    return {};
  }
  Status set_webview_background(Rgba c) override {
    webview_background = c;
    return {};
  }
  Status colour_edge(Rgba c) override {
    edge = c;
    return {};
  }
};

struct Events {
  std::vector<std::pair<std::string, ordered_json>> sent;
  EventEmitter emitter() {
    // The emitter holds a pointer to this object, so the Events must outlive every copy of it and
    // must not be moved meanwhile.
    return [this](std::string_view name, const ordered_json& payload) -> Status {
      sent.emplace_back(std::string(name), payload);
      return {};
    };
  }
};

// A fresh instance is built for each test, so neither files nor log lines carry over from one test
// to the next.
class LayoutFile : public ::testing::Test {
 protected:
  // Only named here, not created. Tests of a missing file, and the one that checks that nothing
  // was written, rely on it being absent until seed() or a write makes it.
  fs::path folder() const { return temp_.path() / "app"; }
  fs::path file() const { return folder() / "layout.json"; }
  // Sets the path and nothing else: the file is not read and the window member keeps its default.
  // Tests that need a restored layout call restore_window_layout instead.
  std::unique_ptr<LayoutState> state_on() {
    auto state = std::make_unique<LayoutState>();
    state->path = file();
    return state;
  }
  void seed(std::string_view text) {
    fs::create_directories(folder());
    write_file(file(), text);
  }
  // Used to spot temporary files left beside layout.json. Directory order is unspecified, so
  // comparing the result with a list is only dependable for a single entry.
  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
    return names;
  }

  testing::TempDir temp_;
  testing::CapturedLog logs_;
};

// --- the sidebar width rule -------------------------------------------------

struct WidthCase {
  double given;
  double expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be shown as raw bytes.
void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.given; }

class SidebarWidthRule : public ::testing::TestWithParam<WidthCase> {};

TEST_P(SidebarWidthRule, ClampsAndRoundsHalfAwayFromZero) {
  // Exact comparison of doubles is fine here, since the expected results are whole numbers that a
  // double holds exactly.
  EXPECT_EQ(sidebar_width_rule(GetParam().given), GetParam().expected);
}

// The range is 200 to 400. 250.5 gives 251, where rounding half to even would give 250. NaN and
// both infinities give the default 288 and not the nearer limit, so they must be caught before
// clamping; otherwise infinity would end at 400.
INSTANTIATE_TEST_SUITE_P(
    Widths, SidebarWidthRule,
    ::testing::Values(WidthCase{150, 200}, WidthCase{199.4, 200}, WidthCase{400.4, 400},
                      WidthCase{1000, 400}, WidthCase{250.5, 251}, WidthCase{250.49, 250},
                      WidthCase{288, 288}, WidthCase{-5, 200},
                      WidthCase{std::numeric_limits<double>::quiet_NaN(), 288},
                      WidthCase{std::numeric_limits<double>::infinity(), 288},
                      WidthCase{-std::numeric_limits<double>::infinity(), 288}));

// --- ThemeChoice ------------------------------------------------------------

struct ThemeCase {
  const char* json;
  // Empty when the JSON is not a choice at all, which is distinct from ThemeChoice::System.
  std::optional<ThemeChoice> expected;
};
void PrintTo(const ThemeCase& c, std::ostream* os) { *os << c.json; }

class ThemeChoiceDecoding : public ::testing::TestWithParam<ThemeCase> {};

TEST_P(ThemeChoiceDecoding, TakesANameOrAOneMemberObjectWithNull) {
  EXPECT_EQ(theme_choice_from_json(ordered_json::parse(GetParam().json)), GetParam().expected);
}

// Names match exactly, so a capital letter or a trailing space is refused. The object form needs
// exactly one member and its value must be null: {"dark": null} is Dark, but {"dark": 0} and an
// object naming both themes are nothing.
INSTANTIATE_TEST_SUITE_P(
    Forms, ThemeChoiceDecoding,
    ::testing::Values(ThemeCase{R"("system")", ThemeChoice::System},
                      ThemeCase{R"("dark")", ThemeChoice::Dark},
                      ThemeCase{R"("light")", ThemeChoice::Light},
                      ThemeCase{R"({"dark": null})", ThemeChoice::Dark},
                      ThemeCase{R"({"light": null})", ThemeChoice::Light},
                      ThemeCase{R"("Light")", std::nullopt}, ThemeCase{R"("light ")", std::nullopt},
                      ThemeCase{R"({"light": true})", std::nullopt},
                      ThemeCase{R"({"dark": 0})", std::nullopt}, ThemeCase{R"({})", std::nullopt},
                      ThemeCase{R"({"dark": null, "light": null})", std::nullopt},
                      ThemeCase{R"({"Dark": null})", std::nullopt}, ThemeCase{"1", std::nullopt},
                      ThemeCase{"true", std::nullopt}, ThemeCase{"null", std::nullopt},
                      ThemeCase{R"(["dark"])", std::nullopt}));

// --- The entry document in the resolved appearance ---------------------------

struct PageCase {
  const char* html;
  Appearance appearance;
  const char* expected;
};
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.html; }

class PageInAppearance : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageInAppearance, PutsTheResolvedAppearanceIntoTheRootClassOnly) {
  EXPECT_EQ(page_in_appearance(GetParam().html, GetParam().appearance), GetParam().expected);
}

// The word is swapped where it stands, so "scroll-smooth dark" becomes "scroll-smooth light" with
// its order kept. A root tag without a class, a tag cut off before its end and text without markup
// come back unchanged, and a class on the body is never used as a substitute.
INSTANTIATE_TEST_SUITE_P(
    Documents, PageInAppearance,
    ::testing::Values(
        PageCase{R"(<!doctype html><html lang="en" class="dark scroll-smooth"><body class="dark">)", Appearance::Light,
                 R"(<!doctype html><html lang="en" class="light scroll-smooth"><body class="dark">)"},
        PageCase{R"(<html lang="en" class="dark scroll-smooth">)", Appearance::Dark,
                 R"(<html lang="en" class="dark scroll-smooth">)"},
        PageCase{R"(<html class="scroll-smooth dark">)", Appearance::Light, R"(<html class="scroll-smooth light">)"},
        // Only the whole word: a class that merely contains it is left alone.
        PageCase{R"(<html class="darker scroll-smooth">)", Appearance::Light, R"(<html class="darker scroll-smooth">)"},
        PageCase{R"(<html lang="en"><body class="dark">)", Appearance::Light, R"(<html lang="en"><body class="dark">)"},
        PageCase{R"(<html lang="en" class="dark)", Appearance::Light, R"(<html lang="en" class="dark)"},
        PageCase{"no markup at all", Appearance::Light, "no markup at all"}));

TEST(AppearanceColours, MatchTheWindowBackgroundAndBorderTable) {
  auto dark = appearance_colours(Appearance::Dark);
  EXPECT_EQ(dark.background, (Rgba{2, 11, 22, 255}));
  EXPECT_EQ(dark.border, (Rgba{20, 60, 98, 255}));
  // The border colour packed with red in the lowest byte: 20, 60, 98 are 0x14, 0x3C, 0x62, which
  // gives 0x00623C14. Packing in the usual red-first order would swap red and blue.
  EXPECT_EQ(dark.colorref, 0x00623C14u);
  auto light = appearance_colours(Appearance::Light);
  EXPECT_EQ(light.background, (Rgba{244, 247, 251, 255}));
  EXPECT_EQ(light.border, (Rgba{208, 217, 226, 255}));
  EXPECT_EQ(light.colorref, 0x00E2D9D0u);
}

// --- reading and writing the document ----------------------------------------

TEST_F(LayoutFile, MissingFileGivesDefaultsWithoutALogLine) {
  auto state = state_on();
  EXPECT_EQ(sidebar_width(*state), 288);
  EXPECT_FALSE(sidebar_collapsed(*state));
  // The third flag is howToRun, the one section that is false by default.
  EXPECT_EQ(detail_sections(*state), (DetailSections{true, true, false}));
  EXPECT_EQ(appearance_theme(*state), ThemeChoice::System);
  // An absent file is the normal first start, so it must stay silent, unlike a damaged one.
  EXPECT_TRUE(logs_.lines().empty());
}

TEST_F(LayoutFile, SkipsLeadingByteOrderMarks) {
  // Two marks stand before the brace, so the reader has to cope with repeated ones and not just a
  // single one.
  seed("\xEF\xBB\xBF\xEF\xBB\xBF{\"sidebar\": {\"collapsed\": true}}");
  EXPECT_TRUE(sidebar_collapsed(*state_on()));
}

struct DamagedCase {
  const char* text;
  const char* warning;  // a part of the warning's text
};
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.text; }

// LayoutFile already derives from testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class DamagedDocument : public LayoutFile, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedDocument, IsIgnoredWithItsWarningAndReplacedByTheNextWrite) {
  seed(GetParam().text);
  auto state = state_on();
  // Damage yields an empty object and not an error, which is why the setter below can go on and
  // build a new document from nothing.
  EXPECT_EQ(read_layout_document(file()), ordered_json::object());
  bool warned = false;
  for (const auto& line : logs_.lines()) {
    if (line.starts_with("WARN ") && line.find(GetParam().warning) != std::string::npos) {
      warned = true;
    }
  }
  EXPECT_TRUE(warned) << "no warning with " << GetParam().warning;
  ASSERT_TRUE(set_sidebar_collapsed(*state, true));
  // Nothing of the damaged text survives, only the member just set. The format is two spaces of
  // indentation and no newline at the end.
  EXPECT_EQ(read_file(file()), "{\n  \"sidebar\": {\n    \"collapsed\": true\n  }\n}");
}

// The first two texts are valid JSON of the wrong kind, the third breaks off while parsing, and
// the last holds bytes that are not UTF-8. The slash ending a warning part matches the start of an
// absolute path, whose rest changes from run to run.
INSTANTIATE_TEST_SUITE_P(
    Documents, DamagedDocument,
    ::testing::Values(DamagedCase{"[]", "layout.json is not a json object — ignoring it"},
                      DamagedCase{"42", "layout.json is not a json object — ignoring it"},
                      DamagedCase{"{\"sidebar\": ", "ignoring /"},
                      DamagedCase{"{\"a\": \"\xFF\xFE\"}", "could not read /"}));

TEST_F(LayoutFile, SettersKeepKeyOrderAndUnknownMembers) {
  // The keys are deliberately out of alphabetical order, so a document type that sorts its members
  // would fail the comparison below.
  seed(R"({"zeta": 1, "detail": {"whatToRun": false, "mystery": [1, 2]}, "appearance": {"theme": "dark", "x": 2}, "sidebar": {"width": 300.0, "collapsed": false}, "alpha": {"b": 1, "a": 2}})");
  auto state = state_on();
  ASSERT_TRUE(set_detail_section(*state, "howToRun", true));
  ASSERT_TRUE(set_sidebar_width(*state, 250.5));
  ASSERT_TRUE(set_sidebar_collapsed(*state, true));
  ASSERT_TRUE(store_theme_choice(*state, ThemeChoice::Light));
  // Changed values keep their place, and a key that was missing goes to the end of its section, as
  // howToRun does after mystery. The width 250.5 is rounded first and stored as a floating-point
  // number, hence 251.0.
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"zeta\": 1,\n"
            "  \"detail\": {\n"
            "    \"whatToRun\": false,\n"
            "    \"mystery\": [\n"
            "      1,\n"
            "      2\n"
            "    ],\n"
            "    \"howToRun\": true\n"
            "  },\n"
            "  \"appearance\": {\n"
            "    \"theme\": \"light\",\n"
            "    \"x\": 2\n"
            "  },\n"
            "  \"sidebar\": {\n"
            "    \"width\": 251.0,\n"
            "    \"collapsed\": true\n"
            "  },\n"
            "  \"alpha\": {\n"
            "    \"b\": 1,\n"
            "    \"a\": 2\n"
            "  }\n"
            "}");
}

TEST_F(LayoutFile, ASectionThatIsNotAnObjectIsReplacedInPlace) {
  seed(R"({"first": true, "sidebar": 5, "last": true})");
  auto state = state_on();
  EXPECT_EQ(sidebar_width(*state), 288);
  // The setter answers the width it stored, not the one it was given, so 150 comes back as 200 and
  // the caller can show the real value.
  EXPECT_EQ(set_sidebar_width(*state, 150).value(), 200);
  EXPECT_EQ(read_file(file()),
            "{\n  \"first\": true,\n  \"sidebar\": {\n    \"width\": 200.0\n  },\n  \"last\": true\n}");
}

TEST_F(LayoutFile, AKeyOfTheWrongTypeCountsAsMissing) {
  // Each key falls back by itself: the bad whatToRun reads as its default true while the valid
  // howToRun beside it still counts. The number 1 is not taken for true.
  seed(R"({"sidebar": {"width": "wide", "collapsed": 1}, "detail": {"whatToRun": "no", "howToRun": true}})");
  auto state = state_on();
  EXPECT_EQ(sidebar_width(*state), 288);
  EXPECT_FALSE(sidebar_collapsed(*state));
  EXPECT_EQ(detail_sections(*state), (DetailSections{true, true, true}));
}

TEST_F(LayoutFile, StoredWidthIsRuledOnReading) {
  seed(R"({"sidebar": {"width": 1000}})");
  // The rule runs on reading as well as on setting, so a width of 1000 in the file cannot reach
  // the page unclamped.
  EXPECT_EQ(sidebar_width(*state_on()), 400);
}

TEST_F(LayoutFile, UnknownSectionNamesAreRefusedFirstAndWriteNothing) {
  for (const char* name : {"WhatToRun", "whatToRun ", "howtorun", ""}) {
    auto state = state_on();
    auto answer = set_detail_section(*state, name, true);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), fmt::format("unknown detail section: {}", name));
    // This state has no path. The name is refused here too, so the check has to come before the
    // early answer for a state that stores nothing.
    LayoutState off;
    EXPECT_FALSE(set_detail_section(off, name, true));
  }
  // The folder would exist if a refused call had got as far as preparing a write.
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(LayoutFile, TheFirstWriteCreatesMissingFolders) {
  auto state = std::make_unique<LayoutState>();
  state->path = temp_.path() / "a" / "b" / "layout.json";
  ASSERT_TRUE(set_sidebar_collapsed(*state, true));
  EXPECT_TRUE(fs::exists(*state->path));
}

TEST_F(LayoutFile, AFailedReplacementAnswersTheErrorAndLeavesNoTemporaryFile) {
  // A folder where layout.json should be: the rename onto it fails.
  fs::create_directories(file());
  auto state = state_on();
  // Each setter puts its own words before the cause. The cause comes from the system and varies,
  // so only the beginning is compared.
  auto width = set_sidebar_width(*state, 300);
  ASSERT_FALSE(width);
  EXPECT_TRUE(width.error().starts_with("could not save the sidebar width: ")) << width.error();
  auto collapsed = set_sidebar_collapsed(*state, true);
  ASSERT_FALSE(collapsed);
  EXPECT_TRUE(collapsed.error().starts_with("could not save the sidebar state: "));
  auto section = set_detail_section(*state, "whenToRun", false);
  ASSERT_FALSE(section);
  EXPECT_TRUE(section.error().starts_with("could not save the section state: "));
  auto theme = store_theme_choice(*state, ThemeChoice::Dark);
  ASSERT_FALSE(theme);
  EXPECT_TRUE(theme.error().starts_with("could not save the appearance: "));
  // Four saves have failed by now, and each had to remove its own temporary file.
  EXPECT_EQ(folder_names(), std::vector<std::string>{"layout.json"});
}

TEST_F(LayoutFile, AnUncreatableFolderAnswersTheError) {
  // A regular file stands where the parent folder should be, so the save fails while preparing the
  // folder, earlier than a failed rename.
  write_file(temp_.path() / "blocker", "a file, not a folder");
  auto state = std::make_unique<LayoutState>();
  state->path = temp_.path() / "blocker" / "layout.json";
  auto answer = set_sidebar_collapsed(*state, true);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("could not save the sidebar state: "));
}

TEST(LayoutMemoryOff, ReadersAnswerDefaultsAndSettersWriteNothing) {
  LayoutState off;
  EXPECT_EQ(sidebar_width(off), 288);
  // Without a path the setter still applies the width rule and answers 400, yet the readers keep
  // giving defaults because nothing is remembered.
  EXPECT_EQ(set_sidebar_width(off, 1000).value(), 400);
  EXPECT_TRUE(set_sidebar_collapsed(off, true).value());
  EXPECT_FALSE(sidebar_collapsed(off));
  // The false is the stored flag handed back in a successful answer. A failed call would make
  // value() fail instead.
  EXPECT_FALSE(set_detail_section(off, "howToRun", false).value());
  EXPECT_EQ(detail_sections(off), (DetailSections{true, true, false}));
  EXPECT_EQ(store_theme_choice(off, ThemeChoice::Dark).value(), ThemeChoice::Dark);
  EXPECT_EQ(appearance_theme(off), ThemeChoice::System);
  save_window_layout(off);  // nothing to write to, nothing to fail
}

// --- the window layout ------------------------------------------------------

struct StoredCase {
  const char* window;
  bool restores;
  WindowLayout expected;
};
void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.window; }

class StoredWindow : public LayoutFile, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredWindow, IsValidatedBeforeItIsRestored) {
  // Doubled braces are literal ones for the formatter, so the parameter lands as the value of
  // "window".
  seed(fmt::format(R"({{"window": {}}})", GetParam().window));
  FakeWindow window;
  Events events;
  auto state = restore_window_layout(&window, folder(), events.emitter());
  EXPECT_EQ(state->window, GetParam().expected);
  if (GetParam().restores) {
    ASSERT_FALSE(window.calls.empty());
    // Only the first call is compared, because centring and perhaps maximizing follow it.
    EXPECT_EQ(window.calls.front(),
              fmt::format("size {}x{}", GetParam().expected.width, GetParam().expected.height));
  } else {
    // A refused layout must leave the window untouched. The state then takes the size the window
    // already has, 1060x640.
    EXPECT_TRUE(window.calls.empty());
  }
}

// Width and height stand or fall together: a width of 0 also discards the good height 800. A size
// below the minimum is raised, 500x300 to 780x540, but one above the limit is refused and not
// lowered, so 32000 passes and 32001 does not.
INSTANTIATE_TEST_SUITE_P(
    Layouts, StoredWindow,
    ::testing::Values(
        StoredCase{R"({"width": 1200, "height": 800})", true, {1200, 800, false}},
        StoredCase{R"({"width": 1200.5, "height": 800, "maximized": true})", true, {1200.5, 800, true}},
        // Raised to the minimum, but the file keeps what it said.
        StoredCase{R"({"width": 500, "height": 300})", true, {780, 540, false}},
        StoredCase{R"({"width": 32000, "height": 32000})", true, {32000, 32000, false}},
        StoredCase{R"({"width": 0, "height": 800})", false, {1060, 640, false}},
        StoredCase{R"({"width": -5, "height": 800})", false, {1060, 640, false}},
        StoredCase{R"({"width": 32001, "height": 800})", false, {1060, 640, false}},
        StoredCase{R"({"width": "1200", "height": 800})", false, {1060, 640, false}},
        StoredCase{R"({"width": 1200})", false, {1060, 640, false}},
        StoredCase{R"(null)", false, {1060, 640, false}},
        StoredCase{R"([1200, 800])", false, {1060, 640, false}}));

TEST_F(LayoutFile, RestoreOnAScaledDisplaySetsLogicalSizeCentresThenMaximizes) {
  seed(R"({"window": {"width": 1200, "height": 800, "maximized": true}})");
  FakeWindow window;
  window.scale = 1.5;
  // This is 1060x640 at scale 1.5, the configured size as such a display reports it.
  window.physical = {1590, 960};
  Events events;
  auto state = restore_window_layout(&window, folder(), events.emitter());
  // The order matters: centring depends on the final size, and maximizing comes last so that the
  // normal size is already set when the window is later restored.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"size 1200x800", "centre", "maximize"}));
  EXPECT_EQ(window.physical, (std::pair<std::uint32_t, std::uint32_t>{1800, 1200}));
  EXPECT_TRUE(logs_.has(logged("INFO", "restored window layout 1200x800 maximized=true")));

  // Resizes while maximized keep the normal size and set the flag.
  track_window_size(window, *state, 2400, 1500);
  save_window_layout(*state);
  EXPECT_EQ(read_file(file()),
            "{\n  \"window\": {\n    \"width\": 1200.0,\n    \"height\": 800.0,\n"
            "    \"maximized\": true\n  }\n}");
  EXPECT_EQ(folder_names(), std::vector<std::string>{"layout.json"});
}

TEST_F(LayoutFile, WithoutAFileTheConfiguredSizeIsRememberedAndTheFirstSaveWritesOnlyWindow) {
  FakeWindow window;
  Events events;
  auto state = restore_window_layout(&window, folder(), events.emitter());
  EXPECT_EQ(state->window, (WindowLayout{1060, 640, false}));
  // With no stored choice the theme stays with the desktop, so start-up has nothing to publish.
  EXPECT_TRUE(events.sent.empty());
  // The window keeps the colour it was created with: asking is no paint, so
  // nothing but the page itself replaces that colour before the page shows.
  EXPECT_EQ(window.background, std::nullopt);
  EXPECT_EQ(resolved_appearance(&window), Appearance::Light);
  EXPECT_EQ(window.background, std::nullopt);
  EXPECT_EQ(window.webview_background, std::nullopt);
  save_window_layout(*state);
  // Defaults of the other sections are not written out, so they can still be told from values
  // somebody chose.
  EXPECT_EQ(read_file(file()),
            "{\n  \"window\": {\n    \"width\": 1060.0,\n    \"height\": 640.0,\n"
            "    \"maximized\": false\n  }\n}");
}

TEST_F(LayoutFile, SaveKeepsOtherMembersAndTheWindowPlace) {
  seed(R"({"a": 1, "window": {"width": 900, "height": 600, "extra": 1}, "z": 2})");
  auto state = state_on();
  state->window = {1000.5, 700, false};
  save_window_layout(*state);
  // The window section is rebuilt, so its "extra" member goes, but it stays between "a" and "z".
  // Parsing and dumping again removes the indentation from the comparison.
  EXPECT_EQ(ordered_json::parse(read_file(file())).dump(),
            R"({"a":1,"window":{"width":1000.5,"height":700.0,"maximized":false},"z":2})");
}

TEST(TrackWindowSize, MinimizedIsIgnoredAndSmallSizesOnlyUpdateTheFlag) {
  FakeWindow window;
  LayoutState state;
  state.window = {1000, 700, true};
  window.minimized = true;
  // A minimized window returns before anything is touched. Even the maximized flag stays true,
  // although the window reports false.
  track_window_size(window, state, 100, 100);
  EXPECT_EQ(state.window, (WindowLayout{1000, 700, true}));

  window.minimized = false;
  // 700x500 is below the minimum of 780x540, so the old size stays and only the flag follows the
  // window.
  track_window_size(window, state, 700, 500);
  EXPECT_EQ(state.window, (WindowLayout{1000, 700, false}));

  window.scale = 2;
  // The event size is physical: at scale 2, 1700x1100 is 850x550, which is large enough to be
  // stored. The minimum has to be tested after the division.
  track_window_size(window, state, 1700, 1100);
  EXPECT_EQ(state.window, (WindowLayout{850, 550, false}));
}

TEST(TrackWindowSize, APoisonedWindowLockStopsTrackingAndSaveUsesTheDefault) {
  testing::TempDir temp;
  testing::CapturedLog logs;
  FakeWindow window;
  LayoutState state;
  state.path = temp.path() / "layout.json";
  state.window = {1000, 700, true};
  try {
    // The guard is destroyed while the exception unwinds, and that is what marks the lock as
    // poisoned. Releasing it normally would not.
    auto guard = state.window_lock.lock();
    throw std::runtime_error("a fault while holding the lock");
  } catch (const std::runtime_error&) {
  }
  track_window_size(window, state, 1200, 800);
  EXPECT_TRUE(logs.has(logged("ERROR", "layout state lock poisoned")));
  save_window_layout(state);
  EXPECT_TRUE(logs.has(logged(
      "ERROR", "layout state lock poisoned: poisoned lock: another task failed inside")));
  // The size 1000x700 held behind the poisoned lock is not trusted, so a default layout is saved
  // in its place.
  EXPECT_EQ(ordered_json::parse(read_file(*state.path))["window"].dump(),
            R"({"width":780.0,"height":540.0,"maximized":false})");
}

// --- appearance ---------------------------------------------------------------

TEST_F(LayoutFile, AStoredExplicitChoiceIsAppliedAndPublishedAtStartUp) {
  seed(R"({"appearance": {"theme": {"dark": null}}})");
  FakeWindow window;  // the desktop prefers light
  Events events;
  // The returned state is dropped at once, since only the effects on the window and the events are
  // of interest.
  restore_window_layout(&window, folder(), events.emitter());
  EXPECT_EQ(window.explicit_theme, Appearance::Dark);
  ASSERT_EQ(events.sent.size(), 1u);
  EXPECT_EQ(events.sent[0].first, "appearance-resolved");
  // The payload is a bare JSON string and not an object.
  EXPECT_EQ(events.sent[0].second, "dark");
  // The page's question is answered in the stored appearance and paints nothing.
  EXPECT_EQ(window.background, std::nullopt);
  EXPECT_EQ(resolved_appearance(&window), Appearance::Dark);
  EXPECT_EQ(window.background, std::nullopt);
  EXPECT_EQ(window.webview_background, std::nullopt);
  EXPECT_EQ(window.edge, std::nullopt);
}

TEST_F(LayoutFile, StoredThemesThatAreNotAChoiceReadAsSystem) {
  for (const char* theme : {R"("Dark")", "3", "null", R"({"dark": 0})"}) {
    // The loop seeds the same file again for each value, which works because every read goes back
    // to the disk.
    seed(fmt::format(R"({{"appearance": {{"theme": {}}}}})", theme));
    EXPECT_EQ(read_theme_choice(file()), ThemeChoice::System) << theme;
  }
}

TEST_F(LayoutFile, SetAppearanceThemeChangesTheWindowThenStores) {
  FakeWindow window;
  Events events;
  auto state = state_on();
  EXPECT_EQ(set_appearance_theme(&window, *state, ThemeChoice::Dark, events.emitter()).value(),
            ThemeChoice::Dark);
  EXPECT_EQ(window.background, (Rgba{2, 11, 22, 255}));
  // Read back through the file, so this proves that the choice was stored and not merely applied.
  EXPECT_EQ(appearance_theme(*state), ThemeChoice::Dark);
  EXPECT_EQ(resolved_appearance(&window), Appearance::Dark);

  // "system" drops the explicit theme: the desktop's light preference shows.
  EXPECT_TRUE(set_appearance_theme(&window, *state, ThemeChoice::System, events.emitter()));
  EXPECT_EQ(window.explicit_theme, std::nullopt);
  EXPECT_EQ(window.background, (Rgba{244, 247, 251, 255}));
  EXPECT_EQ(window.edge, (Rgba{208, 217, 226, 255}));
  ASSERT_EQ(events.sent.size(), 2u);
  // The event carries the resolved appearance. The page is told "light", never "system", and so
  // need not ask the desktop itself.
  EXPECT_EQ(events.sent[1].second, "light");
  EXPECT_EQ(appearance_theme(*state), ThemeChoice::System);
}

TEST_F(LayoutFile, WithoutAWindowTheChoiceIsStillStored) {
  Events events;
  auto state = state_on();
  EXPECT_EQ(set_appearance_theme(nullptr, *state, ThemeChoice::Light, events.emitter()).value(),
            ThemeChoice::Light);
  EXPECT_TRUE(logs_.has(logged("WARN", "no main window to apply the appearance to",
                             "[zorvane_desktop_lib::commands]")));
  EXPECT_EQ(appearance_theme(*state), ThemeChoice::Light);
  // Without a window the answer is Dark even though Light was just stored, because the question
  // goes to the window and not to the file.
  EXPECT_EQ(resolved_appearance(nullptr), Appearance::Dark);
  EXPECT_TRUE(events.sent.empty());
}

TEST_F(LayoutFile, AFailedStoreStillLeavesTheWindowChanged) {
  // A folder in the file's place makes the store fail, after the window has already been changed.
  fs::create_directories(file());
  FakeWindow window;
  Events events;
  auto state = state_on();
  auto answer = set_appearance_theme(&window, *state, ThemeChoice::Dark, events.emitter());
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("could not save the appearance: "));
  // The change is not rolled back, and its event has gone out too. The caller gets an error while
  // the window already shows the new theme, which lasts only until the next start.
  EXPECT_EQ(window.explicit_theme, Appearance::Dark);
  EXPECT_EQ(events.sent.size(), 1u);
}

}  // namespace
}  // namespace zorvane::desktop

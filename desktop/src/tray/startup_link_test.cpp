// Start-on-login against a real autostart folder under a temporary
// XDG_CONFIG_HOME.
#include "startup_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "zorvane/testing/files.h"
#include "zorvane/testing/log_capture.h"

namespace zorvane::desktop {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLog;
using testing::ScopedEnv;
using testing::TempDir;

using zorvane::testing::read_file;

// Each test gets a temporary configuration folder of its own, so no entry is written to or removed
// from the real autostart folder of whoever runs the tests.
class StartupLink : public ::testing::Test {
 protected:
  fs::path folder() const { return home_.path() / "autostart"; }
  fs::path entry() const { return folder() / "Zorvane.desktop"; }
  fs::path legacy() const { return folder() / "Zorvane Tray.desktop"; }
  // Makes the autostart folder first, since in most tests nothing has created it yet and the
  // stream would fail silently.
  void plant(const fs::path& path, const std::string& text = "[Desktop Entry]\n") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  TempDir home_;
  // Built from home_, so it must stay declared after it; members are initialised in the order of
  // declaration.
  ScopedEnv xdg_{"XDG_CONFIG_HOME", home_.path().string()};
};

TEST_F(StartupLink, TheFolderFollowsTheXdgRules) {
  TempDir other;
  struct Case {
    std::optional<std::string> xdg, home;
    std::optional<fs::path> folder;
  };
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME, and with neither variable there
  // is no folder, only an error.
  const Case cases[] = {
      {other.path().string(), "/home/u", other.path() / "autostart"},
      {"relative/config", "/home/u", fs::path("/home/u/.config/autostart")},
      {std::nullopt, "/home/u", fs::path("/home/u/.config/autostart")},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // These hide the fixture's setting for one round; nullopt stands for a variable that is not
    // set.
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto got = startup_folder();
    ASSERT_EQ(got.ok(), c.folder.has_value()) << c.xdg.value_or("-") << " " << c.home.value_or("-");
    if (c.folder) {
      EXPECT_EQ(*got, *c.folder);
    }
  }
}

TEST_F(StartupLink, CreateWritesTheEntryAndRemoveTakesItAway) {
  EXPECT_FALSE(startup_link_state());
  auto written = create_startup_link();
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, entry());
  EXPECT_TRUE(startup_link_state());

  // The entry names the running program, which here is the test binary itself.
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  const std::string text = read_file(entry());
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  for (const std::string& line : std::vector<std::string>{"Type=Application", "Comment=zorvane", "Exec=\"" + exe.string() + "\" --tray",
        "Path=" + exe.parent_path().string(), "StartupWMClass=zorvane-desktop"}) {
    // The line feeds on both sides demand a whole line: a longer Path that merely begins with the
    // expected folder would not match.
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << text;
  }
  struct stat st {};
  ASSERT_EQ(::stat(entry().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Written again over itself; removed twice without complaint.
  ASSERT_TRUE(create_startup_link().ok());
  ASSERT_TRUE(remove_startup_link().ok());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(startup_link_state());
  EXPECT_TRUE(remove_startup_link().ok());
}

TEST_F(StartupLink, TheLegacyEntryCountsAndGoesAtTheNextChange) {
  // The create round leaves the new entry behind, so the remove round starts with both entries and
  // has to clear both for the state to turn false.
  for (bool create : {true, false}) {
    SCOPED_TRACE(create ? "create" : "remove");
    plant(legacy());
    EXPECT_TRUE(startup_link_state());
    CapturedLog log;
    if (create) {
      ASSERT_TRUE(create_startup_link().ok());
    } else {
      ASSERT_TRUE(remove_startup_link().ok());
    }
    EXPECT_FALSE(fs::exists(legacy()));
    EXPECT_EQ(startup_link_state(), create);
    EXPECT_TRUE(log.has("INFO [zorvane_desktop_lib::startup_link] removed the legacy startup shortcut " +
                        legacy().string()));
  }
}

TEST_F(StartupLink, OnlyRegularFilesCountAndTheirContentIsNotRead) {
  fs::create_directories(entry());  // a folder named like the entry
  EXPECT_FALSE(startup_link_state());
  fs::remove(entry());
  plant(entry(), "[Desktop Entry]\nExec=/usr/bin/another --program\n");
  EXPECT_TRUE(startup_link_state());
  fs::remove(entry());
  plant(folder() / "elsewhere.desktop");
  fs::create_symlink(folder() / "elsewhere.desktop", entry());
  EXPECT_TRUE(startup_link_state());
  fs::remove(entry());
  // A dangling link has no regular file at its end, so it counts as no entry.
  fs::create_symlink(folder() / "nowhere.desktop", entry());
  EXPECT_FALSE(startup_link_state());
}

TEST_F(StartupLink, FailuresAreWordedAndLeaveTheLegacyEntry) {
  // A folder in the entry's place cannot be written over or removed.
  fs::create_directories(entry() / "inside");
  plant(legacy());
  auto created = create_startup_link();
  ASSERT_FALSE(created.ok());
  // Only the start is compared, as the reason after the colon comes from the system.
  EXPECT_EQ(created.error().rfind("could not write " + entry().string() + ": ", 0), 0u) << created.error();
  EXPECT_TRUE(fs::exists(legacy())) << "a failed create must leave the old entry";

  auto removed = remove_startup_link();
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().rfind("could not remove " + entry().string() + ": ", 0), 0u) << removed.error();
  EXPECT_FALSE(fs::exists(legacy())) << "the legacy entry goes even when the entry could not";
}

TEST_F(StartupLink, WithoutAFolderTheStateIsOffAndChangesFail) {
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  CapturedLog log;
  EXPECT_FALSE(startup_link_state());
  EXPECT_TRUE(log.has("WARN [zorvane_desktop_lib::startup_link] could not locate the startup folder: "
                      "neither XDG_CONFIG_HOME nor HOME names the user's configuration folder"));
  EXPECT_FALSE(create_startup_link().ok());
  EXPECT_FALSE(remove_startup_link().ok());
}

TEST_F(StartupLink, ThePageSwitchAnswersTheNewStateAndPokesOnlyAfterAChange) {
  // Each exchange(false) below reads the flag and clears it, so the next check sees only what its
  // own call stored.
  std::atomic<bool> poke{false};
  auto on = set_startup_link(true, &poke);
  ASSERT_TRUE(on.ok()) << on.error();
  EXPECT_TRUE(*on);
  EXPECT_TRUE(poke.exchange(false));

  auto off = set_startup_link(false, &poke);
  ASSERT_TRUE(off.ok()) << off.error();
  EXPECT_FALSE(*off);
  EXPECT_TRUE(poke.exchange(false));

  // Already off: still a success.
  ASSERT_TRUE(set_startup_link(false, nullptr).ok());

  // A folder that is not empty blocks both directions, so creating and removing each fail here.
  fs::create_directories(entry() / "inside");
  for (bool enabled : {true, false}) {
    auto failed = set_startup_link(enabled, &poke);
    ASSERT_FALSE(failed.ok());
    EXPECT_FALSE(poke.load()) << "a failed change must not poke the tray";
  }
}

TEST(StartupEntry, ThePathIsQuotedSoNoCharacterChangesTheCommand) {
  struct Case {
    const char* exe;
    const char* exec;
    const char* path;
  };
  // Exec is escaped twice. Quoting puts a backslash before $, `, " and \, then the entry's string
  // rules double every backslash: a$b becomes a\\$b, and one backslash becomes four. A percent
  // sign is doubled too, because it would start a field code. Path is no command line, so it gets
  // only the second step: one backslash becomes two, while $ and % stay as they are.
  const Case cases[] = {
      {"/opt/zorvane/zorvane-desktop", "Exec=\"/opt/zorvane/zorvane-desktop\" --tray\n", "Path=/opt/zorvane\n"},
      {"/opt/my apps/z", "Exec=\"/opt/my apps/z\" --tray\n", "Path=/opt/my apps\n"},
      {"/opt/a$b`c\"d/z", "Exec=\"/opt/a\\\\$b\\\\`c\\\\\"d/z\" --tray\n", "Path=/opt/a$b`c\"d\n"},
      {"/opt/100%/z", "Exec=\"/opt/100%%/z\" --tray\n", "Path=/opt/100%\n"},
      {"/opt/back\\slash/z", "Exec=\"/opt/back\\\\\\\\slash/z\" --tray\n", "Path=/opt/back\\\\slash\n"},
  };
  for (const auto& c : cases) {
    auto text = startup_entry_text(c.exe);
    ASSERT_TRUE(text.ok()) << c.exe;
    EXPECT_NE(text->find(c.exec), std::string::npos) << *text;
    EXPECT_NE(text->find(c.path), std::string::npos) << *text;
  }
  // A line feed would end the Exec value and let the rest of the path be read as a key of its own,
  // so the path is refused, not escaped.
  auto newline = startup_entry_text("/opt/evil\nExec=/bin/sh/z");
  ASSERT_FALSE(newline.ok());
  EXPECT_EQ(newline.error(), "could not locate this exe: its path holds a control character");
}

}  // namespace
}  // namespace zorvane::desktop

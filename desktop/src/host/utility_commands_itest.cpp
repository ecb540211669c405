// Links and data-folder files handed to real default applications through
// GIO. The "applications" are two recorder scripts registered in a private
// XDG tree; what they were started with is read back from the files they
// leave behind.
#include <sys/inotify.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "utility_commands.h"

namespace zorvane::desktop {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class DefaultApplications : public ::testing::Test {
 protected:
  // GIO reads the XDG tree once per process, so the tree is set up once.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/open-apps-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    top = pattern;
    // Only the MIME database of the system, none of its applications.
    fs::create_directories(top / "share");
    fs::create_directory_symlink("/usr/share/mime", top / "share" / "mime");
    fs::create_directories(top / "launches");
    write_file(top / "record",
               "#!/bin/sh\n"
               "out=\"$ZORVANE_TEST_LAUNCHES/$$\"\n"
               "printf '%s\\n' \"$@\" > \"$out.tmp\"\n"
               "mv \"$out.tmp\" \"$out.done\"\n");
    fs::permissions(top / "record", fs::perms::owner_all);
    const std::string record = (top / "record").string();
    write_file(top / "data-home/applications/zorvane-test-open.desktop",
               "[Desktop Entry]\nType=Application\nName=Open recorder\nNoDisplay=true\n"
               "Exec=" + record + " open %u\n"
               "MimeType=x-scheme-handler/https;x-scheme-handler/http;inode/directory;"
               "application/json;\n");
    write_file(top / "data-home/applications/zorvane-test-editor.desktop",
               "[Desktop Entry]\nType=Application\nName=Editor recorder\nNoDisplay=true\n"
               "Exec=" + record + " editor %f\nMimeType=text/plain;\n");
    write_file(top / "config-home/mimeapps.list",
               "[Default Applications]\n"
               "x-scheme-handler/https=zorvane-test-open.desktop\n"
               "x-scheme-handler/http=zorvane-test-open.desktop\n"
               "inode/directory=zorvane-test-open.desktop\n"
               "application/json=zorvane-test-open.desktop\n"
               "text/plain=zorvane-test-editor.desktop\n");
    setenv("XDG_DATA_HOME", (top / "data-home").c_str(), 1);
    setenv("XDG_DATA_DIRS", (top / "share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (top / "config-home").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (top / "config-dirs").c_str(), 1);
    setenv("ZORVANE_TEST_LAUNCHES", (top / "launches").c_str(), 1);
    setenv("ZORVANE_DATA_ROOT", (top / "data").c_str(), 1);
    write_file(top / "data/config/config.json", "{}\n");
    fs::create_directories(top / "data/logs");
    // Binary bytes of no known type: no application is registered for it.
    write_file(top / "data/tmp/blob.zzq", std::string("\x00\x01\x02\xFF\x00zz", 7));
  }
  static void TearDownTestSuite() { fs::remove_all(top); }

  void SetUp() override {
    watch_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch_fd, 0);
    ASSERT_GE(inotify_add_watch(watch_fd, (top / "launches").c_str(), IN_MOVED_TO), 0);
  }
  void TearDown() override { close(watch_fd); }

  // The arguments of the next launch; empty when none comes within a minute
  // (a failure, not a measurement).
  std::vector<std::string> next_launch() {
    for (;;) {
      for (const auto& entry : fs::directory_iterator(top / "launches")) {
        if (entry.path().extension() != ".done") continue;
        std::ifstream in(entry.path());
        std::vector<std::string> args;
        for (std::string line; std::getline(in, line);) args.push_back(line);
        fs::remove(entry.path());
        return args;
      }
      pollfd ready{watch_fd, POLLIN, 0};
      if (poll(&ready, 1, 60'000) <= 0) return {};
      char events[4096];
      while (read(watch_fd, events, sizeof events) > 0) {
      }
    }
  }

  static inline fs::path top;
  int watch_fd = -1;
};

TEST_F(DefaultApplications, AWebLinkGoesToTheBrowserAsOneArgument) {
  const std::string link = "https://zorvane.example/docs?a=1;touch " + (top / "pwned").string();
  ASSERT_TRUE(open_external_url("  " + link + " ")) << "launch failed";
  EXPECT_EQ(next_launch(), (std::vector<std::string>{"open", link}));
  EXPECT_FALSE(fs::exists(top / "pwned"));
}

TEST_F(DefaultApplications, AFileOpensWithTheApplicationForItsType) {
  auto opened = open_zorvane_path("config/config.json");
  ASSERT_TRUE(opened) << opened.error();
  // GIO hands a local file to the application as its path.
  EXPECT_EQ(next_launch(), (std::vector<std::string>{"open", (top / "data/config/config.json").string()}));
}

TEST_F(DefaultApplications, AFolderOpensWithTheFileManager) {
  auto opened = open_zorvane_path("logs");
  ASSERT_TRUE(opened) << opened.error();
  // GIO hands a local file to the application as its path.
  EXPECT_EQ(next_launch(), (std::vector<std::string>{"open", (top / "data/logs").string()}));
}

TEST_F(DefaultApplications, AFileOfNoKnownTypeOpensInTheTextEditor) {
  auto opened = open_zorvane_path("tmp/blob.zzq");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(next_launch(),
            (std::vector<std::string>{"editor", (top / "data/tmp/blob.zzq").string()}));
}

}  // namespace
}  // namespace zorvane::desktop

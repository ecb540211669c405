/*
 * Tests the colour scheme read and watch against a fake portal that runs as a child process. Each
 * test that needs an answer starts a FakePortal with a starting value, and the destructor ends the
 * process before the next test begins. One test starts no fake and expects an error, so the
 * session bus in use must have no other settings portal that answers.
 */
#include "zorvane/platform/colour_scheme.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zorvane::platform {
namespace {

const std::string kFake = std::string(ZORVANE_FAKES_DIR) + "/fake_settings_portal.py";

// The fake portal as a child process, ready once it owns its bus name.
class FakePortal {
 public:
  // Blocks until the child prints "ready", so the test's first call finds the portal in place.
  // Without `nested` the null in the flag's place already ends the argument list; with it the last
  // null does.
  explicit FakePortal(int value, bool nested = false) {
    GError* error = nullptr;
    std::string v = std::to_string(value);
    process_ = g_subprocess_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE),
        &error, "/usr/bin/python3", kFake.c_str(), v.c_str(), nested ? "--nested" : nullptr, nullptr);
    EXPECT_NE(process_, nullptr) << (error ? error->message : "");
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    char* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    EXPECT_STREQ(line, "ready");
    g_free(line);
    g_object_unref(out);
  }
  ~FakePortal() {
    // Waiting after the kill makes sure the process is gone before a later test starts its own or
    // counts on there being none.
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  // Sends the new value as one decimal line, flushed so that it does not linger in a buffer.
  void announce(int value) {
    std::string line = std::to_string(value) + "\n";
    GOutputStream* in = g_subprocess_get_stdin_pipe(process_);
    g_output_stream_write_all(in, line.data(), line.size(), nullptr, nullptr, nullptr);
    g_output_stream_flush(in, nullptr, nullptr);
  }

 private:
  GSubprocess* process_ = nullptr;
};

struct SchemeCase {
  int value;
  bool nested;
  ColourScheme expected;
};

class ReadColourScheme : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(ReadColourScheme, MapsThePortalValue) {
  FakePortal portal(GetParam().value, GetParam().nested);
  auto scheme = read_colour_scheme();
  ASSERT_TRUE(scheme) << scheme.error();
  EXPECT_EQ(*scheme, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, ReadColourScheme,
                         ::testing::Values(SchemeCase{0, false, ColourScheme::NoPreference},
                                           SchemeCase{1, false, ColourScheme::Dark},
                                           SchemeCase{2, false, ColourScheme::Light},
                                           SchemeCase{7, false, ColourScheme::NoPreference},
                                           SchemeCase{1, true, ColourScheme::Dark}));

TEST(ReadColourSchemeWithoutPortal, IsAnError) {
  auto scheme = read_colour_scheme();
  ASSERT_FALSE(scheme);
  EXPECT_NE(scheme.error().find("the settings portal did not answer"), std::string::npos);
}

// The portal starts at 2, light, so a dark result can only come from the announcement of 1.
TEST(WatchColourScheme, DeliversAnnouncedChangesOnTheMainContext) {
  FakePortal portal(2);
  std::optional<ColourScheme> seen;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto watch = watch_colour_scheme([&](ColourScheme scheme) {
    seen = scheme;
    g_main_loop_quit(loop);
  });
  ASSERT_TRUE(watch) << watch.error();
  // The watch's match rule travels to the bus ahead of this call on the same
  // connection, so once the call is answered no announcement can be missed.
  ASSERT_TRUE(read_colour_scheme());
  portal.announce(1);
  // Ends the loop after ten seconds if no change arrives. `seen` is then still empty and the last
  // comparison fails instead of the test hanging.
  guint timeout = g_timeout_add_seconds(10, [](gpointer l) {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  g_source_remove(timeout);
  g_main_loop_unref(loop);
  EXPECT_EQ(seen, ColourScheme::Dark);
}

}  // namespace
}  // namespace zorvane::platform

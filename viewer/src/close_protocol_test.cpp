/*
 * Drives on_window_event with made-up events on fake windows and checks what the page, the log and
 * the Ending state show afterwards. Each held close starts a real detached thread, so the tests
 * poll for its effect before they read what it leaves behind. Time itself comes from a manual
 * clock, which keeps the delay exact without waiting for it.
 */
#include "close_protocol.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "edge_windows.h"
#include "fake_shell_testing.h"
#include "zorvane/testing/log_capture.h"

namespace zorvane::viewer {
namespace {

using Kind = shell::WindowEvent::Kind;
using testing::FakeApp;
using testing::FakeWindow;

class CloseProtocol : public ::testing::Test {
 protected:
  // The hook looks Ending up in the app; without it no close would be held back.
  void SetUp() override { app.manage<Ending>(); }
  std::shared_ptr<FakeWindow> open(const std::string& label) {
    shell::WindowConfig config;
    config.label = label;
    EXPECT_TRUE(app.create_window(config).ok());
    return app.fake(label);
  }
  // Returns whether the hook held the close back, which is fresh for each event.
  bool send(FakeWindow& window, Kind kind) {
    shell::WindowEvent event(kind);
    on_window_event(app, window, event, clock);
    return event.close_prevented;
  }
  // The close thread runs beside the test; the clock lets it through at once.
  bool wait_until(const std::function<bool()>& done) {
    // Gives up after 500 rounds of 10 ms, about five seconds, and returns the last answer.
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }
  bool in_ending(const std::string& label) {
    auto* ending = app.try_state<Ending>();
    std::lock_guard lock(ending->mutex);
    return ending->labels.count(label) > 0;
  }
  FakeApp app;
  ManualClock clock;
  zorvane::testing::CapturedLog log;
};

TEST_F(CloseProtocol, FirstCloseIsHeldTheDelayWhileThePageIsTold) {
  // The second label holds "/" and ":", which must pass through the state and the log unchanged.
  for (const std::string label : {"main", "kivra-s1/m:1"}) {
    auto window = open(label);
    auto start = clock.steady_now();
    EXPECT_TRUE(send(*window, Kind::CloseRequested));
    EXPECT_EQ(window->scripts, (std::vector<std::string>{std::string(kCloseScript)}));
    EXPECT_TRUE(log.has(fmt::format(
        "INFO [zorvane_kivra_viewer_lib] closing {}: its page ends the session first", label)));
    ASSERT_TRUE(wait_until([&] { return window->count("close") == 1; })) << label;
    // Read after the wait, when the thread has slept: the manual clock has moved by exactly the
    // 300 ms.
    EXPECT_EQ(clock.steady_now() - start, kCloseDelay);
    // The thread's own request comes back as a close request and goes through.
    EXPECT_FALSE(send(*window, Kind::CloseRequested));
    EXPECT_EQ(window->scripts.size(), 1u);
  }
}

TEST_F(CloseProtocol, SecondCloseWithinTheDelayGoesThroughAndTheLateOneFindsNoWindow) {
  auto window = open("kivra-a/b");
  window->fail_close = true;  // the window is gone by the time the thread asks
  EXPECT_TRUE(send(*window, Kind::CloseRequested));
  // The label is already in Ending, so this request is neither held nor told to the page again.
  EXPECT_FALSE(send(*window, Kind::CloseRequested));
  ASSERT_TRUE(wait_until([&] {
    return log.has("DEBUG [zorvane_kivra_viewer_lib] kivra-a/b was already closed: close failed for kivra-a/b");
  }));
  EXPECT_EQ(window->scripts.size(), 1u);
}

TEST_F(CloseProtocol, DestroyedWindowLeavesEndingAndItsLabelStartsAfresh) {
  auto window = open("kivra-a/b");
  EXPECT_TRUE(send(*window, Kind::CloseRequested));
  ASSERT_TRUE(wait_until([&] { return window->count("close") == 1; }));
  // Asking the window to close does not clear the label; the Destroyed event does.
  EXPECT_TRUE(in_ending("kivra-a/b"));
  send(*window, Kind::Destroyed);
  EXPECT_FALSE(in_ending("kivra-a/b"));
  send(*window, Kind::Destroyed);  // absent: nothing happens
  // Takes the first window out of the app so that the label can be opened again.
  app.close("kivra-a/b");

  auto later = open("kivra-a/b");
  EXPECT_TRUE(send(*later, Kind::CloseRequested));
  EXPECT_EQ(later->scripts.size(), 1u);
  ASSERT_TRUE(wait_until([&] { return later->count("close") == 1; }));
  // Still one: the second thread closed the window it was given, not the earlier one with the same
  // label.
  EXPECT_EQ(window->count("close"), 1u);
}

TEST_F(CloseProtocol, PageThatCannotBeToldStillClosesAfterTheDelay) {
  auto window = open("main");
  // The script fails, which is logged as a warning, but the close thread starts all the same.
  window->fail_evaluate = true;
  EXPECT_TRUE(send(*window, Kind::CloseRequested));
  EXPECT_TRUE(log.has("WARN [zorvane_kivra_viewer_lib] could not tell main it is closing: evaluate failed for main"));
  EXPECT_TRUE(wait_until([&] { return window->count("close") == 1; }));
}

TEST_F(CloseProtocol, OtherEventsLeaveTheCloseStateAlone) {
  auto window = open("main");
  for (auto kind : {Kind::Resized, Kind::Moved, Kind::Focused, Kind::ScaleFactorChanged}) {
    EXPECT_FALSE(send(*window, kind));
  }
  EXPECT_FALSE(in_ending("main"));
  EXPECT_TRUE(window->scripts.empty());
  // The edge is coloured through the web view, so this count shows whether colouring was tried.
  EXPECT_EQ(window->count("web_view"), 0u);  // focus changes recolour nothing
  send(*window, Kind::ThemeChanged);
  EXPECT_EQ(window->count("web_view"), 1u);
}

// The number keeps red in its lowest byte, the CSS text puts red first: 0x623C14 becomes
// "#143C62".
TEST(EdgeColour, ThemeChoosesTheBorder) {
  EXPECT_EQ(edge_colour(shell::Theme::Dark), 0x623C14u);
  EXPECT_EQ(edge_colour(shell::Theme::Light), 0xE2D9D0u);
  EXPECT_EQ(edge_colour_css(shell::Theme::Dark), "#143C62");
  EXPECT_EQ(edge_colour_css(shell::Theme::Light), "#D0D9E2");
}

}  // namespace
}  // namespace zorvane::viewer

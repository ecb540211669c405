// The window edge of the real program, read back from the X server's own
// pixels: where GTK draws the window's frame (a compositing window manager
// and GTK_CSD=1) the frame line takes the theme's colour and follows a
// change of the desktop's theme; where the window manager draws it, the
// viewer says it cannot colour it and the window carries on.
#include <gio/gio.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "viewer_program_testing.h"

namespace zorvane::viewer {
namespace {

using namespace testing;

constexpr std::uint32_t kDarkEdge = 0x143C62;   // #143C62
constexpr std::uint32_t kLightEdge = 0xD0D9E2;  // #D0D9E2
constexpr const char* kCannotColour =
    "could not colour the edge of main: the window manager draws the frame of this window";

// The desktop's colour-scheme values as the settings portal gives them.
enum class Scheme { Dark = 1, Light = 2 };

// A helper started for one case that says "ready" on its first line; stopped
// when the case ends.
class Helper {
 public:
  explicit Helper(const std::vector<std::string>& argv) {
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_newv(args.data(),
                                 static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                               G_SUBPROCESS_FLAGS_STDOUT_PIPE),
                                 &error);
    if (!process_) {
      g_clear_error(&error);
      return;
    }
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    char* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    ready_ = line && std::string_view(line) == "ready";
    g_free(line);
    g_object_unref(out);
  }
  ~Helper() {
    if (!process_) return;
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  bool ready() const { return ready_; }
  bool say(const std::string& line) {
    GOutputStream* in = g_subprocess_get_stdin_pipe(process_);
    return g_output_stream_write_all(in, line.data(), line.size(), nullptr, nullptr, nullptr) &&
           g_output_stream_flush(in, nullptr, nullptr);
  }

 private:
  GSubprocess* process_ = nullptr;
  bool ready_ = false;
};

// The desktop's settings portal on the case's bus, which the shell asks for
// the theme and which announces a change of it.
class SettingsPortal : public Helper {
 public:
  explicit SettingsPortal(Scheme scheme)
      : Helper({"/usr/bin/python3", std::string(ZORVANE_FAKES_DIR) + "/fake_settings_portal.py",
                std::to_string(static_cast<int>(scheme))}) {}
  bool switch_to(Scheme scheme) { return say(fmt::format("{}\n", static_cast<int>(scheme))); }
};

// What one side of the window shows, walking inwards from its outermost
// pixel at the middle of that side: the first opaque pixel (the frame line)
// and the opacity of the two pixels outside it, which a shadow fades
// smoothly and a second ring round the frame does not.
struct Side {
  const char* name;
  std::optional<std::uint32_t> line;  // 0xRRGGBB
  int at = 0;
  int outside = 0;  // alpha, 0..255
  int further = 0;
};

struct WindowPixels {
  int width = 0, height = 0, depth = 0;
  std::vector<std::uint32_t> argb;
  std::uint32_t at(int x, int y) const { return argb[static_cast<std::size_t>(y) * width + x]; }
};

struct XcbClose {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// The window's pixels as the X server holds them (32-bit ZPixmap, as Xvfb
// keeps every depth of 24 and 32).
std::optional<WindowPixels> read_window(xcb_connection_t* x, xcb_window_t window) {
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
      xcb_get_geometry_reply(x, xcb_get_geometry(x, window), nullptr), &std::free);
  if (!geometry) return std::nullopt;
  std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
      xcb_get_image_reply(x,
                          xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                        geometry->width, geometry->height, ~0u),
                          nullptr),
      &std::free);
  if (!image) return std::nullopt;
  WindowPixels pixels{geometry->width, geometry->height, geometry->depth, {}};
  const auto count = static_cast<std::size_t>(pixels.width) * pixels.height;
  if (xcb_get_image_data_length(image.get()) != static_cast<int>(count * 4)) return std::nullopt;
  const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
  pixels.argb.assign(data, data + count);
  return pixels;
}

std::array<Side, 4> sides_of(const WindowPixels& p) {
  struct Walk {
    const char* name;
    int x, y, dx, dy;
  };
  const Walk walks[] = {{"top", p.width / 2, 0, 0, 1},
                        {"bottom", p.width / 2, p.height - 1, 0, -1},
                        {"left", 0, p.height / 2, 1, 0},
                        {"right", p.width - 1, p.height / 2, -1, 0}};
  std::array<Side, 4> sides{};
  for (std::size_t i = 0; i < 4; ++i) {
    const Walk& w = walks[i];
    Side& side = sides[i];
    side.name = w.name;
    const int limit = std::min(p.width, p.height) / 2;
    for (int step = 0; step < limit; ++step) {
      std::uint32_t pixel = p.at(w.x + step * w.dx, w.y + step * w.dy);
      if ((pixel >> 24) != 0xFF) continue;
      side.line = pixel & 0xFFFFFF;
      side.at = step;
      auto alpha = [&](int back) {
        int s = step - back;
        return s < 0 ? 0 : static_cast<int>(p.at(w.x + s * w.dx, w.y + s * w.dy) >> 24);
      };
      side.outside = alpha(1);
      side.further = alpha(2);
      break;
    }
  }
  return sides;
}

// A ring drawn round the frame line shows as a step in opacity just outside
// it; a shadow's fade changes by a few levels a pixel.
constexpr int kLargestFadeStep = 0x18;

// The shadow's opacity just outside the frame line on every side.
std::vector<int> shading(const WindowPixels& pixels) {
  std::vector<int> alphas;
  for (const Side& side : sides_of(pixels)) {
    alphas.push_back(side.outside);
    alphas.push_back(side.further);
  }
  return alphas;
}

bool framed_in(const WindowPixels& pixels, std::uint32_t colour) {
  if (pixels.depth != 32) return false;
  for (const Side& side : sides_of(pixels)) {
    if (side.line != colour || side.at == 0) return false;
    if (side.outside - side.further > kLargestFadeStep) return false;
  }
  return true;
}

std::string describe(const std::optional<WindowPixels>& pixels) {
  if (!pixels) return "the window could not be read";
  std::string text = fmt::format("{}x{} at depth {}:", pixels->width, pixels->height, pixels->depth);
  for (const Side& side : sides_of(*pixels)) {
    if (!side.line) {
      text += fmt::format(" {} has no opaque pixel;", side.name);
    } else {
      text += fmt::format(" {} #{:06X} {} px in (alpha outside {:02X}, before that {:02X});", side.name,
                          *side.line, side.at, side.outside, side.further);
    }
  }
  return text;
}

class ViewerEdge : public ViewerProgram {
 protected:
  // The viewer's one window, once it is on screen.
  std::optional<xcb_window_t> only_window() {
    if (!eventually([&] { return windows() == 1; })) return std::nullopt;
    return platform::x11_window_system()->visible_windows_of(first_).front();
  }
  // Waits for the window to show its frame line in `colour`, from its first
  // paint or from a repaint, and with `unlike` for a shadow other than the
  // one there; false, with what it shows, when it never does. What it showed
  // last stays in `shown_`.
  ::testing::AssertionResult framed_eventually(xcb_window_t window, std::uint32_t colour,
                                               const std::optional<WindowPixels>& unlike = {}) {
    bool framed = eventually([&] {
      shown_ = read_window(x_.get(), window);
      return shown_ && framed_in(*shown_, colour) && (!unlike || shading(*shown_) != shading(*unlike));
    });
    if (framed) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << fmt::format("no frame line of #{:06X}{}: {}\n{}", colour,
                          unlike ? " in a new shadow" : "", describe(shown_), log_text());
  }

  // Asks the window manager, as a task bar would, to give the focus to
  // `window` (none: to no window).
  void activate(xcb_window_t window) {
    constexpr std::string_view kName = "_NET_ACTIVE_WINDOW";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        x_.get(), xcb_intern_atom(x_.get(), 0, kName.size(), kName.data()), nullptr);
    ASSERT_NE(atom, nullptr);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom->atom;
    message.data.data32[0] = 2;  // from a pager or task bar
    std::free(atom);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x_.get())).data->root;
    xcb_send_event(x_.get(), 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(x_.get());
  }

  std::unique_ptr<xcb_connection_t, XcbClose> x_{xcb_connect(nullptr, nullptr)};
  std::optional<WindowPixels> shown_;
};

struct ThemeChange {
  const char* name;
  Scheme from;
  std::uint32_t from_edge;
  Scheme to;
  std::uint32_t to_edge;
};

class OwnFrame : public ViewerEdge, public ::testing::WithParamInterface<ThemeChange> {};

TEST_P(OwnFrame, FrameLineTakesTheThemeColourAndFollowsItsChange) {
  const ThemeChange& change = GetParam();
  Helper manager({ZORVANE_TEST_WM, "--composited"});
  ASSERT_TRUE(manager.ready());
  SettingsPortal portal(change.from);
  ASSERT_TRUE(portal.ready());
  ScopedEnv csd("GTK_CSD", "1");

  first_ = start_viewer({});
  ASSERT_GT(first_, 0);
  auto window = only_window();
  ASSERT_TRUE(window) << log_text();
  ASSERT_TRUE(framed_eventually(*window, change.from_edge));
  // The focus going away and coming back redraws the shadow, not the line.
  const auto focused = shown_;
  activate(XCB_NONE);
  ASSERT_TRUE(framed_eventually(*window, change.from_edge, focused));
  const auto unfocused = shown_;
  activate(*window);
  ASSERT_TRUE(framed_eventually(*window, change.from_edge, unfocused));

  ASSERT_TRUE(portal.switch_to(change.to));
  EXPECT_TRUE(framed_eventually(*window, change.to_edge));
  ASSERT_TRUE(portal.switch_to(change.from));
  EXPECT_TRUE(framed_eventually(*window, change.from_edge));
  EXPECT_EQ(count(log_text(), "could not colour the edge"), 0u) << log_text();
}

INSTANTIATE_TEST_SUITE_P(Themes, OwnFrame,
                         ::testing::Values(ThemeChange{"DarkToLight", Scheme::Dark, kDarkEdge,
                                                       Scheme::Light, kLightEdge},
                                           ThemeChange{"LightToDark", Scheme::Light, kLightEdge,
                                                       Scheme::Dark, kDarkEdge}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ManagerDrawn {
  const char* name;
  std::optional<std::string> gtk_csd;
};

class ManagersFrame : public ViewerEdge, public ::testing::WithParamInterface<ManagerDrawn> {};

// Asking GTK for its own decorations is not enough: without a compositor it
// leaves the frame to the window manager, and the viewer sees that.
TEST_P(ManagersFrame, CannotBeColouredAndTheWindowCarriesOn) {
  Helper manager({ZORVANE_TEST_WM});
  ASSERT_TRUE(manager.ready());
  SettingsPortal portal(Scheme::Light);
  ASSERT_TRUE(portal.ready());
  ScopedEnv csd("GTK_CSD", GetParam().gtk_csd);

  first_ = start_viewer({});
  ASSERT_GT(first_, 0);
  auto window = only_window();
  ASSERT_TRUE(window) << log_text();
  EXPECT_TRUE(eventually([&] { return count(log_text(), kCannotColour) == 1; })) << log_text();
  // Every theme change tries again, and fails the same way.
  ASSERT_TRUE(portal.switch_to(Scheme::Dark));
  EXPECT_TRUE(eventually([&] { return count(log_text(), kCannotColour) == 2; })) << log_text();

  auto pixels = read_window(x_.get(), *window);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->depth, 24) << "the window drew a frame of its own";
  EXPECT_EQ(windows(), 1u);
  EXPECT_TRUE(platform::x11_window_system()->request_close(*window));
  EXPECT_EQ(wait_exit(first_), 0) << log_text();
  first_ = -1;
}

INSTANTIATE_TEST_SUITE_P(Frames, ManagersFrame,
                         ::testing::Values(ManagerDrawn{"ByDefault", std::nullopt},
                                           ManagerDrawn{"AskedForButNotComposited", "1"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::viewer

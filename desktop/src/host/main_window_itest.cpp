// Layout and appearance on a real shell window: the colours reach the web
// view, the page hears "appearance-resolved", a stored size is applied.
#include "main_window.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "../../../shell/src/shell_test_support.h"
#include "commands.h"
#include "zorvane/testing/files.h"

namespace zorvane::desktop {
namespace {
using namespace shell::testing;

Rgba view_background(WebKitWebView* view) {
  GdkRGBA c;
  webkit_web_view_get_background_color(view, &c);
  auto byte = [](double v) { return static_cast<std::uint8_t>(v * 255 + 0.5); };
  return {byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha)};
}

TEST(MainWindow, AppearanceChoicePaintsTheViewAndTellsThePage) {
  zorvane::testing::TempDir folder;
  std::vector<std::string> failures;
  shell::AppBuilder builder(test_context());
  auto code = run_scenario(builder, [&](shell::App& app) {
    auto window = app.window("main");
    WebKitWebView* view = window->web_view();
    ASSERT_TRUE(wait_loaded(view));
    auto listening = run_js(view, R"(
      window.got = [];
      await window.__ZORVANE__.listen("appearance-resolved", (p) => window.got.push(p));
      return true;)");
    ASSERT_TRUE(listening.ok()) << listening.error();

    auto main = layout_window(window);
    LayoutState layout;
    layout.path = folder.path() / "layout.json";
    EventEmitter emit = [&app](std::string_view name, const ordered_json& payload) {
      return app.emit(name, payload);
    };

    EXPECT_TRUE(set_appearance_theme(main.get(), layout, ThemeChoice::Light, emit));
    EXPECT_EQ(view_background(view), (Rgba{244, 247, 251, 255}));
    EXPECT_EQ(resolved_appearance(main.get()), Appearance::Light);
    EXPECT_TRUE(wait_for_js(view, "return window.got;", R"(["light"])"));

    EXPECT_TRUE(set_appearance_theme(main.get(), layout, ThemeChoice::Dark, emit));
    EXPECT_EQ(view_background(view), (Rgba{2, 11, 22, 255}));
    EXPECT_EQ(resolved_appearance(main.get()), Appearance::Dark);
    EXPECT_TRUE(wait_for_js(view, "return window.got;", R"(["light","dark"])"));
    EXPECT_EQ(appearance_theme(layout), ThemeChoice::Dark);
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
}

// The colour the X server holds at a corner of the window, away from the
// page's text; nothing while the window is not drawn yet.
std::optional<Rgba> corner_pixel(shell::Window& window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
  if (!gdk || !gdk_window_is_viewable(gdk)) return std::nullopt;
  const int x = gdk_window_get_width(gdk) - 4, y = gdk_window_get_height(gdk) - 4;
  GdkPixbuf* pixel = gdk_pixbuf_get_from_window(gdk, x, y, 1, 1);
  if (!pixel) return std::nullopt;
  const guchar* p = gdk_pixbuf_get_pixels(pixel);
  Rgba out{p[0], p[1], p[2], 255};
  g_object_unref(pixel);
  if (out == Rgba{0, 0, 0, 255}) return std::nullopt;  // the server's empty black
  return out;
}

// On a light desktop the window shows the dark of its creation until the
// page paints over it. The answer to the page's question paints nothing at
// once (a light view before the page's first frame, then that frame composed
// on the dark it started from, would be two colour changes more); the window
// takes the page's colour once the page has shown its next frames, so that a
// window made larger shows no dark strip.
TEST(MainWindow, TheWindowTakesThePageColourAfterThePageHasShownItsFrames) {
  zorvane::testing::TempDir folder;
  shell::AppContext context = test_context();
  context.windows[0].visible = false;  // shown by the start-up, as the program does
  std::optional<Rgba> first, after;
  std::string answered;
  shell::AppBuilder builder(std::move(context));
  builder.invoke_handler(invoke_handler);
  auto code = run_scenario(builder, [&](shell::App& app) {
    auto window = app.window("main");
    auto main = layout_window(window);
    auto layout = restore_window_layout(main.get(), folder.path(), nullptr);
    ASSERT_TRUE(window->show());
    ASSERT_TRUE(wait_until([&] { return corner_pixel(*window).has_value(); }));
    first = corner_pixel(*window);
    ASSERT_TRUE(wait_loaded(window->web_view()));
    auto asked = run_js(window->web_view(),
                        R"(return await window.__ZORVANE__.invoke("resolved_appearance");)");
    answered = asked ? *asked : asked.error();
    wait_until([&] { return corner_pixel(*window) == Rgba{244, 247, 251, 255}; },
               std::chrono::seconds(10));
    after = corner_pixel(*window);
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (Rgba{2, 11, 22, 255}));
  EXPECT_EQ(answered, R"("light")");
  EXPECT_EQ(after, (Rgba{244, 247, 251, 255}));
}

TEST(MainWindow, AStoredSizeIsAppliedToTheRealWindow) {
  zorvane::testing::TempDir folder;
  zorvane::testing::write_file(folder.path() / "layout.json",
                               R"({"window": {"width": 900, "height": 700}})");
  shell::AppBuilder builder(test_context());
  auto code = run_scenario(builder, [&](shell::App& app) {
    auto window = app.window("main");
    auto main = layout_window(window);
    auto layout = restore_window_layout(main.get(), folder.path(), nullptr);
    EXPECT_EQ(layout->window, (WindowLayout{900, 700, false}));
    const double scale = window->scale_factor().value_or(1.0);
    const shell::PhysicalSize want{static_cast<std::uint32_t>(900 * scale),
                                   static_cast<std::uint32_t>(700 * scale)};
    EXPECT_TRUE(wait_until([&] { return window->inner_size().value_or({}) == want; }))
        << "the window is " << window->inner_size().value_or({}).width << "x"
        << window->inner_size().value_or({}).height;
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
}

}  // namespace
}  // namespace zorvane::desktop

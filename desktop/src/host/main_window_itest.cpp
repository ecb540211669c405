// Layout and appearance on a real shell window: the colours reach the web
// view, the page hears "appearance-resolved", a stored size is applied.
#include "main_window.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "../../../shell/src/shell_test_support.h"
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

#include "main_window.h"

#include <webkit2/webkit2.h>

#include "zorvane/common/log.h"

#include "zorvane/platform/window_edge.h"

namespace zorvane::desktop {
namespace {

shell::Rgba to_shell(Rgba c) { return shell::Rgba{c.r, c.g, c.b, c.a}; }

Appearance from_shell(shell::Theme theme) {
  return theme == shell::Theme::Light ? Appearance::Light : Appearance::Dark;
}

class ShellLayoutWindow final : public LayoutWindow {
 public:
  explicit ShellLayoutWindow(std::shared_ptr<shell::Window> window) : window_(std::move(window)) {}

  Result<bool> is_minimized() override { return window_->is_minimized(); }
  Result<bool> is_maximized() override { return window_->is_maximized(); }
  Result<double> scale_factor() override { return window_->scale_factor(); }
  Result<std::pair<std::uint32_t, std::uint32_t>> inner_size() override {
    auto size = window_->inner_size();
    if (!size) return Error{size.error()};
    return std::pair{size->width, size->height};
  }
  Status set_inner_size(double width, double height) override {
    return window_->set_inner_size(shell::Size{width, height});
  }
  Status centre() override { return window_->center(); }
  Status maximize() override { return window_->maximize(); }
  Status set_theme(std::optional<Appearance> theme) override {
    if (!theme) return window_->set_theme(std::nullopt);
    return window_->set_theme(*theme == Appearance::Light ? shell::Theme::Light : shell::Theme::Dark);
  }
  Result<Appearance> theme() override {
    auto theme = window_->theme();
    if (!theme) return Error{theme.error()};
    return from_shell(*theme);
  }
  // The shell paints the native window and its web view in one step, so
  // the web view's own step has nothing left to do.
  Status set_background(Rgba colour) override { return window_->set_background_color(to_shell(colour)); }
  Status set_webview_background(Rgba) override { return {}; }
  Status colour_edge(Rgba colour) override {
    const std::uint32_t colorref = static_cast<std::uint32_t>(colour.r) |
                                   static_cast<std::uint32_t>(colour.g) << 8 |
                                   static_cast<std::uint32_t>(colour.b) << 16;
    return platform::colour_window_edge(window_.get(), colorref);
  }

 private:
  std::shared_ptr<shell::Window> window_;
};

}  // namespace

std::unique_ptr<LayoutWindow> layout_window(std::shared_ptr<shell::Window> window) {
  if (!window) return nullptr;
  return std::make_unique<ShellLayoutWindow>(std::move(window));
}

namespace {

struct PaintLater {
  std::weak_ptr<shell::Window> window;
  Appearance appearance;
};

// Three frames: the page's render after its answer, that frame's delivery
// from the web process, and one to spare on a loaded machine.
constexpr const char* kAfterFrames =
    "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => "
    "requestAnimationFrame(done)))); return true;";

void paint_when_shown(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PaintLater> later(static_cast<PaintLater*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    // A page that is gone or reloading paints over the view itself.
    log::debug(kWindowStateTarget, "the page did not show a frame to paint behind: {}", error->message);
    g_error_free(error);
  }
  if (auto window = later->window.lock()) paint_window_background(*layout_window(window), later->appearance);
}

}  // namespace

void paint_behind_the_page(std::shared_ptr<shell::Window> window, Appearance appearance) {
  if (!window) return;
  std::weak_ptr<shell::Window> weak = window;
  Status asked = window->with_web_view([weak, appearance](WebKitWebView* view) {
    webkit_web_view_call_async_javascript_function(view, kAfterFrames, -1, nullptr, nullptr, nullptr, nullptr,
                                                   paint_when_shown, new PaintLater{weak, appearance});
  });
  if (!asked) log::debug(kWindowStateTarget, "could not wait for the page's frame: {}", asked.error());
}

}  // namespace zorvane::desktop

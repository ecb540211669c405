#pragma once
// A native window with its web view, found by label. Every method may be
// called from any thread: off the main thread it is carried out on the event
// loop and waits for it, so never call one while holding a lock that the main
// thread may need.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane/common/result.h"
#include "zorvane/shell/config.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace zorvane::shell {

enum class Theme { Dark, Light };

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status maximize() = 0;
  virtual Status toggle_maximize() = 0;
  virtual Status set_focus() = 0;
  // Asks to close: the window-event hook sees CloseRequested and may
  // prevent it; otherwise the window is destroyed.
  virtual Status close() = 0;
  virtual Status center() = 0;
  virtual Status set_inner_size(Size logical) = 0;
  virtual Status set_background_color(Rgba colour) = 0;  // window and web view
  // No theme: follow the desktop's preference.
  virtual Status set_theme(std::optional<Theme> theme) = 0;

  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<Theme> theme() = 0;
  virtual Result<std::string> title() = 0;
  // The address of the page the web view shows now.
  virtual Result<std::string> url() = 0;
  virtual Status navigate(std::string_view url) = 0;
  // Starts the script in the page's main world; its outcome is not awaited.
  virtual Status evaluate_script(std::string_view script) = 0;
  // Runs `fn` with the native web view on the main thread and waits for it.
  virtual Status with_web_view(std::function<void(WebKitWebView*)> fn) = 0;

  // The native objects, for the main thread only (platform seams, tests).
  virtual GtkWindow* gtk_window() = 0;
  virtual WebKitWebView* web_view() = 0;
};

// What happened to a window; delivered on the main thread.
struct WindowEvent {
  enum class Kind {
    Resized, Moved, CloseRequested, Destroyed, Focused, ScaleFactorChanged, ThemeChanged,
    // Files dropped from the desktop onto the window, before the page hears of them.
    FilesDropped,
  };
  explicit WindowEvent(Kind k) : kind(k) {}
  Kind kind;
  PhysicalSize size;             // Resized: the inner size
  PhysicalPosition position;     // Moved
  bool focused = false;          // Focused
  double scale_factor = 1;       // ScaleFactorChanged
  Theme theme = Theme::Light;    // ThemeChanged
  std::vector<std::string> paths;  // FilesDropped: as the page gets them

  // CloseRequested only: keeps the window.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

}  // namespace zorvane::shell

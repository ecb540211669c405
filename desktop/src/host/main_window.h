#pragma once
// Window "main" as the layout and appearance code sees it.
#include <memory>

#include "window_state.h"
#include "zorvane/shell/window.h"

namespace zorvane::desktop {

std::unique_ptr<LayoutWindow> layout_window(std::shared_ptr<shell::Window> window);

// Paints the window in `appearance` once its page has shown the frames it
// draws next: before that the view would show its own empty colour first.
void paint_behind_the_page(std::shared_ptr<shell::Window> window, Appearance appearance);

}  // namespace zorvane::desktop

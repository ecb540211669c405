#pragma once
// Window "main" as the layout and appearance code sees it.
#include <memory>

#include "window_state.h"
#include "zorvane/shell/window.h"

namespace zorvane::desktop {

std::unique_ptr<LayoutWindow> layout_window(std::shared_ptr<shell::Window> window);

}  // namespace zorvane::desktop

#pragma once
// The image on the desktop's clipboard, read by the host: the web view
// hands the page's paste event no image from the X clipboard, so a paste
// into the issue report fetches it here instead.
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "zorvane/common/result.h"
#include "zorvane/shell/window.h"

namespace zorvane::desktop {

// A clipboard owner that never answers gives up after this.
inline constexpr std::chrono::milliseconds kClipboardLimit{10'000};

// The clipboard target to fetch as it is, given the ones offered: PNG,
// else JPEG, else WebP (the kinds a report stages); empty when none is.
std::string_view raw_image_target(std::span<const std::string> offered);

// The image's bytes: as the owner gives them in one of the kinds above,
// else any other image type converted to PNG. "the clipboard holds no
// image" when it holds none; an image past the size a report stages is
// refused with that limit's text before it is copied. Any thread but the
// main one.
Result<std::vector<std::uint8_t>> clipboard_image(shell::Window& window,
                                                  std::chrono::milliseconds limit = kClipboardLimit);

}  // namespace zorvane::desktop

#pragma once
// The dashboard window's remembered layout and the user's appearance choice,
// both kept in the per-user layout.json.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "zorvane/common/events.h"
#include "zorvane/common/poison_mutex.h"
#include "zorvane/common/result.h"

namespace zorvane::desktop {

using ordered_json = nlohmann::ordered_json;

inline constexpr std::string_view kWindowStateTarget = "zorvane_desktop_lib::window_state";
inline constexpr double kMinWidth = 780;
inline constexpr double kMinHeight = 540;
inline constexpr double kDefaultSidebarWidth = 288;

struct WindowLayout {
  double width = kMinWidth;
  double height = kMinHeight;
  bool maximized = false;
  bool operator==(const WindowLayout&) const = default;
};

struct DetailSections {
  bool whatToRun = true;
  bool whenToRun = true;
  bool howToRun = false;
  bool operator==(const DetailSections&) const = default;
};
ordered_json to_json(const DetailSections& sections);

enum class ThemeChoice { System, Dark, Light };
enum class Appearance { Dark, Light };

std::string_view theme_choice_text(ThemeChoice choice);
// "dark" or {"dark": null}; anything else is no choice.
std::optional<ThemeChoice> theme_choice_from_json(const ordered_json& value);
std::string_view appearance_text(Appearance appearance);

struct Rgba {
  std::uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

struct AppearanceColours {
  Rgba background;
  Rgba border;
  // The border as Windows takes it, 0x00BBGGRR.
  std::uint32_t colorref;
};
AppearanceColours appearance_colours(Appearance appearance);

// What layout and appearance need of window "main". The shell's window
// carries these out on the event-loop thread, so they may be called from
// any thread.
class LayoutWindow {
 public:
  virtual ~LayoutWindow() = default;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<double> scale_factor() = 0;
  // Physical pixels.
  virtual Result<std::pair<std::uint32_t, std::uint32_t>> inner_size() = 0;
  // Logical pixels.
  virtual Status set_inner_size(double width, double height) = 0;
  virtual Status centre() = 0;
  virtual Status maximize() = 0;
  // No appearance: follow the desktop's colour-scheme preference.
  virtual Status set_theme(std::optional<Appearance> theme) = 0;
  virtual Result<Appearance> theme() = 0;
  virtual Status set_background(Rgba colour) = 0;
  virtual Status set_webview_background(Rgba colour) = 0;
  virtual Status colour_edge(Rgba colour) = 0;
};

// One per program run. `path` absent means layout memory is off.
struct LayoutState {
  std::optional<std::filesystem::path> path;
  PoisonMutex window_lock;
  WindowLayout window;  // guarded by window_lock
  PoisonMutex file_lock;
};

// Sidebar width rule: not finite → 288, clamped to 200..400, rounded half
// away from zero.
double sidebar_width_rule(double width);

// The document as an ordered object; any problem gives an empty object.
ordered_json read_layout_document(const std::filesystem::path& path);
// The text that the writer puts into layout.json.
std::string serialize_layout_document(const ordered_json& document);
// Sets section → key and replaces the file. The caller holds the file lock.
Status set_layout_key(const std::filesystem::path& path, std::string_view section,
                      std::string_view key, const ordered_json& value);

// main may be null (no window). app_data_folder is the per-user folder of
// the application or the reason it has none.
std::unique_ptr<LayoutState> restore_window_layout(LayoutWindow* main,
                                                   const Result<std::filesystem::path>& app_data_folder,
                                                   const EventEmitter& emit);
void track_window_size(LayoutWindow& main, LayoutState& state, std::uint32_t width,
                       std::uint32_t height);
void save_window_layout(LayoutState& state);

ThemeChoice read_theme_choice(const std::filesystem::path& path);
Result<ThemeChoice> store_theme_choice(LayoutState& state, ThemeChoice choice);
void apply_theme_choice(LayoutWindow& main, ThemeChoice choice, const EventEmitter& emit);
void publish_appearance(LayoutWindow& main, Appearance appearance, const EventEmitter& emit);
void paint_window_background(LayoutWindow& main, Appearance appearance);
void colour_window_edge(LayoutWindow& main, Rgba border);

// Command bodies.
double sidebar_width(const LayoutState& layout);
Result<double> set_sidebar_width(LayoutState& layout, double width);
bool sidebar_collapsed(const LayoutState& layout);
Result<bool> set_sidebar_collapsed(LayoutState& layout, bool collapsed);
DetailSections detail_sections(const LayoutState& layout);
Result<bool> set_detail_section(LayoutState& layout, std::string_view section, bool open);
Appearance resolved_appearance(LayoutWindow* main);

// The entry document as the page should first paint it: the root element's
// "dark" class, which the page is built with, made the resolved appearance.
std::string page_in_appearance(std::string html, Appearance appearance);
ThemeChoice appearance_theme(const LayoutState& layout);
Result<ThemeChoice> set_appearance_theme(LayoutWindow* main, LayoutState& layout,
                                         ThemeChoice theme, const EventEmitter& emit);

}  // namespace zorvane::desktop

/*
 * Keeps window size, theme, sidebar and detail-section choices in one JSON document and applies
 * them to the window. restore_window_layout comes first and creates the LayoutState that the rest
 * share; track_window_size then updates the size in memory and save_window_layout writes it out.
 * Each write reads the whole document, changes one member and swaps the file by rename, so members
 * it doesn't know survive. window_lock guards the size in memory, file_lock each read-change-write
 * cycle; readers take neither and rely on the rename. With no path, reads give defaults and
 * setters succeed without storing.
 */
#include "window_state.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "zorvane/common/log.h"

namespace zorvane::desktop {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kCommandsTarget = "zorvane_desktop_lib::commands";
constexpr std::string_view kAppearanceEvent = "appearance-resolved";

// Removes every leading mark, not just one: with two of them start goes 0, 3, 6. It advances only
// after a full match, so it can't pass the end of the text, where compare would throw.
std::string strip_byte_order_marks(std::string text) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  std::size_t start = 0;
  while (text.compare(start, kBom.size(), kBom) == 0) start += kBom.size();
  return text.substr(start);
}

// A member of the document, or null when it is not an object.
const ordered_json* section_of(const ordered_json& document, std::string_view name) {
  auto it = document.find(name);
  if (it == document.end() || !it->is_object()) return nullptr;
  // Points into the document, so the caller must keep that document alive while using the result.
  return &*it;
}

// A missing section, a missing key and a value of another type all give no value, which leaves the
// default to the caller.
std::optional<bool> bool_in(const ordered_json& document, std::string_view section,
                            std::string_view key) {
  const ordered_json* object = section_of(document, section);
  if (!object) return std::nullopt;
  auto it = object->find(key);
  if (it == object->end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Sets name to value in place, or adds it at the end of the object.
void set_member(ordered_json& object, std::string_view name, ordered_json value) {
  auto it = object.find(name);
  if (it != object.end()) {
    *it = std::move(value);
  } else {
    object.emplace(std::string(name), std::move(value));
  }
}

// Writes a sibling file and renames it over the old one, so a reader that takes no lock sees the
// old or the new document, not a half-written one. The sibling shares the folder because a rename
// can't cross file systems.
Status replace_layout_file(const fs::path& path, const ordered_json& document) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail("{}", ec.message());
  const std::string text = serialize_layout_document(document);
  fs::path temporary = path;
  // The process id replaces the extension: for process 4321, layout.json is written as
  // layout.4321.tmp, so two processes don't share a temporary file.
  temporary.replace_extension(fmt::format("{}.tmp", ::getpid()));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed by hand because the last flush can fail, on a full disk for example, and the
    // destructor would hide that.
    if (out) out.close();
    if (!out) {
      // Saved before the removal, which may change errno. Zero would read as success, so it
      // becomes a general I/O error.
      int err = errno;
      fs::remove(temporary, ec);
      return fail("{}", std::strerror(err ? err : EIO));
    }
  }
  fs::rename(temporary, path, ec);
  if (ec) {
    // A separate code, so that ec still holds the reason the rename failed.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail("{}", ec.message());
  }
  return {};
}

// Accepts the stored layout whole or not at all. A missing "maximized" counts as false, but one of
// the wrong type rejects the size too.
std::optional<WindowLayout> stored_window(const ordered_json& document) {
  auto it = document.find("window");
  if (it == document.end() || !it->is_object()) return std::nullopt;
  auto width = it->find("width");
  auto height = it->find("height");
  if (width == it->end() || height == it->end() || !width->is_number() || !height->is_number()) {
    return std::nullopt;
  }
  WindowLayout layout{width->get<double>(), height->get<double>(), false};
  if (auto maximized = it->find("maximized"); maximized != it->end()) {
    if (!maximized->is_boolean()) return std::nullopt;
    layout.maximized = maximized->get<bool>();
  }
  // Only rules out unusable sizes, such as 0 or 40000. A small one such as 500 passes here and is
  // raised to the minimum by restore_window_layout.
  auto valid = [](double v) { return std::isfinite(v) && v > 0 && v <= 32000; };
  if (!valid(layout.width) || !valid(layout.height)) return std::nullopt;
  return layout;
}

ordered_json window_json(const WindowLayout& layout) {
  ordered_json value = ordered_json::object();
  value["width"] = layout.width;
  value["height"] = layout.height;
  value["maximized"] = layout.maximized;
  return value;
}

// Holds the lock across both the read and the write; otherwise two setters could start from the
// same document and the later would undo the earlier. The path must be present, which the callers
// check first.
Status set_key_locked(LayoutState& layout, std::string_view section, std::string_view key,
                      const ordered_json& value) {
  auto guard = layout.file_lock.lock();  // a poisoned file lock is used as usual
  return set_layout_key(*layout.path, section, key, value);
}

}  // namespace

ordered_json to_json(const DetailSections& sections) {
  ordered_json value = ordered_json::object();
  value["whatToRun"] = sections.whatToRun;
  value["whenToRun"] = sections.whenToRun;
  value["howToRun"] = sections.howToRun;
  return value;
}

std::string_view theme_choice_text(ThemeChoice choice) {
  switch (choice) {
    case ThemeChoice::System: return "system";
    case ThemeChoice::Dark: return "dark";
    case ThemeChoice::Light: return "light";
  }
  // Reached only by a value outside the enumerators.
  return "system";
}

std::optional<ThemeChoice> theme_choice_from_json(const ordered_json& value) {
  auto from_name = [](std::string_view name) -> std::optional<ThemeChoice> {
    if (name == "system") return ThemeChoice::System;
    if (name == "dark") return ThemeChoice::Dark;
    if (name == "light") return ThemeChoice::Light;
    return std::nullopt;
  };
  if (value.is_string()) return from_name(value.get_ref<const std::string&>());
  // The size test comes first because begin() of an empty object has no element to look at.
  // {"dark": null} gives Dark, while {"dark": 1} gives nothing.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return from_name(value.begin().key());
  }
  return std::nullopt;
}

std::string_view appearance_text(Appearance appearance) {
  return appearance == Appearance::Light ? "light" : "dark";
}

AppearanceColours appearance_colours(Appearance appearance) {
  if (appearance == Appearance::Light) {
    // The last number is the border with its bytes reversed: 208, 217, 226 are D0, D9, E2 in hex,
    // giving 0x00E2D9D0. Change the two together.
    return {{244, 247, 251, 255}, {208, 217, 226, 255}, 0x00E2D9D0};
  }
  return {{2, 11, 22, 255}, {20, 60, 98, 255}, 0x00623C14};
}

double sidebar_width_rule(double width) {
  // Tested before the clamp, which would let NaN through and turn infinity into 400 instead of the
  // default.
  if (!std::isfinite(width)) return kDefaultSidebarWidth;
  return std::round(std::clamp(width, 200.0, 400.0));
}

ordered_json read_layout_document(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    // A file that doesn't exist yet is a normal start and gets no warning; if even its existence
    // can't be determined, the warning below is logged.
    if (!fs::exists(path, ec) && !ec) return ordered_json::object();
    log::warn(kWindowStateTarget, "could not read {}: {}", path.string(), std::strerror(errno));
    return ordered_json::object();
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  // An empty file sets a fail bit on buffer, not on in, so it passes this test and is reported as
  // a parse failure further down.
  if (in.bad()) {
    log::warn(kWindowStateTarget, "could not read {}: {}", path.string(), std::strerror(errno));
    return ordered_json::object();
  }
  std::string text = buffer.str();
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    log::warn(kWindowStateTarget, "could not read {}: {}", path.string(),
              "stream did not contain valid UTF-8");
    return ordered_json::object();
  }
  text = strip_byte_order_marks(std::move(text));
  ordered_json document;
  try {
    document = ordered_json::parse(text);
  } catch (const std::exception& e) {
    log::warn(kWindowStateTarget, "ignoring {}: {}", path.string(), e.what());
    return ordered_json::object();
  }
  // Valid JSON such as [] or 3 parses without error, but the setters add named members to the
  // result, which needs an object.
  if (!document.is_object()) {
    log::warn(kWindowStateTarget, "{} is not a json object — ignoring it", path.string());
    return ordered_json::object();
  }
  return document;
}

// Bytes that aren't valid UTF-8 become the replacement character instead of making dump throw;
// other non-ASCII text is written as it is, not escaped.
std::string serialize_layout_document(const ordered_json& document) {
  return document.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

Status set_layout_key(const fs::path& path, std::string_view section, std::string_view key,
                      const ordered_json& value) {
  ordered_json document = read_layout_document(path);
  auto it = document.find(section);
  // An existing section keeps its other keys. One that is missing or isn't an object is replaced
  // by a new object holding just this key.
  if (it != document.end() && it->is_object()) {
    set_member(*it, key, value);
  } else {
    ordered_json fresh = ordered_json::object();
    fresh[std::string(key)] = value;
    set_member(document, section, std::move(fresh));
  }
  return replace_layout_file(path, document);
}

namespace {

void announce_appearance(Appearance appearance, const EventEmitter& emit) {
  // An empty emitter is treated as a failed send, so it ends in the same warning instead of a call
  // on an empty function.
  Status sent = emit ? emit(kAppearanceEvent, ordered_json(appearance_text(appearance)))
                     : Status(fail("no event channel"));
  if (!sent) log::warn(kWindowStateTarget, "could not tell the page the appearance: {}", sent.error());
}

}  // namespace

// Never returns null: each failure is logged and leaves a usable state. The theme is applied
// before any size work, so it takes effect even when no size is stored.
std::unique_ptr<LayoutState> restore_window_layout(LayoutWindow* main,
                                                   const Result<fs::path>& app_data_folder,
                                                   const EventEmitter& emit) {
  auto state = std::make_unique<LayoutState>();
  if (app_data_folder) {
    state->path = *app_data_folder / "layout.json";
  } else {
    log::warn(kWindowStateTarget, "no per-user app data directory ({}) — layout memory is off",
              app_data_folder.error());
  }
  if (!main) {
    log::warn(kWindowStateTarget, "no main window to restore a layout onto");
    return state;
  }

  // The window keeps the dark background it was created with until the page
  // paints over it, already in its appearance (the entry document is served
  // with it): painting the resolved colour here would flash it before the page.
  const ThemeChoice choice = state->path ? read_theme_choice(*state->path) : ThemeChoice::System;
  // For System nothing is set or announced here.
  if (choice != ThemeChoice::System) {
    const Appearance chosen = choice == ThemeChoice::Dark ? Appearance::Dark : Appearance::Light;
    if (auto set = main->set_theme(chosen); !set) {
      log::warn(kWindowStateTarget, "could not set the window theme: {}", set.error());
    }
    // The page is told what the window reports after the change; the chosen value is used only
    // when the window can't say.
    announce_appearance(main->theme().value_or(chosen), emit);
  }

  // inner_size is physical while the layout is logical: 1800 pixels at scale 1.5 are kept as 1200.
  // An unknown scale counts as 1.
  const double scale = main->scale_factor().value_or(1.0);
  WindowLayout current;
  if (auto size = main->inner_size()) {
    current.width = size->first / scale;
    current.height = size->second / scale;
  } else {
    log::warn(kWindowStateTarget, "could not read the window size: {}", size.error());
  }
  // Recorded before the early returns below, so a later save has the live size even when nothing
  // was restored. No lock is needed, since no one else has the state yet.
  state->window = current;
  if (!state->path) return state;

  std::optional<WindowLayout> stored = stored_window(read_layout_document(*state->path));
  if (!stored) return state;

  // A stored 500x700 comes back as 780x700.
  const double width = std::max(stored->width, kMinWidth);
  const double height = std::max(stored->height, kMinHeight);
  // Size first, then centring, which depends on it, then maximizing. If the size is refused, the
  // state keeps the live size read above.
  if (auto set = main->set_inner_size(width, height); !set) {
    log::warn(kWindowStateTarget, "could not restore the window size: {}", set.error());
    return state;
  }
  if (auto centred = main->centre(); !centred) {
    log::warn(kWindowStateTarget, "could not centre the window: {}", centred.error());
  }
  if (stored->maximized) {
    if (auto maximized = main->maximize(); !maximized) {
      log::warn(kWindowStateTarget, "could not restore the maximised window: {}", maximized.error());
    }
  }
  log::info(kWindowStateTarget, "restored window layout {}x{} maximized={}", width, height,
            stored->maximized);
  state->window = WindowLayout{width, height, stored->maximized};
  return state;
}

void track_window_size(LayoutWindow& main, LayoutState& state, std::uint32_t width,
                       std::uint32_t height) {
  // A minimized window's size says nothing about the layout to restore, so the event is dropped.
  if (main.is_minimized().value_or(false)) return;
  const double scale = main.scale_factor().value_or(1.0);
  const bool maximized = main.is_maximized().value_or(false);
  // Taken after the window has been queried, because those calls may wait for the event-loop
  // thread and the lock shouldn't be held meanwhile.
  auto guard = state.window_lock.lock();
  if (guard.poisoned()) {
    log::error(kWindowStateTarget, "layout state lock poisoned");
    return;
  }
  state.window.maximized = maximized;
  // While maximized only the flag changes, so the earlier size survives: 1200x800 maximized to
  // 1920x1080 is still remembered as 1200x800.
  if (!maximized) {
    const double logical_width = width / scale;
    const double logical_height = height / scale;
    // Both sides must reach the minimum or neither is taken. At scale 2, 1500x1400 is 750x700 and
    // is ignored, as 750 is below 780.
    if (logical_width >= kMinWidth && logical_height >= kMinHeight) {
      state.window.width = logical_width;
      state.window.height = logical_height;
    }
  }
}

void save_window_layout(LayoutState& state) {
  if (!state.path) return;
  WindowLayout layout;
  {
    // Released before the file lock is taken, so the two are never nested here and resize events
    // don't wait for the disk.
    auto guard = state.window_lock.lock();
    if (guard.poisoned()) {
      // The save still goes on, with the default layout of 780x540, not maximized.
      log::error(kWindowStateTarget, "layout state lock poisoned: {}", PoisonMutex::kPoisonedText);
    } else {
      layout = state.window;
    }
  }
  auto file_guard = state.file_lock.lock();
  ordered_json document = read_layout_document(*state.path);
  // Replaces the "window" member as a whole; the other sections stay as read.
  set_member(document, "window", window_json(layout));
  if (auto written = replace_layout_file(*state.path, document); !written) {
    log::warn(kWindowStateTarget, "could not save the window layout: {}", written.error());
    return;
  }
  log::debug(kWindowStateTarget, "saved window layout {}x{} maximized={}", layout.width,
             layout.height, layout.maximized);
}

// A missing section, a missing key and an unknown value all mean System.
ThemeChoice read_theme_choice(const fs::path& path) {
  const ordered_json document = read_layout_document(path);
  const ordered_json* appearance = section_of(document, "appearance");
  if (!appearance) return ThemeChoice::System;
  auto theme = appearance->find("theme");
  if (theme == appearance->end()) return ThemeChoice::System;
  return theme_choice_from_json(*theme).value_or(ThemeChoice::System);
}

Result<ThemeChoice> store_theme_choice(LayoutState& state, ThemeChoice choice) {
  // With layout memory off this counts as success, so the caller sees no error for a choice that
  // isn't stored.
  if (!state.path) return choice;
  if (auto written = set_key_locked(state, "appearance", "theme", theme_choice_text(choice));
      !written) {
    return fail("could not save the appearance: {}", written.error());
  }
  return choice;
}

// System leaves explicit_theme empty, which hands the window back to the desktop's preference. The
// theme is then read back, since only the window knows what that resolves to.
void apply_theme_choice(LayoutWindow& main, ThemeChoice choice, const EventEmitter& emit) {
  std::optional<Appearance> explicit_theme;
  if (choice == ThemeChoice::Dark) explicit_theme = Appearance::Dark;
  if (choice == ThemeChoice::Light) explicit_theme = Appearance::Light;
  if (auto set = main.set_theme(explicit_theme); !set) {
    log::warn(kWindowStateTarget, "could not set the window theme: {}", set.error());
  }
  publish_appearance(main, main.theme().value_or(Appearance::Dark), emit);
}

void publish_appearance(LayoutWindow& main, Appearance appearance, const EventEmitter& emit) {
  paint_window_background(main, appearance);
  announce_appearance(appearance, emit);
}

void paint_window_background(LayoutWindow& main, Appearance appearance) {
  const AppearanceColours colours = appearance_colours(appearance);
  if (auto painted = main.set_background(colours.background); !painted) {
    log::warn(kWindowStateTarget, "could not paint the window background: {}", painted.error());
  } else if (auto view = main.set_webview_background(colours.background); !view) {
    log::warn(kWindowStateTarget, "could not paint the window background: {}", view.error());
  }
  colour_window_edge(main, colours.border);
}

void colour_window_edge(LayoutWindow& main, Rgba border) {
  if (auto coloured = main.colour_edge(border); !coloured) {
    log::warn(kWindowStateTarget, "could not colour the window edge: {}", coloured.error());
  }
}

double sidebar_width(const LayoutState& layout) {
  if (!layout.path) return kDefaultSidebarWidth;
  const ordered_json document = read_layout_document(*layout.path);
  const ordered_json* sidebar = section_of(document, "sidebar");
  if (!sidebar) return kDefaultSidebarWidth;
  auto width = sidebar->find("width");
  if (width == sidebar->end() || !width->is_number()) return kDefaultSidebarWidth;
  // The rule is applied on reading too, so a stored 900 is returned as 400.
  return sidebar_width_rule(width->get<double>());
}

// Returns the width after the rule, which is also what gets stored: asking for 150 gives 200.
Result<double> set_sidebar_width(LayoutState& layout, double width) {
  const double ruled = sidebar_width_rule(width);
  if (!layout.path) return ruled;
  if (auto written = set_key_locked(layout, "sidebar", "width", ruled); !written) {
    return fail("could not save the sidebar width: {}", written.error());
  }
  return ruled;
}

bool sidebar_collapsed(const LayoutState& layout) {
  if (!layout.path) return false;
  // The temporary document lasts until the end of this statement, and bool_in returns a copy, so
  // nothing dangles.
  return bool_in(read_layout_document(*layout.path), "sidebar", "collapsed").value_or(false);
}

Result<bool> set_sidebar_collapsed(LayoutState& layout, bool collapsed) {
  if (!layout.path) return collapsed;
  if (auto written = set_key_locked(layout, "sidebar", "collapsed", collapsed); !written) {
    return fail("could not save the sidebar state: {}", written.error());
  }
  return collapsed;
}

DetailSections detail_sections(const LayoutState& layout) {
  DetailSections sections;
  if (!layout.path) return sections;
  // Read once, so the three flags come from the same version of the file. Each falls back to its
  // own default.
  const ordered_json document = read_layout_document(*layout.path);
  sections.whatToRun = bool_in(document, "detail", "whatToRun").value_or(sections.whatToRun);
  sections.whenToRun = bool_in(document, "detail", "whenToRun").value_or(sections.whenToRun);
  sections.howToRun = bool_in(document, "detail", "howToRun").value_or(sections.howToRun);
  return sections;
}

Result<bool> set_detail_section(LayoutState& layout, std::string_view section, bool open) {
  // Checked before the path, so an unknown name fails even with layout memory off, and no other
  // key can enter the "detail" section.
  if (section != "whatToRun" && section != "whenToRun" && section != "howToRun") {
    return fail("unknown detail section: {}", section);
  }
  if (!layout.path) return open;
  if (auto written = set_key_locked(layout, "detail", section, open); !written) {
    return fail("could not save the section state: {}", written.error());
  }
  return open;
}

Appearance resolved_appearance(LayoutWindow* main) {
  if (!main) return Appearance::Dark;
  // Only an answer: the page asks before its first frame, and a view painted
  // now would show its empty light before that frame, which the web process
  // still composes on the dark the view was created with.
  return main->theme().value_or(Appearance::Dark);
}

// Swaps the class only when every step of the search succeeds; otherwise the page is returned
// unchanged. With class="h-full dark" and Light it becomes class="h-full light".
std::string page_in_appearance(std::string html, Appearance appearance) {
  if (appearance == Appearance::Dark) return html;
  // Only the first tag's class list is the root element's.
  const auto open = html.find("<html");
  if (open == std::string::npos) return html;
  const auto close = html.find('>', open);
  const auto attribute = html.find(" class=\"", open);
  // A class attribute beyond the closing bracket belongs to a later element.
  if (close == std::string::npos || attribute == std::string::npos || attribute > close) return html;
  const auto from = attribute + 8;
  const auto to = html.find('"', from);
  if (to == std::string::npos || to > close) return html;
  // The added spaces let the first and last class match as whole words, so "darker" isn't taken
  // for "dark". They are cut off again before the text goes back.
  std::string classes = " " + html.substr(from, to - from) + " ";
  const auto dark = classes.find(" dark ");
  if (dark == std::string::npos) return html;
  classes.replace(dark, 6, " light ");
  html.replace(from, to - from, classes.substr(1, classes.size() - 2));
  return html;
}

ThemeChoice appearance_theme(const LayoutState& layout) {
  if (!layout.path) return ThemeChoice::System;
  return read_theme_choice(*layout.path);
}

// The window changes first and the choice is stored afterwards, so a failed write returns an error
// while the new theme stays visible. Without a window the choice is still stored.
Result<ThemeChoice> set_appearance_theme(LayoutWindow* main, LayoutState& layout,
                                         ThemeChoice theme, const EventEmitter& emit) {
  if (main) {
    apply_theme_choice(*main, theme, emit);
  } else {
    log::warn(kCommandsTarget, "no main window to apply the appearance to");
  }
  return store_theme_choice(layout, theme);
}

}  // namespace zorvane::desktop

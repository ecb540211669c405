#include "edge_windows.h"

#include <gtk/gtk.h>

#include <fmt/format.h>

#include "zorvane/common/log.h"

namespace zorvane::viewer {
namespace {

constexpr std::uint32_t kDarkEdge = 0x623C14;
constexpr std::uint32_t kLightEdge = 0xE2D9D0;
constexpr const char* kProviderKey = "zorvane-edge-colour";

// The frame line: a border on the "decoration" node, so the line lies on
// the window's own opaque pixels whatever the compositor does. Where GTK
// draws a shadow round the window, the theme rings the decoration with a
// line of its own, a one-pixel shadow just outside it, which would show as a
// second, grey or black frame; the shadow is given again without that ring.
std::string decoration_css(const std::string& css_colour) {
  return fmt::format(
      "decoration {{ border: 1px solid {}; }}\n"
      ".csd decoration {{ box-shadow: 0 3px 9px 1px alpha(black, 0.5); }}\n"
      ".csd decoration:backdrop {{ box-shadow: 0 3px 9px 1px transparent,"
      " 0 2px 6px 2px alpha(black, 0.2); }}\n",
      css_colour);
}

// Only a window that draws its own decorations has a "decoration" node; a
// frame drawn by the window manager is out of reach.
Status colour_own_decorations(GtkWindow* window, const std::string& css_colour) {
  if (!window) return fail("the window has no native handle");
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window));
  if (!gtk_style_context_has_class(style, "csd")) {
    return fail("the window manager draws the frame of this window");
  }
  auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(window), kProviderKey));
  if (!provider) {
    provider = gtk_css_provider_new();
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(window), kProviderKey, provider, g_object_unref);
  }
  std::string css = decoration_css(css_colour);
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(provider, css.c_str(), -1, &error)) {
    std::string message = error ? error->message : "the style was refused";
    if (error) g_error_free(error);
    return fail("{}", message);
  }
  return {};
}

}  // namespace

std::uint32_t edge_colour(shell::Theme theme) {
  return theme == shell::Theme::Light ? kLightEdge : kDarkEdge;
}

std::string edge_colour_css(shell::Theme theme) {
  std::uint32_t c = edge_colour(theme);
  return fmt::format("#{:02X}{:02X}{:02X}", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

void colour_edge(shell::Window& window, shell::Theme theme) {
  Status coloured;
  Status reached = window.with_web_view([&](WebKitWebView*) {
    coloured = colour_own_decorations(window.gtk_window(), edge_colour_css(theme));
  });
  if (!reached) coloured = reached;
  if (!coloured) {
    log::warn(kEdgeTarget, "could not colour the edge of {}: {}", window.label(), coloured.error());
  }
}

}  // namespace zorvane::viewer

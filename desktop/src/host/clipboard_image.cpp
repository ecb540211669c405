/*
 * Fetches the clipboard's image for a thread that sleeps while GTK callbacks do the work on the
 * main loop. clipboard_image asks for the offered targets; got_targets then requests either one
 * target's raw bytes or a decoded pixbuf, and got_contents or got_image ends the fetch. Both sides
 * share one Fetch, kept alive by reference counts. Each callback path either starts the next
 * request or calls finish, which wakes the waiter.
 */
#include "clipboard_image.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/issue_attachments.h"

namespace zorvane::desktop {

// The outer loop walks the wanted kinds, so their order decides, not the owner's: an offer of webp
// then jpeg returns image/jpeg. The view points into the static table, so it outlives the offered
// strings.
std::string_view raw_image_target(std::span<const std::string> offered) {
  static constexpr std::array<std::string_view, 3> kWanted = {"image/png", "image/jpeg", "image/webp"};
  for (auto wanted : kWanted) {
    for (const auto& o : offered) {
      if (o == wanted) return wanted;
    }
  }
  return {};
}

namespace {

constexpr std::string_view kNoImage = "the clipboard holds no image";

// One fetch, shared by the waiting thread and the main loop's callbacks; a
// callback that comes after the wait gave up finds nobody to tell.
struct Fetch {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Result<std::vector<std::uint8_t>>> outcome;

  void finish(Result<std::vector<std::uint8_t>> result) {
    std::lock_guard lock(mutex);
    if (!outcome) outcome = std::move(result);
    ready.notify_all();
  }
};

using FetchRef = std::shared_ptr<Fetch>;

// GTK carries only a raw pointer, so each request gets its own heap-allocated FetchRef. This frees
// it, so it must run exactly once per request; callbacks call it first so that early returns don't
// leak.
FetchRef take(gpointer data) {
  auto* held = static_cast<FetchRef*>(data);
  FetchRef fetch = std::move(*held);
  delete held;
  return fetch;
}

void got_contents(GtkClipboard*, GtkSelectionData* data, gpointer user) {
  FetchRef fetch = take(user);
  const guchar* bytes = data ? gtk_selection_data_get_data(data) : nullptr;
  gint length = data ? gtk_selection_data_get_length(data) : -1;
  // A negative length has to stop here: cast to unsigned below, -1 would pass for a huge image and
  // be refused as too large.
  if (!bytes || length <= 0) {
    fetch->finish(fail("the clipboard's owner did not hand over its image"));
    return;
  }
  // Checked before the copy: the owner decides how much it hands over.
  if (static_cast<std::uint64_t>(length) > kLargestImage) {
    fetch->finish(Error{std::string(kImageTooLarge)});
    return;
  }
  fetch->finish(std::vector<std::uint8_t>(bytes, bytes + length));
}

// The PNG as it is written, given up once it grows past what a report
// stages, so the image is never held in full beside its pixels.
struct BoundedPng {
  std::vector<std::uint8_t> bytes;
  bool too_large = false;
};

gboolean add_png_bytes(const gchar* data, gsize count, GError** error, gpointer user) {
  auto* png = static_cast<BoundedPng*>(user);
  // An image of exactly kLargestImage bytes still passes. Returning FALSE aborts the save, and the
  // flag lets got_image tell this refusal from an encoder failure.
  if (png->bytes.size() + count > kLargestImage) {
    png->too_large = true;
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE, std::string(kImageTooLarge).c_str());
    return FALSE;
  }
  const auto* start = reinterpret_cast<const std::uint8_t*>(data);
  png->bytes.insert(png->bytes.end(), start, start + count);
  return TRUE;
}

void got_image(GtkClipboard*, GdkPixbuf* pixbuf, gpointer user) {
  FetchRef fetch = take(user);
  if (!pixbuf) {
    fetch->finish(fail("the clipboard's owner did not hand over its image"));
    return;
  }
  BoundedPng png;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_callback(pixbuf, add_png_bytes, &png, "png", &error, nullptr)) {
    if (png.too_large) {
      fetch->finish(Error{std::string(kImageTooLarge)});
    } else {
      fetch->finish(fail("could not turn the clipboard's image into a png: {}", error ? error->message : "?"));
    }
    g_clear_error(&error);
    return;
  }
  fetch->finish(std::move(png.bytes));
}

void got_targets(GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer user) {
  FetchRef fetch = take(user);
  std::vector<std::string> offered;
  for (gint i = 0; atoms && i < count; ++i) {
    gchar* name = gdk_atom_name(atoms[i]);
    if (name) offered.emplace_back(name);
    g_free(name);
  }
  std::string_view raw = raw_image_target(offered);
  if (!raw.empty()) {
    // The FetchRef that came with this callback is already freed, so the next request needs a new
    // one.
    gtk_clipboard_request_contents(clipboard, gdk_atom_intern(std::string(raw).c_str(), FALSE), got_contents,
                                   new FetchRef(fetch));
  } else if (atoms && gtk_targets_include_image(atoms, count, FALSE)) {
    gtk_clipboard_request_image(clipboard, got_image, new FetchRef(fetch));
  } else {
    fetch->finish(fail("{}", kNoImage));
  }
}

}  // namespace

Result<std::vector<std::uint8_t>> clipboard_image(shell::Window& window, std::chrono::milliseconds limit) {
  auto fetch = std::make_shared<Fetch>();
  Status asked = window.with_web_view([fetch](WebKitWebView* view) {
    GtkClipboard* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(view), GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_targets(clipboard, got_targets, new FetchRef(fetch));
  });
  if (!asked) return Error{asked.error()};
  std::unique_lock lock(fetch->mutex);
  // The predicate also covers an outcome stored before the wait began, whose notification nobody
  // heard, and spurious wakeups.
  if (!fetch->ready.wait_for(lock, limit, [&] { return fetch->outcome.has_value(); })) {
    return fail("the clipboard's owner did not answer");
  }
  return std::move(*fetch->outcome);
}

}  // namespace zorvane::desktop

/*
 * Carries out the operations a page asks for by name, such as "window:title", and gives each
 * answer as JSON text. run_operation splits the name at the colon and hands the rest to one
 * function per group. Window, webview, event, app and path operations are answered at once. A file
 * dialog answers later, through the PendingReply it keeps until the user responds, and file-system
 * queries are packed into a closure for a worker. Failures travel as Result errors, and an
 * operation with nothing to report answers the text "null". Sizes and positions leave here in
 * physical pixels, so the logical values read directly from GTK and GDK are multiplied by the
 * scale factor first.
 */
#include <filesystem>
#include <sys/stat.h>

#include "shell_internal.h"
#include "zorvane/common/log.h"
#include "zorvane/shell/permissions.h"

namespace zorvane::shell::detail {
namespace {

namespace fs = std::filesystem;

// A file name as text: bytes that are not UTF-8 become U+FFFD, as the file
// dialogs show them.
std::string display_name(const std::string& name) {
  // GLib returns a newly allocated string here even when the input was already valid, so it is
  // copied into the std::string and then freed.
  gchar* valid = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// An absent key and a value of another type give the same error, so callers need a single check.
// An empty string is accepted.
Result<std::string> text_arg(const ordered_json& args, std::string_view operation,
                             const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string())
    return fail("shell operation {} needs the text argument `{}`", operation, key);
  return it->get<std::string>();
}

// One item that is not text fails the whole list, so a caller never works on part of it. An empty
// array is valid and gives an empty vector.
Result<std::vector<std::string>> texts_arg(const ordered_json& args, std::string_view operation,
                                           const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_array())
    return fail("shell operation {} needs the list argument `{}`", operation, key);
  std::vector<std::string> out;
  for (const auto& item : *it) {
    if (!item.is_string()) return fail("shell operation {}: every `{}` must be text", operation, key);
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Unlike text_arg, this reports no error: a missing flag or one that is not a boolean gives
// nullopt, and the caller picks the default with value_or.
std::optional<bool> flag_arg(const ordered_json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Lexical normalisation that keeps "/" as the only separator and drops a
// trailing one (except for the root).
std::string normalized(const std::string& path) {
  // The empty path stands for the current folder. For other input, "/a/b/../c/" becomes "/a/c/"
  // and then loses its last separator to give "/a/c", while "/" stays as it is because the loop
  // stops at one character.
  if (path.empty()) return ".";
  std::string out = fs::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

// Maps a folder name from the page to a path and touches no folder on disk, so the result may not
// exist yet. Several names share one folder: "music" and "audio", "data" and "local_data",
// "app_data" and "app_local_data". The app_ names append the application identifier to the user's
// base folder, so the identifier "demo" gives "demo" under the config folder for "app_config".
Result<std::string> well_known_folder(const std::string& name, const AppInfo& info) {
  auto special = [](GUserDirectory dir) -> Result<std::string> {
    const char* path = g_get_user_special_dir(dir);
    // GLib gives null for a folder the desktop has not set up, and building a std::string from
    // null is undefined, so this test must come first.
    if (!path) return fail("this desktop has no such folder");
    return std::string(path);
  };
  const std::string& id = info.identifier;
  // Starts out as the failure, so a name that matches no branch below falls through to this error.
  Result<std::string> out = fail("unknown folder \"{}\"", name);
  if (name == "home") out = std::string(g_get_home_dir());
  else if (name == "desktop") out = special(G_USER_DIRECTORY_DESKTOP);
  else if (name == "document") out = special(G_USER_DIRECTORY_DOCUMENTS);
  else if (name == "download") out = special(G_USER_DIRECTORY_DOWNLOAD);
  else if (name == "music" || name == "audio") out = special(G_USER_DIRECTORY_MUSIC);
  else if (name == "picture") out = special(G_USER_DIRECTORY_PICTURES);
  else if (name == "video") out = special(G_USER_DIRECTORY_VIDEOS);
  else if (name == "public") out = special(G_USER_DIRECTORY_PUBLIC_SHARE);
  else if (name == "template") out = special(G_USER_DIRECTORY_TEMPLATES);
  else if (name == "config") out = std::string(g_get_user_config_dir());
  else if (name == "data" || name == "local_data") out = std::string(g_get_user_data_dir());
  else if (name == "cache") out = std::string(g_get_user_cache_dir());
  else if (name == "temp") out = std::string(g_get_tmp_dir());
  else if (name == "app_config") out = (fs::path(g_get_user_config_dir()) / id).string();
  else if (name == "app_data" || name == "app_local_data")
    out = (fs::path(g_get_user_data_dir()) / id).string();
  else if (name == "app_cache") out = (fs::path(g_get_user_cache_dir()) / id).string();
  else if (name == "app_log") out = (fs::path(g_get_user_state_dir()) / id / "logs").string();
  return out;
}

// Turns a GDK monitor into the object the page receives, or JSON null when there is none, so
// callers can pass a failed lookup straight in. GDK gives the geometry in logical pixels: 1280 by
// 720 at scale 2 is reported as 2560 by 1440.
ordered_json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  ordered_json out;
  // The model may be null, and it has to become JSON null explicitly because a null char pointer
  // cannot be read as text.
  out["name"] = model ? ordered_json(model) : ordered_json(nullptr);
  out["size"] = {{"width", geometry.width * scale}, {"height", geometry.height * scale}};
  out["position"] = {{"x", geometry.x * scale}, {"y", geometry.y * scale}};
  out["scaleFactor"] = scale;
  return out;
}

// Passes an error on unchanged, or encodes the value as JSON, so text arrives quoted and a boolean
// as true or false. T must be a type that ordered_json can be built from; sizes, positions and
// themes are converted by hand instead.
template <typename T>
Result<std::string> as_answer(const Result<T>& value) {
  if (!value) return Error{value.error()};
  return ordered_json(*value).dump();
}

// For actions that succeed without a value. The page still gets valid JSON, the text "null",
// rather than an empty string.
Result<std::string> done(const Status& status) {
  if (!status) return Error{status.error()};
  return std::string("null");
}

ordered_json size_json(PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }
ordered_json position_json(PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }

// The page's choice of its window's theme: "light", "dark", or none (absent
// or null) to follow the desktop.
Result<std::optional<Theme>> theme_arg(const ordered_json& args, std::string_view operation) {
  auto it = args.find("theme");
  if (it == args.end() || it->is_null()) return std::optional<Theme>();
  if (it->is_string() && *it == "dark") return std::optional<Theme>(Theme::Dark);
  if (it->is_string() && *it == "light") return std::optional<Theme>(Theme::Light);
  // The rejected value is quoted in the message. The replace handler matters because dump throws
  // by default on text that is not valid UTF-8, which would turn a plain error into an exception.
  return fail("shell operation {} takes the theme \"light\", \"dark\" or null, not {}", operation,
              it->dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

// Tries the names one by one, with the op already stripped of its "window:" prefix. Messages about
// bad arguments use call.operation so they show the full name. Operations act on the calling
// window, except for the monitor, pointer and window-list queries, which look at the whole display
// or application.
Result<std::string> window_operation(ShellCall& call, std::string_view op) {
  WindowImpl& w = call.window;
  GtkWindow* gw = w.gtk_window();
  if (op == "close") return done(w.close());
  if (op == "minimize") return done(w.minimize());
  if (op == "toggle_maximize") return done(w.toggle_maximize());
  if (op == "start_dragging") return done(w.start_dragging());
  if (op == "set_theme") {
    auto theme = theme_arg(call.args, call.operation);
    if (!theme) return Error{theme.error()};
    // A theme that could not be set returns here, so nothing is announced for a change that did
    // not happen.
    if (auto set = w.set_theme(*theme); !set) return done(set);
    // What follows the theme (the frame line) follows the page's choice as
    // it follows the desktop's.
    w.announce_theme();
    return std::string("null");
  }
  if (op == "is_maximized") return as_answer(w.is_maximized());
  if (op == "is_minimized") return as_answer(w.is_minimized());
  if (op == "is_visible") return as_answer(w.is_visible());
  if (op == "is_focused") return as_answer(w.is_focused());
  // GTK booleans are plain integers. The comparison makes this a C++ bool, so the page gets true
  // or false and not 1 or 0.
  if (op == "is_decorated") return ordered_json(gtk_window_get_decorated(gw) != 0).dump();
  if (op == "is_resizable") return ordered_json(gtk_window_get_resizable(gw) != 0).dump();
  if (op == "is_fullscreen") {
    // A window that is not yet realized has no GdkWindow. The null test then makes the answer
    // false, and it keeps gdk_window_get_state from being called on null.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gw));
    return ordered_json(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)).dump();
  }
  if (op == "inner_size") {
    auto s = w.inner_size();
    if (!s) return Error{s.error()};
    return size_json(*s).dump();
  }
  if (op == "outer_size") {
    auto s = w.outer_size();
    if (!s) return Error{s.error()};
    return size_json(*s).dump();
  }
  if (op == "outer_position") {
    auto p = w.outer_position();
    if (!p) return Error{p.error()};
    return position_json(*p).dump();
  }
  if (op == "inner_position") {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.web_view()));
    int x = 0, y = 0;
    // The origin is in logical screen coordinates, so 100, 50 at scale 2 is answered as 200, 100.
    // Without a GdkWindow the zeros set above remain and the answer is 0, 0.
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gw));
    return position_json(PhysicalPosition{x * scale, y * scale}).dump();
  }
  if (op == "scale_factor") return as_answer(w.scale_factor());
  if (op == "title") return as_answer(w.title());
  if (op == "theme") {
    auto t = w.theme();
    if (!t) return Error{t.error()};
    return ordered_json(*t == Theme::Dark ? "dark" : "light").dump();
  }
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gw));
  if (op == "current_monitor") {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gw));
    return monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr).dump();
  }
  if (op == "primary_monitor") {
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    // GDK gives null when the desktop names no primary monitor. The first monitor then stands in,
    // and the answer is null only if that lookup finds none either.
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    return monitor_json(m).dump();
  }
  if (op == "available_monitors") {
    ordered_json all = ordered_json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return all.dump();
  }
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gw));
  if (op == "monitor_from_point") {
    auto x = call.args.find("x");
    auto y = call.args.find("y");
    if (x == call.args.end() || y == call.args.end() || !x->is_number() || !y->is_number())
      return fail("shell operation {} needs the numbers `x` and `y`", call.operation);
    // The page speaks physical pixels; GDK places monitors in logical ones.
    GdkMonitor* m = gdk_display_get_monitor_at_point(display, static_cast<int>(x->get<double>() / scale),
                                                     static_cast<int>(y->get<double>() / scale));
    return monitor_json(m).dump();
  }
  if (op == "cursor_position") {
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("this desktop has no pointer");
    int px = 0, py = 0;
    // The position is relative to the whole screen area, not to the window, and is scaled like the
    // other positions.
    gdk_device_get_position(pointer, nullptr, &px, &py);
    return position_json(PhysicalPosition{px * scale, py * scale}).dump();
  }
  if (op == "internal_toggle_maximize") return done(w.toggle_maximize());
  if (op == "is_closable") return ordered_json(gtk_window_get_deletable(gw) != 0).dump();
  if (op == "is_enabled") return ordered_json(gtk_widget_get_sensitive(GTK_WIDGET(gw)) != 0).dump();
  // GTK 3 maximizes any resizable window and minimizes any normal one.
  if (op == "is_maximizable") return ordered_json(gtk_window_get_resizable(gw) != 0).dump();
  if (op == "is_minimizable") return ordered_json(true).dump();
  if (op == "is_always_on_top") {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gw));
    return ordered_json(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE)).dump();
  }
  if (op == "get_all_windows") return ordered_json(call.app.window_labels()).dump();
  return fail("unknown shell operation window:{}", op);
}

Result<std::string> webview_operation(ShellCall& call, std::string_view op) {
  GtkWidget* view = GTK_WIDGET(call.window.web_view());
  int scale = gtk_widget_get_scale_factor(view);
  GtkAllocation a;
  gtk_widget_get_allocation(view, &a);
  // The allocation is signed while PhysicalSize is unsigned. Clamping at 0 before the cast keeps a
  // negative width from wrapping round to a huge number.
  if (op == "size")
    return size_json(PhysicalSize{static_cast<std::uint32_t>(std::max(0, a.width * scale)),
                                  static_cast<std::uint32_t>(std::max(0, a.height * scale))})
        .dump();
  if (op == "position") return position_json(PhysicalPosition{a.x * scale, a.y * scale}).dump();
  // One web view per window, under the window's label.
  if (op == "get_all_webviews") return ordered_json(call.app.window_labels()).dump();
  return fail("unknown shell operation webview:{}", op);
}

// Every event operation needs the `event` name, so it is read before the op is looked at. "listen"
// answers with the value subscribe returns, and the page hands an id back together with the same
// event name to "unlisten".
Result<std::string> event_operation(ShellCall& call, std::string_view op) {
  auto event = text_arg(call.args, call.operation, "event");
  if (!event) return Error{event.error()};
  if (op == "listen") return ordered_json(call.window.subscribe(*event)).dump();
  if (op == "unlisten") {
    auto id = call.args.find("id");
    // The id must be a non-negative integer; a negative or fractional number is refused here
    // instead of being converted to some other listener's id.
    if (id == call.args.end() || !id->is_number_unsigned())
      return fail("shell operation {} needs the listener `id`", call.operation);
    call.window.unsubscribe(*event, id->get<std::uint64_t>());
    return std::string("null");
  }
  // Moved, not copied: the payload is the page's to give away.
  auto payload = call.args.find("payload");
  // A missing payload is sent as null. After this line call.args holds a moved-from payload, so
  // nothing further down may read it; `target` is a separate key and is unaffected.
  ordered_json value = payload == call.args.end() ? ordered_json(nullptr) : std::move(*payload);
  if (op == "emit") return done(call.app.emit(*event, value));
  if (op == "emit_to") {
    auto target = text_arg(call.args, call.operation, "target");
    if (!target) return Error{target.error()};
    // The cast gives null both for an unknown label and for a window that is not a WindowImpl, and
    // either one is reported as no such window.
    auto window = std::dynamic_pointer_cast<WindowImpl>(call.app.window(*target));
    if (!window) return fail("no window {} to send {} to", *target, *event);
    auto text = format_page_event(*event, value);
    if (!text) return Error{text.error()};
    // Queued behind the events already on their way, so none overtakes.
    call.app.page_events().add(*event, {std::move(*text)}, nullptr, *target);
    return std::string("null");
  }
  return fail("unknown shell operation event:{}", op);
}

// What dialog_response needs once dialog_open has returned. It is allocated in dialog_open,
// travels as the signal's user data and is deleted by the handler. It also holds the chooser
// reference that the handler releases.
struct DialogRequest {
  GtkFileChooserNative* chooser;
  std::shared_ptr<PendingReply> reply;
  bool multiple;
};

void dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back ownership of the request, so it is freed on every way out. The handler must
  // therefore run once per request.
  std::unique_ptr<DialogRequest> request(static_cast<DialogRequest*>(data));
  // Stays null when the user cancels or closes the dialog, so the page sees cancelling as an
  // answer and not as an error.
  ordered_json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<std::string> paths;
    for (GSList* f = files; f; f = f->next) {
      paths.emplace_back(display_name(static_cast<char*>(f->data)));
    }
    // Both the list and the strings in it belong to the caller, and the paths have been copied by
    // now, so all of it is freed here.
    g_slist_free_full(files, g_free);
    // The shape of the answer follows the request, not the number of files: with `multiple` set,
    // one chosen file still arrives as an array of one; otherwise it is a single string.
    if (request->multiple) answer = paths;
    else if (!paths.empty()) answer = paths.front();
  }
  request->reply->answer(answer.dump());
  // Gives up the reference from gtk_file_chooser_native_new. It comes last because the chooser is
  // the same object as `dialog`, which is used above.
  g_object_unref(request->chooser);
}

// Builds the chooser from the page's options, shows it and returns without waiting. The options
// are lenient: a missing or mistyped one falls back to its default or is skipped, so only the
// dialog itself decides the answer.
OperationOutcome dialog_open(ShellCall& call, std::shared_ptr<PendingReply> reply) {
  const ordered_json& args = call.args;
  bool directory = flag_arg(args, "directory").value_or(false);
  bool multiple = flag_arg(args, "multiple").value_or(false);
  std::string title = "Open";
  if (auto t = args.find("title"); t != args.end() && t->is_string()) title = t->get<std::string>();
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), call.window.gtk_window(),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, multiple);
  if (auto filters = args.find("filters"); filters != args.end() && filters->is_array()) {
    for (const auto& f : *filters) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      if (auto n = f.find("name"); n != f.end() && n->is_string())
        gtk_file_filter_set_name(filter, n->get<std::string>().c_str());
      if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
        for (const auto& e : *exts) {
          if (!e.is_string()) continue;
          // Extensions are expected without a dot: "png" becomes the pattern "*.png".
          gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
        }
      }
      // The chooser takes over the new filter's floating reference, so it is not released here.
      gtk_file_chooser_add_filter(fc, filter);
    }
  }
  if (auto d = args.find("defaultPath"); d != args.end() && d->is_string()) {
    std::string path = d->get<std::string>();
    std::error_code ec;
    // A folder is opened as the starting place, while any other path is offered as the preselected
    // file. With the error code, a path that cannot be examined counts as not being a folder
    // instead of throwing.
    if (fs::is_directory(path, ec)) gtk_file_chooser_set_current_folder(fc, path.c_str());
    else gtk_file_chooser_set_filename(fc, path.c_str());
  }
  // The reply moves into the request, which keeps it alive until the response signal. The handler
  // is connected before the dialog is shown so that no response can be missed.
  auto* request = new DialogRequest{chooser, std::move(reply), multiple};
  g_signal_connect(chooser, "response", G_CALLBACK(dialog_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return Deferred{};
}

// Describes an entry by what it leads to, and separately says whether it is a link. A link to a
// regular file has both isFile and isSymlink true. A dangling link falls back to its own data, so
// isSymlink alone is true. If even lstat fails, `ok` is false and so are all three flags.
ordered_json entry_flags(const fs::path& path, bool& ok) {
  struct stat link {};
  ok = ::lstat(path.c_str(), &link) == 0;
  struct stat target {};
  bool resolved = ok && ::stat(path.c_str(), &target) == 0;
  const struct stat& st = resolved ? target : link;
  ordered_json out;
  out["isFile"] = ok && S_ISREG(st.st_mode);
  out["isDirectory"] = ok && S_ISDIR(st.st_mode);
  out["isSymlink"] = ok && S_ISLNK(link.st_mode);
  return out;
}

}  // namespace

// Works on the text of paths without checking that they exist; only "resolve" asks the system, for
// the current folder. The operations with a list or a folder name come first because everything
// after them needs a single `path`.
Result<ordered_json> path_operation(std::string_view op, const ordered_json& args,
                                    const AppInfo& info) {
  std::string operation = fmt::format("path:{}", op);
  if (op == "join" || op == "resolve") {
    auto parts = texts_arg(args, operation, "paths");
    if (!parts) return Error{parts.error()};
    // Joining "a", "/b" and "c" gives "/b/c". With an empty list, "join" ends up as "." through
    // normalized and "resolve" as the current folder.
    fs::path joined = op == "resolve" ? fs::current_path() : fs::path();
    for (const auto& p : *parts) joined /= p;  // an absolute part restarts the path
    return ordered_json(normalized(joined.string()));
  }
  if (op == "resolve_directory") {
    auto name = text_arg(args, operation, "directory");
    if (!name) return Error{name.error()};
    auto folder = well_known_folder(*name, info);
    if (!folder) return fail("could not resolve folder {}: {}", *name, folder.error());
    return ordered_json(*folder);
  }
  auto path = text_arg(args, operation, "path");
  if (!path) return Error{path.error()};
  fs::path p(*path);
  if (op == "normalize") return ordered_json(normalized(*path));
  if (op == "is_absolute") return ordered_json(p.is_absolute());
  // Base name, folder and extension ignore a trailing separator, as a user
  // reads "/a/b/" as the folder b.
  std::string trimmed = *path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  fs::path t(trimmed);
  if (op == "basename") return ordered_json(t.filename().string());
  if (op == "dirname") {
    std::string parent = t.parent_path().string();
    // A bare name such as "b" has an empty parent, which is answered as "." for the current
    // folder. The root keeps itself as parent.
    return ordered_json(parent.empty() ? std::string(".") : parent);
  }
  if (op == "extname") {
    std::string ext = t.extension().string();
    // The standard library includes the dot, so "a.tar.gz" gives ".gz" and the page gets "gz". A
    // name like ".profile" counts as having no extension, and the emptiness test keeps erase off
    // an empty string.
    if (!ext.empty()) ext.erase(ext.begin());
    return ordered_json(ext);
  }
  return fail("unknown shell operation {}", operation);
}

// Answers three read-only queries. The order of the checks matters: the operation name, then the
// argument, then that the path is absolute, then the permission scope, and only after these the
// lstat, stat and directory reads below.
Result<ordered_json> fs_operation(std::string_view op, const ordered_json& args,
                                  const Permissions& permissions) {
  std::string operation = fmt::format("fs:{}", op);
  if (op != "exists" && op != "stat" && op != "read_dir")
    return fail("shell operation {} is not available: the page has no file-system write access",
                operation);
  auto path = text_arg(args, operation, "path");
  if (!path) return Error{path.error()};
  if (!fs::path(*path).is_absolute()) return fail("{} needs an absolute path: {}", operation, *path);
  if (auto scope = check_fs_scope(permissions, *path); !scope) return Error{scope.error()};
  if (op == "exists") {
    struct stat st {};
    // lstat does not follow links, so a dangling link exists. Any failure, including a folder that
    // may not be searched, is answered as false.
    return ordered_json(::lstat(path->c_str(), &st) == 0);
  }
  if (op == "stat") {
    struct stat link {};
    if (::lstat(path->c_str(), &link) != 0)
      return fail("could not read {}: {}", *path, g_strerror(errno));
    bool ok = false;
    ordered_json out = entry_flags(*path, ok);
    struct stat target {};
    // Makes the same choice as entry_flags, the target if it can be reached and otherwise the link
    // itself, so size and time describe the same object as isFile and isDirectory.
    const struct stat& st = ::stat(path->c_str(), &target) == 0 ? target : link;
    out["size"] = static_cast<std::uint64_t>(st.st_size);
    // Milliseconds since the epoch: 5 seconds and 250000000 nanoseconds give 5250. Widening to 64
    // bits comes before the multiplication so that the product has room.
    out["mtime"] = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return out;
  }
  std::error_code ec;
  // The error code turns a missing or unreadable folder into an ordinary failure instead of an
  // exception. The entries come in whatever order the system lists them, without "." and "..".
  fs::directory_iterator it(*path, ec);
  if (ec) return fail("could not read folder {}: {}", *path, ec.message());
  ordered_json entries = ordered_json::array();
  for (const auto& entry : it) {
    bool ok = false;
    ordered_json item;
    // A name that is not UTF-8 cannot travel as JSON text; the entry's
    // flags still come from its real name.
    item["name"] = display_name(entry.path().filename().string());
    ordered_json flags = entry_flags(entry.path(), ok);
    for (auto& [k, v] : flags.items()) item[k] = v;
    entries.push_back(std::move(item));
  }
  return entries;
}

// The reply is used only by the dialog; the other branches return their result or, for "fs", work
// that produces it. Errors inside a group are wrapped in Immediate too, so the caller handles them
// like any other answer.
OperationOutcome run_operation(ShellCall& call, std::shared_ptr<PendingReply> reply) {
  std::string_view operation = call.operation;
  auto colon = operation.find(':');
  std::string_view group = operation.substr(0, colon);
  // "window:close" splits into "window" and "close". Without a colon the whole text is the group
  // and op is empty, which then fails as an unknown operation.
  std::string_view op = colon == std::string_view::npos ? "" : operation.substr(colon + 1);
  const AppImpl::Hooks& hooks = call.app.hooks();
  if (group == "window") return Immediate{window_operation(call, op)};
  if (group == "webview") return Immediate{webview_operation(call, op)};
  if (group == "event") return Immediate{event_operation(call, op)};
  if (group == "app") {
    const AppInfo& info = call.app.info();
    if (op == "name") return Immediate{ordered_json(info.name).dump()};
    if (op == "version") return Immediate{ordered_json(info.version).dump()};
    if (op == "identifier") return Immediate{ordered_json(info.identifier).dump()};
    if (op == "supports_multiple_windows") return Immediate{ordered_json(true).dump()};
    return Immediate{fail("unknown shell operation {}", operation)};
  }
  if (group == "path") {
    auto out = path_operation(op, call.args, call.app.info());
    if (!out) return Immediate{Error{out.error()}};
    return Immediate{out->dump()};
  }
  if (group == "dialog") {
    if (!hooks.file_dialog) return Immediate{fail("the file dialog is not available")};
    if (op == "open") return dialog_open(call, std::move(reply));
    return Immediate{fail("unknown shell operation {}", operation)};
  }
  if (group == "fs") {
    if (!hooks.file_system) return Immediate{fail("the file system is not available")};
    // Queries can block on a slow mount: never on the main thread.
    return OnPool{[op = std::string(op), args = std::move(call.args),
                   permissions = call.app.context().permissions]() -> Result<std::string> {
      auto out = fs_operation(op, args, permissions);
      if (!out) return Error{out.error()};
      return out->dump();
    }};
  }
  return Immediate{fail("unknown shell operation {}", operation)};
}

}  // namespace zorvane::shell::detail

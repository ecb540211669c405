/*
 * Opens URIs and files in the user's default applications through GIO. Each launch uses a fresh
 * LaunchContext, which removes this program's own variables from what the application inherits. An
 * empty result means the launch succeeded; otherwise failure_of turns GIO's error into an
 * OpenFailure.
 */
#include "zorvane/platform/opener.h"

#include <gio/gio.h>

#include "zorvane/platform/own_environment.h"

namespace zorvane::platform {
namespace {

// What a launched application gets: this program's environment less its
// own variables.
struct LaunchContext {
  LaunchContext() : context(g_app_launch_context_new()) {
    // Changes only the environment handed to the launched application, not that of this process.
    for (const auto& name : own_variables()) g_app_launch_context_unsetenv(context, name.c_str());
  }
  ~LaunchContext() { g_object_unref(context); }
  LaunchContext(const LaunchContext&) = delete;
  LaunchContext& operator=(const LaunchContext&) = delete;
  GAppLaunchContext* context;
};

// Needs a non-null error, which it frees after copying the message.
OpenFailure failure_of(GError* error) {
  OpenFailure failure;
  failure.no_application = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) ||
                           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
  failure.message = error->message;
  g_error_free(error);
  return failure;
}

class GioOpener final : public Opener {
 public:
  std::optional<OpenFailure> open_uri(const std::string& uri) override {
    GError* error = nullptr;
    LaunchContext launch;
    if (g_app_info_launch_default_for_uri(uri.c_str(), launch.context, &error)) return std::nullopt;
    return failure_of(error);
  }

  std::optional<OpenFailure> open_path(const std::string& path) override {
    GError* error = nullptr;
    // The conversion accepts only absolute paths. A relative one fails here with a conversion
    // error, which leaves no_application false.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) return failure_of(error);
    auto outcome = open_uri(uri);
    g_free(uri);
    return outcome;
  }

  // Uses the handler for plain text whatever the file's own type, so an HTML page opens in the
  // editor and not in a browser.
  std::optional<OpenFailure> open_in_text_editor(const std::string& path) override {
    GAppInfo* editor = g_app_info_get_default_for_type("text/plain", FALSE);
    if (!editor) return OpenFailure{true, "no text editor is installed"};
    GFile* file = g_file_new_for_path(path.c_str());
    GList* files = g_list_append(nullptr, file);
    GError* error = nullptr;
    LaunchContext launch;
    gboolean launched = g_app_info_launch(editor, files, launch.context, &error);
    // Frees only the list's links; the file it points to is released separately.
    g_list_free(files);
    g_object_unref(file);
    g_object_unref(editor);
    if (launched) return std::nullopt;
    return failure_of(error);
  }
};

}  // namespace

std::shared_ptr<Opener> default_opener() {
  // Created on the first call and shared from then on. The opener has no state of its own, so
  // callers do not affect one another through it.
  static auto opener = std::make_shared<GioOpener>();
  return opener;
}

}  // namespace zorvane::platform

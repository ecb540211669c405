#include "zorvane/platform/opener.h"

#include <gio/gio.h>

namespace zorvane::platform {
namespace {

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
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::nullopt;
    return failure_of(error);
  }

  std::optional<OpenFailure> open_path(const std::string& path) override {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) return failure_of(error);
    auto outcome = open_uri(uri);
    g_free(uri);
    return outcome;
  }

  std::optional<OpenFailure> open_in_text_editor(const std::string& path) override {
    GAppInfo* editor = g_app_info_get_default_for_type("text/plain", FALSE);
    if (!editor) return OpenFailure{true, "no text editor is installed"};
    GFile* file = g_file_new_for_path(path.c_str());
    GList* files = g_list_append(nullptr, file);
    GError* error = nullptr;
    gboolean launched = g_app_info_launch(editor, files, nullptr, &error);
    g_list_free(files);
    g_object_unref(file);
    g_object_unref(editor);
    if (launched) return std::nullopt;
    return failure_of(error);
  }
};

}  // namespace

std::shared_ptr<Opener> default_opener() {
  static auto opener = std::make_shared<GioOpener>();
  return opener;
}

}  // namespace zorvane::platform

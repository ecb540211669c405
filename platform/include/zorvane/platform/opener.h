#pragma once
// Hands a link or a file to the user's default application, never through a
// shell: the link or path is one argument of the launched program.
#include <memory>
#include <optional>
#include <string>

namespace zorvane::platform {

struct OpenFailure {
  // No application is registered for this kind of link or file.
  bool no_application = false;
  std::string message;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // A web link (or any URI) with the default application for its scheme.
  virtual std::optional<OpenFailure> open_uri(const std::string& uri) = 0;
  // A local file or folder with the default application for its type.
  virtual std::optional<OpenFailure> open_path(const std::string& path) = 0;
  // A local file with the default plain-text editor.
  virtual std::optional<OpenFailure> open_in_text_editor(const std::string& path) = 0;
};

// GIO's default-application lookup.
std::shared_ptr<Opener> default_opener();

}  // namespace zorvane::platform

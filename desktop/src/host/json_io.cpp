#include "json_io.h"

namespace zorvane::desktop {
namespace {

// The data folder the path was resolved in is the one it is opened beneath.
JsonFileOptions beneath(const std::filesystem::path& root, const JsonFileOptions& options) {
  JsonFileOptions out = options;
  if (!out.data_root) out.data_root = root;
  return out;
}

}  // namespace

Result<nlohmann::ordered_json> read_zorvane_json(std::string_view path,
                                                 const JsonFileOptions& options) {
  const std::filesystem::path root = data_root();
  auto resolved = resolve_in_data_root(root, path);
  if (!resolved) return Error{resolved.error()};
  return read_json_file(*resolved, beneath(root, options));
}

Result<JsonWriteResult> write_zorvane_json(std::string_view path,
                                           const nlohmann::ordered_json& json,
                                           const JsonFileOptions& options) {
  const std::filesystem::path root = data_root();
  auto resolved = resolve_in_data_root(root, path);
  if (!resolved) return Error{resolved.error()};
  return write_json_file(*resolved, json, beneath(root, options));
}

Result<JsonWriteResult> write_zorvane_json_document(std::string_view path, std::string_view document,
                                                    const JsonFileOptions& options) {
  const std::filesystem::path root = data_root();
  auto resolved = resolve_in_data_root(root, path);
  if (!resolved) return Error{resolved.error()};
  return write_json_document(*resolved, document, beneath(root, options));
}

}  // namespace zorvane::desktop

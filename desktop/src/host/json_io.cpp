#include "json_io.h"

namespace zorvane::desktop {

Result<nlohmann::ordered_json> read_zorvane_json(std::string_view path,
                                                 const JsonFileOptions& options) {
  auto resolved = resolve_in_data_root(data_root(), path);
  if (!resolved) return Error{resolved.error()};
  return read_json_file(*resolved, options);
}

Result<JsonWriteResult> write_zorvane_json(std::string_view path,
                                           const nlohmann::ordered_json& json,
                                           const JsonFileOptions& options) {
  auto resolved = resolve_in_data_root(data_root(), path);
  if (!resolved) return Error{resolved.error()};
  return write_json_file(*resolved, json, options);
}

}  // namespace zorvane::desktop

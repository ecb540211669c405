#pragma once
// The page's two commands on the JSON files of the data folder. Both compute
// the data folder afresh, refuse a path outside it, and run the whole locked
// operation (waits and back-off included) on the calling thread.
#include <string_view>

#include <nlohmann/json.hpp>

#include "zorvane/common/data_folder.h"
#include "zorvane/common/json_file.h"
#include "zorvane/common/result.h"

namespace zorvane::desktop {

using zorvane::data_root;
using zorvane::JsonWriteResult;
using zorvane::normalize_path;
using zorvane::read_json_file;
using zorvane::resolve_in_data_root;
using zorvane::to_json;
using zorvane::write_json_file;

// Command `read_zorvane_json` (`path`): the file's JSON value.
Result<nlohmann::ordered_json> read_zorvane_json(std::string_view path,
                                                 const JsonFileOptions& options = {});

// Command `write_zorvane_json` (`path`, `json`): answer to_json(result).
Result<JsonWriteResult> write_zorvane_json(std::string_view path,
                                           const nlohmann::ordered_json& json,
                                           const JsonFileOptions& options = {});

// The same command with the value already in its stored form.
Result<JsonWriteResult> write_zorvane_json_document(std::string_view path, std::string_view document,
                                                    const JsonFileOptions& options = {});

}  // namespace zorvane::desktop

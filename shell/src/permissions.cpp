/*
 * Answers two questions against a Permissions value: whether a window may call an operation, and
 * whether a path lies inside the file scope. Both work as allow lists, so an empty list refuses
 * whatever is asked, and a refusal comes back as a failed Status that carries its reason.
 */
#include "zorvane/shell/permissions.h"

#include <algorithm>

#include <glib.h>

namespace zorvane::shell {
namespace {

bool glob_matches(const std::string& pattern, std::string_view path) {
  // GLib's '*' also crosses "/", so "**" (and "*") covers every path.
  GPatternSpec* spec = g_pattern_spec_new(pattern.c_str());
  std::string subject(path);
  bool hit = g_pattern_spec_match_string(spec, subject.c_str());
  g_pattern_spec_free(spec);
  return hit;
}

}  // namespace

Status check_operation(const Permissions& permissions, std::string_view window_label,
                       std::string_view operation) {
  const auto& windows = permissions.windows;
  if (std::find(windows.begin(), windows.end(), window_label) == windows.end())
    return fail("window \"{}\" may not call shell operation {}", window_label, operation);
  const auto& ops = permissions.operations;
  if (std::find(ops.begin(), ops.end(), operation) == ops.end())
    return fail("shell operation {} is not allowed", operation);
  return {};
}

Status check_fs_scope(const Permissions& permissions, std::string_view path) {
  for (const auto& pattern : permissions.fs_deny) {
    if (glob_matches(pattern, path)) return fail("path is outside the allowed scope: {}", path);
  }
  for (const auto& pattern : permissions.fs_allow) {
    if (glob_matches(pattern, path)) return {};
  }
  return fail("path is outside the allowed scope: {}", path);
}

}  // namespace zorvane::shell

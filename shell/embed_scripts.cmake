# Writes OUT, a C++ source holding each script file of SCRIPTS (a list of
# NAME=PATH pairs) as a NUL-terminated byte array `const char NAME[]`, in
# NAMESPACE (the shell's own by default).
if(NOT NAMESPACE)
  set(NAMESPACE zorvane::shell::scripts)
endif()
set(body "// Generated from script files; do not edit.\n#include <cstddef>\nnamespace ${NAMESPACE} {\n")
foreach(pair IN LISTS SCRIPTS)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 path)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "extern const char ${name}[] = {${bytes}0x00};\n")
endforeach()
string(APPEND body "}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)

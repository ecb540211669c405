# Test registration. Unit tests run as they are; integration tests run each
# in their own X server and private session bus, so no test can see the
# developer's desktop or another test's bus names.
find_program(XVFB Xvfb REQUIRED)
find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
set(ZORVANE_WITH_DISPLAY ${CMAKE_SOURCE_DIR}/scripts/with-display)
include(GoogleTest)

# Where a test finds its fixtures and the programs it starts.
function(zorvane_test_definitions name)
  target_compile_definitions(${name} PRIVATE
    ZORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # Shared test helpers: #include "zorvane/testing/files.h" and friends.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
endfunction()

# zorvane_unit_test(NAME SOURCES a.cpp ... LIBS lib ...)
# One ctest entry per gtest case, labelled "unit".
function(zorvane_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  zorvane_test_definitions(${name})
  gtest_discover_tests(${name} NO_PRETTY_VALUES PROPERTIES LABELS unit TIMEOUT 60 DISCOVERY_TIMEOUT 30)
endfunction()

# zorvane_integration_test(NAME COMMAND cmd args... [TIMEOUT s])
# Runs COMMAND under a fresh Xvfb display and a private D-Bus session.
function(zorvane_integration_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "COMMAND" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_test(NAME ${name}
    COMMAND ${ZORVANE_WITH_DISPLAY} ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS integration TIMEOUT ${T_TIMEOUT})
endfunction()

# zorvane_integration_gtest(NAME SOURCES ... LIBS ...)
# A gtest binary whose cases each run in their own process, display and bus.
function(zorvane_integration_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  zorvane_test_definitions(${name})
  # Discovery and every case run through the launcher, which gives each its
  # own display and bus; it must be set before the cases are discovered.
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${ZORVANE_WITH_DISPLAY})
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}." NO_PRETTY_VALUES
    PROPERTIES LABELS integration TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 30)
endfunction()

# zorvane_module_tests(DIR LIBS lib ...)
# Tests sit beside their module: every DIR/*_test.cpp is a unit test binary,
# every DIR/*_itest.cpp an integration test binary (own display and bus).
function(zorvane_module_tests dir)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB unit_tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src IN LISTS unit_tests)
    get_filename_component(stem ${src} NAME_WE)
    zorvane_unit_test(${stem} SOURCES ${src} LIBS ${T_LIBS})
  endforeach()
  file(GLOB integration_tests CONFIGURE_DEPENDS ${dir}/*_itest.cpp)
  foreach(src IN LISTS integration_tests)
    get_filename_component(stem ${src} NAME_WE)
    zorvane_integration_gtest(${stem} SOURCES ${src} LIBS ${T_LIBS})
  endforeach()
endfunction()

# Sources of a library: every .cpp of DIR that is not a test or an entry point.
function(zorvane_library_sources out dir)
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER all EXCLUDE REGEX "_i?test\\.cpp$|/main\\.cpp$")
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# zorvane_library(NAME DIR dir [INCLUDE dir] LIBS ...)
# A static library of every source in DIR (an interface library while DIR has
# none yet), with its tests.
function(zorvane_library name)
  cmake_parse_arguments(T "" "DIR;INCLUDE" "LIBS" ${ARGN})
  zorvane_library_sources(sources ${T_DIR})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${T_INCLUDE})
    target_link_libraries(${name} PUBLIC ${T_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${T_INCLUDE})
    target_link_libraries(${name} INTERFACE ${T_LIBS})
  endif()
  zorvane_module_tests(${T_DIR} LIBS ${name})
endfunction()

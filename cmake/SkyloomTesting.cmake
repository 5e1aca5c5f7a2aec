# skyloom_gtest(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS l] [COST c])
# A GoogleTest program registered with CTest, one CTest entry per test case.
#
# The test programs' own units are mostly GoogleTest's macros and templates:
#   - they share one precompiled header (GoogleTest and the standard headers
#     the tests use most), built once by skyloom_test_pch with the same flags
#     (a unit built for another processor, like test_neon_vrsqrte.cpp, sets
#     SKIP_PRECOMPILE_HEADERS: GCC refuses the header there, -Winvalid-pch);
#   - SKYLOOM_TEST_CXX_FLAGS is added to them only (the presets build them at
#     -Og: the code under test keeps the build's own optimisation, and the
#     checks are the same at any level).
set(SKYLOOM_TEST_CXX_FLAGS "" CACHE STRING "Extra compile flags for the test programs' own units (e.g. -Og)")
separate_arguments(skyloom_test_cxx_flags NATIVE_COMMAND "${SKYLOOM_TEST_CXX_FLAGS}")
# The tests of the operating system's side rather than the processor's
# (signals, sockets, throttled runs, the service program): the ARM presets
# leave them to the host and sanitizer builds and do not build them.
option(SKYLOOM_OS_TESTS "Build the tests of signals, sockets, throttled runs and the service program" ON)
option(SKYLOOM_TEST_PCH "Build the test programs with one shared precompiled header" ON)

# Applies the test programs' compile settings to a target.
function(skyloom_test_compile_settings name)
  target_compile_options(${name} PRIVATE ${skyloom_test_cxx_flags})
  if(SKYLOOM_TEST_PCH)
    if(name STREQUAL "skyloom_test_pch")
      target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <algorithm> <atomic> <chrono> <cmath> <cstdio>
                                <cstdlib> <cstring> <map> <string> <thread> <vector>)
    else()
      target_precompile_headers(${name} REUSE_FROM skyloom_test_pch)
    endif()
  endif()
endfunction()

# The precompiled header's owner: a test program with no tests, linked like
# every other (the header is valid only for units built with its flags).
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/skyloom_test_pch.cpp CONTENT "// The test programs' shared precompiled header.\n")
add_executable(skyloom_test_pch ${CMAKE_BINARY_DIR}/skyloom_test_pch.cpp)
target_link_libraries(skyloom_test_pch PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
skyloom_test_compile_settings(skyloom_test_pch)

# skyloom_gtest_program(NAME SOURCES ... LIBS ...): the program alone, for
# callers that register its tests themselves.
function(skyloom_gtest_program name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE skyloom_headers)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  skyloom_test_compile_settings(${name})
endfunction()

# COST: CTest starts tests of a higher cost first; the programs whose tests
# run whole programs for seconds give one, so that on few processors a long
# test does not start last and run on alone.
function(skyloom_gtest name)
  cmake_parse_arguments(T "" "COST" "SOURCES;LIBS;LABELS" ${ARGN})
  skyloom_gtest_program(${name} SOURCES ${T_SOURCES} LIBS ${T_LIBS})
  set(cost)
  if(T_COST)
    set(cost COST ${T_COST})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES LABELS "${T_LABELS}" ${cost})
endfunction()

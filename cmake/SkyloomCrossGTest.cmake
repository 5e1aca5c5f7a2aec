# GoogleTest for a cross build: no target package is installed, so build it
# from Debian's sources (libgtest-dev ships them in /usr/src/googletest) for
# the target, and offer the same GTest:: targets as find_package(GTest).
set(SKYLOOM_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${SKYLOOM_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "skyloom: cross build needs the GoogleTest sources in ${SKYLOOM_GTEST_SOURCE_DIR} "
                      "(Debian package libgtest-dev)")
endif()
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${SKYLOOM_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Their code, not ours: warnings are not errors there.
foreach(t gtest gtest_main gmock gmock_main)
  if(TARGET ${t})
    target_compile_options(${t} PRIVATE -Wno-error)
  endif()
endforeach()
foreach(t gtest gtest_main gmock gmock_main)
  if(TARGET ${t} AND NOT TARGET GTest::${t})
    add_library(GTest::${t} ALIAS ${t})
  endif()
endforeach()

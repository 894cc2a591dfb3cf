# GoogleTest for a cross build. Debian ships no mingw build of it, so it is compiled here
# from the sources of Debian's googletest package, with the project's own toolchain. It
# gives the targets that find_package(GTest) gives on Linux: GTest::gtest,
# GTest::gtest_main, GTest::gmock and GTest::gmock_main.
#
#   if(CMAKE_CROSSCOMPILING)
#     include(${PROJECT_SOURCE_DIR}/cmake/cross-gtest.cmake)
#   else()
#     find_package(GTest REQUIRED)
#   endif()
#   include(GoogleTest)
#   gtest_discover_tests(my_tests DISCOVERY_MODE PRE_TEST)
#
# With the mingw toolchain the test programs run through Wine (CMAKE_CROSSCOMPILING_EMULATOR),
# both when ctest lists their tests and when it runs them. DISCOVERY_MODE PRE_TEST lists
# them when ctest starts, inside the Wine prefix of the test run, instead of at build time.

set(ALBUM_DL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources for a cross build (Debian package googletest)")
if(NOT EXISTS "${ALBUM_DL_GTEST_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "No GoogleTest sources in ${ALBUM_DL_GTEST_SOURCE_DIR}; "
                      "install Debian's googletest package")
endif()

if(NOT TARGET gtest)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # SYSTEM: the project's warning flags do not report GoogleTest's own headers.
  add_subdirectory("${ALBUM_DL_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest"
                   EXCLUDE_FROM_ALL SYSTEM)
endif()
foreach(_album_dl_gtest_target gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${_album_dl_gtest_target})
    add_library(GTest::${_album_dl_gtest_target} ALIAS ${_album_dl_gtest_target})
  endif()
endforeach()
unset(_album_dl_gtest_target)
set(GTest_FOUND TRUE)

# Toolchain for a native Windows x64 build with mingw-w64 (posix threads) on Debian.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DALBUM_DL_WINDOWS_DEPS=$(tools/windows/build-deps.sh --print-prefix)
#
# ALBUM_DL_WINDOWS_DEPS is the prefix that tools/windows/build-deps.sh makes (static
# libcurl on OpenSSL with nghttp2, brotli, zstd and zlib, nlohmann/json), given with -D or
# in the environment;
# tools/windows/build.sh passes it.
# Everything links statically, so an exe imports only Windows' own DLLs. Tests and other
# target programs run through Wine (CMAKE_CROSSCOMPILING_EMULATOR).
#
# Set here for the project:
#   ALBUM_DL_WINDOWS_DEPS          the dependency prefix
#   ALBUM_DL_CURL_DEFINITIONS      CURL_STATICLIB
#   ALBUM_DL_CURL_LIBRARIES        libcurl.a, the libraries it is built on and the Windows
#                                  libraries they need
#   ALBUM_DL_WINE                  the Wine launcher
# find_package(CURL) gives CURL::libcurl with the same definitions and libraries, and
# OpenSSL::SSL and OpenSSL::Crypto; find_package(nlohmann_json) the header-only target,
# all from the prefix.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(ALBUM_DL_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ALBUM_DL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ALBUM_DL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ALBUM_DL_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${ALBUM_DL_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ALBUM_DL_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# The C and C++ runtimes and winpthreads go into the exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The prefix comes from -DALBUM_DL_WINDOWS_DEPS, else from the environment.
set(_album_dl_deps "${ALBUM_DL_WINDOWS_DEPS}")
if(NOT _album_dl_deps AND DEFINED ENV{ALBUM_DL_WINDOWS_DEPS})
  set(_album_dl_deps "$ENV{ALBUM_DL_WINDOWS_DEPS}")
endif()
if(NOT EXISTS "${_album_dl_deps}/lib/libcurl.a")
  message(FATAL_ERROR
    "No Windows dependency prefix at '${_album_dl_deps}'. Pass "
    "-DALBUM_DL_WINDOWS_DEPS=$(tools/windows/build-deps.sh | tail -n 1), as tools/windows/build.sh does.")
endif()
set(ALBUM_DL_WINDOWS_DEPS "${_album_dl_deps}")
unset(_album_dl_deps)
# try_compile projects read this file again; they get the prefix through these variables.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ALBUM_DL_WINDOWS_DEPS)
set(ENV{ALBUM_DL_WINDOWS_DEPS} "${ALBUM_DL_WINDOWS_DEPS}")
# Package folders found in an earlier prefix are looked up again in this one.
foreach(_album_dl_package CURL nlohmann_json)
  if(DEFINED CACHE{${_album_dl_package}_DIR})
    string(FIND "${${_album_dl_package}_DIR}" "${ALBUM_DL_WINDOWS_DEPS}/" _album_dl_at)
    if(NOT _album_dl_at EQUAL 0)
      unset(${_album_dl_package}_DIR CACHE)
    endif()
  endif()
endforeach()
unset(_album_dl_package)
unset(_album_dl_at)

# Libraries and headers come from the prefix and mingw's own root, never from /usr;
# programs (pkg-config, code generators) from the build machine.
set(CMAKE_FIND_ROOT_PATH "${ALBUM_DL_WINDOWS_DEPS}" /usr/${ALBUM_DL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config, when asked, looks only at the prefix.
set(ENV{PKG_CONFIG_LIBDIR} "${ALBUM_DL_WINDOWS_DEPS}/lib/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})

set(ALBUM_DL_CURL_DEFINITIONS CURL_STATICLIB)
set(ALBUM_DL_CURL_LIBRARIES)
foreach(_album_dl_library curl nghttp2 brotlidec brotlicommon zstd z ssl crypto)
  list(APPEND ALBUM_DL_CURL_LIBRARIES "${ALBUM_DL_WINDOWS_DEPS}/lib/lib${_album_dl_library}.a")
endforeach()
unset(_album_dl_library)
list(APPEND ALBUM_DL_CURL_LIBRARIES ws2_32 crypt32 bcrypt advapi32 user32)

find_program(ALBUM_DL_WINE NAMES wine PATHS /usr/bin NO_CMAKE_FIND_ROOT_PATH)
if(NOT ALBUM_DL_WINE)
  message(FATAL_ERROR "wine not found; run tools/windows/build-deps.sh, which installs it")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${ALBUM_DL_WINE}")
set(CMAKE_STRIP /usr/bin/${ALBUM_DL_MINGW_TRIPLET}-strip CACHE FILEPATH "")

# Toolchain for building for 64-bit Windows on Debian, with mingw-w64's cross compilers of
# the posix-threads variant (scripts/install-windows-deps.sh installs them):
#
#   cmake -S . -B build-windows/lumvex -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake
#
# Libraries and their headers are found only in LUMVEX_WINDOWS_PREFIX, where
# scripts/build-windows-libs.sh installs the third-party libraries, and in the compilers'
# own Windows headers and import libraries; programs (pkg-config, Python) only on the
# host. The C and C++ runtimes are linked in, so a program needs no DLL beyond Windows'
# own. Programs the build or CTest runs (tests, test discovery) go through
# scripts/wine-run.sh.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(_lumvex_target x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_lumvex_target}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_lumvex_target}-g++-posix)
set(CMAKE_RC_COMPILER ${_lumvex_target}-windres)

# A relative prefix is taken from the repository's top.
get_filename_component(_lumvex_repo_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(LUMVEX_WINDOWS_PREFIX "${_lumvex_repo_dir}/build-windows/third-party/prefix" CACHE PATH
    "Where scripts/build-windows-libs.sh installed the Windows third-party libraries")
get_filename_component(_lumvex_prefix "${LUMVEX_WINDOWS_PREFIX}" ABSOLUTE
    BASE_DIR "${_lumvex_repo_dir}")
# The checks CMake compiles in projects of their own read this file again: they need the
# same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMVEX_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH "${_lumvex_prefix}" "/usr/${_lumvex_target}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (the host's) reads the prefix's .pc files and no others.
set(ENV{PKG_CONFIG_LIBDIR} "${_lumvex_prefix}/lib/pkgconfig:${_lumvex_prefix}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

set(_lumvex_static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_lumvex_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_lumvex_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_lumvex_static_runtime}")

set(CMAKE_CROSSCOMPILING_EMULATOR "${_lumvex_repo_dir}/scripts/wine-run.sh")

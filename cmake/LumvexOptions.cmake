# Compiler settings shared by every target of the project, and the helper that
# declares a test executable beside the code it tests.

add_library(lumvex_options INTERFACE)
target_compile_options(lumvex_options INTERFACE -Wall -Wextra)
# Warnings are errors in the project's own builds (the Makefile and CI turn this on); a
# user's or packager's build, with whatever compiler and build type, only shows them.
if(LUMVEX_WERROR)
    target_compile_options(lumvex_options INTERFACE -Werror)
endif()
# GCC 12 at -O3 reports overlapping copies inside libstdc++'s own std::string operator+
# (GCC bug 105329), in code that has none; the warning tells nothing there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(lumvex_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()
target_include_directories(lumvex_options INTERFACE ${PROJECT_SOURCE_DIR})

if(LUMVEX_SANITIZE)
    set(_lumvex_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined
        -fno-omit-frame-pointer)
    target_compile_options(lumvex_options INTERFACE ${_lumvex_sanitizers})
    target_link_options(lumvex_options INTERFACE ${_lumvex_sanitizers})
    # Executables link at a fixed address: an instrumented Debug program has about a
    # million pointers in its data, which a position-independent one relocates at every
    # start (a fifth of a second each, and the crash tests start thousands).
    target_link_options(lumvex_options INTERFACE
        $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

# For the fuzz build every library gets the coverage instrumentation libFuzzer steers
# by, and the sanitizers; the fuzz targets themselves add the libFuzzer runtime.
if(LUMVEX_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "LUMVEX_FUZZ needs clang (configure with CXX=clang++ CC=clang)")
    endif()
    set(LUMVEX_FUZZ_SANITIZERS address,undefined)
    target_compile_options(lumvex_options INTERFACE
        -fsanitize=fuzzer-no-link,${LUMVEX_FUZZ_SANITIZERS}
        -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(lumvex_options INTERFACE -fsanitize=${LUMVEX_FUZZ_SANITIZERS})
endif()

# lumvex_native_path(VAR path)
# Sets VAR to `path` as the programs of this build name it: as it is, or, for Windows
# programs run under Wine, on the drive Z: that Wine maps to the host's root
# (/work/build becomes Z:\work\build).
function(lumvex_native_path var path)
    if(WIN32 AND CMAKE_CROSSCOMPILING)
        string(REPLACE "/" "\\" path "Z:${path}")
    endif()
    set(${var} "${path}" PARENT_SCOPE)
endfunction()

# lumvex_add_test(NAME name [NEEDS_DISPLAY] SOURCES a_test.cpp ... LIBS lib ...)
# Builds one GoogleTest executable and registers its tests with CTest. NEEDS_DISPLAY: its
# tests open windows, so under Wine each run of it gets an X server of its own
# (scripts/wine-run-display.sh), one at a time: Wine programs with windows on two X
# servers under one wineserver can disturb each other.
function(lumvex_add_test)
    cmake_parse_arguments(T "NEEDS_DISPLAY" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    set(serial OFF)
    if(T_NEEDS_DISPLAY AND WIN32 AND CMAKE_CROSSCOMPILING)
        # Read by gtest_discover_tests below, for the discovery and every test's command.
        set_target_properties(${T_NAME} PROPERTIES
            CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run-display.sh)
        set(serial ON)
    endif()
    set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY
        ${PROJECT_BINARY_DIR}/tests)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} lumvex_testsupport GTest::gtest_main
        lumvex_options)
    lumvex_native_path(bin_dir ${PROJECT_BINARY_DIR}/bin)
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "LUMVEX_BIN_DIR=${bin_dir}" RUN_SERIAL ${serial})
endfunction()

# The Windows build's application icon: appicon/ built as a project of its own with the
# build machine's compiler (no toolchain file), and its make-app-icon run there to write
# the icon file that the Windows patcher's resources name.
#
# Sets LUMVEX_APP_ICON to the icon file's path, and defines the target lumvex_app_icon
# that writes it: a program whose resources include the icon depends on that target.
include(ExternalProject)

set(LUMVEX_APP_ICON ${PROJECT_BINARY_DIR}/winapp/Lumvex.ico)

set(_app_icon_host_dir ${CMAKE_CURRENT_BINARY_DIR}/host)
if(CMAKE_HOST_WIN32)
    set(_app_icon_tool ${_app_icon_host_dir}/make-app-icon.exe)
else()
    set(_app_icon_tool ${_app_icon_host_dir}/make-app-icon)
endif()

# The host build is an optimised one whatever this build's type, with the same warnings
# as errors and, when this build uses one (ccache), the same compiler launcher; a
# launcher given as a list passes through with its items joined by "|".
set(_app_icon_host_args -DCMAKE_BUILD_TYPE=Release -DLUMVEX_WERROR=${LUMVEX_WERROR})
if(CMAKE_CXX_COMPILER_LAUNCHER)
    string(REPLACE ";" "|" _app_icon_launcher "${CMAKE_CXX_COMPILER_LAUNCHER}")
    list(APPEND _app_icon_host_args -DCMAKE_CXX_COMPILER_LAUNCHER=${_app_icon_launcher})
endif()

# Built on every build (a no-op when nothing changed), so that a change to appicon/
# reaches the icon; the icon is written again only when the program changed.
ExternalProject_Add(lumvex_app_icon_host
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/appicon
    BINARY_DIR ${_app_icon_host_dir}
    PREFIX ${CMAKE_CURRENT_BINARY_DIR}/host-prefix
    LIST_SEPARATOR |
    CMAKE_ARGS ${_app_icon_host_args}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${_app_icon_tool})

get_filename_component(_app_icon_dir ${LUMVEX_APP_ICON} DIRECTORY)
add_custom_command(OUTPUT ${LUMVEX_APP_ICON}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_app_icon_dir}
    COMMAND ${_app_icon_tool} ${LUMVEX_APP_ICON}
    DEPENDS lumvex_app_icon_host ${_app_icon_tool}
    COMMENT "Writing the application icon ${LUMVEX_APP_ICON}"
    VERBATIM)
add_custom_target(lumvex_app_icon ALL DEPENDS ${LUMVEX_APP_ICON})

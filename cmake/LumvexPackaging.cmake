# What `cmake --install` puts where, and the Debian package `make package` (CPack)
# builds from it: the two programs in bin/, the format documents in share/doc/lumvex.
include(GNUInstallDirs)

set(LUMVEX_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/lumvex)

# The Windows build has no lumvex-pack yet (it needs the file-system layer).
if(TARGET lumvex-pack)
    install(TARGETS lumvex-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(LUMVEX_BUILD_APP)
    install(TARGETS Lumvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES
    ${PROJECT_SOURCE_DIR}/engine/format/FORMAT.md
    ${PROJECT_SOURCE_DIR}/engine/sadelta/SADELTA.md
    ${PROJECT_SOURCE_DIR}/engine/apply/JOURNAL.md
    DESTINATION ${LUMVEX_DOC_DIR})

# The Debian package is the Linux build's; the Windows build only installs.
if(NOT WIN32)
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME lumvex)
    set(CPACK_PACKAGE_VENDOR "Lumvex")
    set(CPACK_PACKAGE_CONTACT "Lumvex maintainers <maintainers@lumvex.invalid>")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
        "Manual patcher for an installed game client, and the operator's patch tool")
    set(CPACK_PACKAGE_DESCRIPTION
        "Lumvex brings an installed game client up to date from a patch package, all or \
nothing. lumvex-pack makes, inspects, verifies and applies patch files and makes and \
checks whole release packages.")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION games)
    # The package's dependencies are those of the shared libraries the programs link.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    include(CPack)
endif()

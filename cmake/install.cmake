# Installation, manual pages and the Debian package.
#
#   cmake --install build --prefix /usr       programs, manual, desktop entry, icons
#   cpack --config build/CPackConfig.cmake    build/qelterm_<version>_<arch>.deb

include(GNUInstallDirs)

set(QEL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/qelterm)

# The HTML manual sits next to the programs as it will once installed
# (bin/../share/doc/qelterm/manual), so Help finds it in the build tree too.
if(EXISTS ${PROJECT_SOURCE_DIR}/docs/manual/index.html)
  file(GLOB_RECURSE QEL_MANUAL_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/manual/*)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/share/doc/qelterm/manual/index.html
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/docs/manual
            ${CMAKE_BINARY_DIR}/share/doc/qelterm/manual
    DEPENDS ${QEL_MANUAL_FILES}
    COMMENT "Copying the user manual")
  add_custom_target(qel_manual ALL DEPENDS ${CMAKE_BINARY_DIR}/share/doc/qelterm/manual/index.html)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/manual/ DESTINATION ${QEL_DOC_DIR}/manual)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${QEL_DOC_DIR} RENAME copyright)

# Programs and their manual pages, written from each program's --help.
set(QEL_SUMMARY_qelterm "serial terminal and flash programmer for QEL-Nx boards")
set(QEL_SUMMARY_qelterm-cli "QEL-Nx terminal, flash, upload and Lua scripts from a shell")
set(QEL_SUMMARY_qelsim "simulated QEL-Nx board on a pseudo-terminal")
add_subdirectory(${PROJECT_SOURCE_DIR}/tools ${CMAKE_BINARY_DIR}/tools)
set(QEL_MAN_PAGES)
# The pages' date: the build's, or SOURCE_DATE_EPOCH's for a reproducible one.
string(TIMESTAMP QEL_MAN_DATE "%Y-%m-%d" UTC)
foreach(program qelterm qelterm-cli qelsim)
  if(NOT TARGET ${program})
    continue()
  endif()
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TARGET man_page)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND man_page $<TARGET_FILE:${program}> ${program} ${PROJECT_VERSION} ${QEL_MAN_DATE}
              "${QEL_SUMMARY_${program}}" ${page}
              ${PROJECT_SOURCE_DIR}/docs/man/${program}.sections
      DEPENDS man_page ${program} ${PROJECT_SOURCE_DIR}/docs/man/${program}.sections
              ${PROJECT_SOURCE_DIR}/docs/man/profile.sections
      COMMENT "Writing the manual page ${program}.1"
      VERBATIM)
    list(APPEND QEL_MAN_PAGES ${page})
    # The page names the manual where this installation puts it (the
    # package's prefix when cpack installs).
    install(CODE "
      file(READ \"${page}\" text)
      string(REPLACE \"@QEL_MANUAL@\"
             \"\${CMAKE_INSTALL_PREFIX}/${QEL_DOC_DIR}/manual/index.html\" text \"\${text}\")
      file(WRITE \"${CMAKE_BINARY_DIR}/man/installed/${program}.1\" \"\${text}\")
      file(INSTALL \"${CMAKE_BINARY_DIR}/man/installed/${program}.1\"
           DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\")")
  endif()
endforeach()
if(QEL_MAN_PAGES)
  add_custom_target(qel_man_pages ALL DEPENDS ${QEL_MAN_PAGES})
endif()

# Desktop entry and the application icon in the hicolor theme's sizes.
if(TARGET qelterm)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/qelterm.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/gui/resources/hicolor/app_${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME qelterm.png)
  endforeach()
endif()

# The Debian package: its dependencies are found by dpkg-shlibdeps from the
# libraries the programs link.
set(CPACK_PACKAGE_NAME qelterm)
set(CPACK_PACKAGE_VENDOR "QELTerm developers")
set(CPACK_PACKAGE_CONTACT "QELTerm developers <qelterm@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Serial terminal, flash programmer and screen upload for QEL-Nx boards")
set(CPACK_PACKAGE_DESCRIPTION
    "QELTerm talks to QEL-Nx controller boards over a serial line: a terminal with hex view, log and text-file transmit; flash erase and programming over the board's block protocol; the guided system reset; upload of the board's display windows as BMP pictures. qelterm-cli runs the same operations from a shell and qelsim serves a simulated board on a pseudo-terminal.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_FILE_NAME "qelterm_${PROJECT_VERSION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.invalid/qelterm")
set(CPACK_STRIP_FILES ON)
# The package and cpack's work folder go into the build folder wherever cpack
# is started, never into the source folder.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)

# The package installs and its programs start (needs dpkg-deb and dpkg-shlibdeps).
if(QEL_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING AND TARGET qelterm AND QEL_SANITIZE STREQUAL "")
  find_program(QEL_DPKG_DEB dpkg-deb)
  find_program(QEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(QEL_DPKG_DEB AND QEL_DPKG_SHLIBDEPS)
    add_test(NAME package_installs_and_starts
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package/package_test.sh
                     ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
    set_tests_properties(package_installs_and_starts PROPERTIES LABELS package TIMEOUT 300)
  endif()
endif()

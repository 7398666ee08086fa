# Install rules and the Debian package. Included from the top level after
# every target exists.
include(GNUInstallDirs)

install(TARGETS varnex-configurator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The command-line tool and the simulator stand on POSIX pseudo-terminals.
if(TARGET varnex)
  install(TARGETS varnex varnex-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(UNIX AND NOT APPLE)
  set(VARNEX_APP_ID ru.varnex.configurator)
  set(pkg ${CMAKE_CURRENT_LIST_DIR})
  install(FILES ${pkg}/${VARNEX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${pkg}/${VARNEX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${pkg}/${VARNEX_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

  # Debian keeps its manual pages compressed (gzip -n: the same bytes every build).
  find_program(VARNEX_GZIP gzip)
  if(VARNEX_GZIP)
    set(man ${CMAKE_CURRENT_BINARY_DIR}/varnex.1.gz)
    add_custom_command(OUTPUT ${man}
      COMMAND ${VARNEX_GZIP} -9nc ${pkg}/varnex.1 > ${man}
      DEPENDS ${pkg}/varnex.1 VERBATIM)
    add_custom_target(varnex_manpage ALL DEPENDS ${man})
    install(FILES ${man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${pkg}/varnex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME varnex-configurator)
  set(CPACK_PACKAGE_VENDOR Varnex)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set-up of Varnex laboratory analyzers over RS-232")
  set(CPACK_PACKAGE_DESCRIPTION
    "Reads and sets the clock of Varnex milk and beverage analyzers, takes full\n"
    "memory snapshots, edits the milk analyzer's receipt print template and\n"
    "external indicator settings, and shows and exports the measurement records.\n"
    "Comes with the command-line tool varnex and the simulated analyzer varnex-sim.")
  string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
  set(CPACK_PACKAGE_CONTACT "Varnex Configurator maintainers")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  # The libraries come from dpkg-shlibdeps; Qt's platform plugins (xcb,
  # wayland) are loaded at run time, so no library names them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6sql6-sqlite")
  # The archive on a PostgreSQL server needs its Qt driver.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libqt6sql6-psql")
  include(CPack)
endif()

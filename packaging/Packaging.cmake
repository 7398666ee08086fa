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

  # Debian keeps its manual pages and changelog compressed (gzip -n: the same
  # bytes every build).
  set(doc ${CMAKE_INSTALL_DATADIR}/doc/varnex-configurator)
  find_program(VARNEX_GZIP gzip)
  set(gzipped)
  foreach(file varnex.1 varnex-configurator.1 varnex-sim.1 changelog)
    if(file MATCHES "[.]1$")
      set(dest ${CMAKE_INSTALL_MANDIR}/man1)
    else()
      set(dest ${doc})
    endif()
    if(VARNEX_GZIP)
      set(out ${CMAKE_CURRENT_BINARY_DIR}/${file}.gz)
      add_custom_command(OUTPUT ${out}
        COMMAND ${VARNEX_GZIP} -9nc ${pkg}/${file} > ${out}
        DEPENDS ${pkg}/${file} VERBATIM)
      list(APPEND gzipped ${out})
      install(FILES ${out} DESTINATION ${dest})
    else()
      install(FILES ${pkg}/${file} DESTINATION ${dest})
    endif()
  endforeach()
  if(gzipped)
    add_custom_target(varnex_gzipped_docs ALL DEPENDS ${gzipped})
  endif()
  install(FILES ${pkg}/copyright DESTINATION ${doc})

  # Timed archive pulls: the units, their user, an example analyzer file.
  install(FILES ${pkg}/systemd/varnex-archive@.service ${pkg}/systemd/varnex-archive@.timer
                ${pkg}/systemd/varnex-archive-failed@.service
          DESTINATION lib/systemd/system)
  install(FILES ${pkg}/systemd/varnex.sysusers DESTINATION lib/sysusers.d RENAME varnex.conf)
  install(FILES ${pkg}/systemd/analyzer.conf.example DESTINATION ${doc})
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${pkg}/systemd/postinst)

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
  set(CPACK_PACKAGE_CONTACT "Varnex Configurator maintainers <configurator@varnex.ru>")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  # The libraries come from dpkg-shlibdeps; Qt's platform plugins (xcb,
  # wayland) are loaded at run time, so no library names them.
  # (Qt Charts and Qt Print Support of the archive window come in so.)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Qt's Russian texts (parser messages, dialogs) are in qtbase_ru.qm, which
  # only qt6-translations-l10n brings.
  # libxlsxwriter4 writes the archive's Excel files (dpkg-shlibdeps finds it
  # too; named here so that the dependency does not hang on a build detail).
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6sql6-sqlite, qt6-translations-l10n, libxlsxwriter4")
  # The archive on a PostgreSQL server needs its Qt driver.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libqt6sql6-psql")
  include(CPack)
endif()

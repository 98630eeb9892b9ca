# What `cmake --install` (and `make install`, `make deb`) puts where: the runner, the native
# librarian as zeltar-librarian (a plain "librarian" could clash with other programs), their
# manual pages, the README, and the systemd unit with its helper and sample settings.
include(GNUInstallDirs)

install(TARGETS zeltar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS $<TARGET_FILE:librarian_native> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME zeltar-librarian)
# A renamed program is no target, so `--strip` (and the package) strips it here.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zeltar-librarian\")
  endif()
")
install(FILES docs/man/zeltar.1 docs/man/zeltar-librarian.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The unit names the installed programs by their full paths, which are known only when the
# install runs (`cmake --install --prefix` may choose another prefix than the build's).
set(ZELTAR_SYSTEMD_SOURCE ${PROJECT_SOURCE_DIR}/dist/systemd)
set(ZELTAR_SYSTEMD_STAGE ${PROJECT_BINARY_DIR}/systemd)
install(CODE "
  set(ZELTAR_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zeltar\")
  set(ZELTAR_STATION_SCRIPT \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/zeltar/zeltar-station\")
  configure_file(${ZELTAR_SYSTEMD_SOURCE}/zeltar@.service.in ${ZELTAR_SYSTEMD_STAGE}/zeltar@.service @ONLY)
  configure_file(${ZELTAR_SYSTEMD_SOURCE}/zeltar-station.in ${ZELTAR_SYSTEMD_STAGE}/zeltar-station @ONLY)
  file(INSTALL ${ZELTAR_SYSTEMD_STAGE}/zeltar@.service ${ZELTAR_SYSTEMD_SOURCE}/zeltar.env
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zeltar/systemd\")
  file(INSTALL ${ZELTAR_SYSTEMD_STAGE}/zeltar-station
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/zeltar\"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
")

# `make deb`: a Debian package of the installed files (CPack's DEB generator), for the
# architecture of the build. Run-time dependencies: the C and C++ runtimes and libpng that
# zeltar is linked with, and tmux for the station as a service.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zeltar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ZELTAR station maintainers <zeltar@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZELTAR telegraph station on a virtual ZELTAR PC, and its librarian")
set(CPACK_PACKAGE_DESCRIPTION "The seven DOS programs of the ZELTAR telegraph station run on a
virtual ZELTAR PC against a simulated teleprinter line, a 50-baud serial line, another station
or the i-Telex network; the object-module librarian also as a native command.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build is packaged for the architecture it was built for, not for the build machine's.
if(CMAKE_CROSSCOMPILING)
  if(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "aarch64-linux-gnu")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabihf")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36), libstdc++6 (>= 12), libgcc-s1, libpng16-16 (>= 1.6.2), tmux")

include(CPack)

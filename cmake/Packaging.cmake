# The Debian package: `cpack -G DEB` in a build configured for the prefix /usr.
# scripts/package.sh makes such a build with Debian's compiler flags and runs
# cpack in it; this file says what the package is.

set(QUARNEL_DEBIAN_REVISION 1 CACHE STRING "Debian revision of the package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarnel)
set(CPACK_PACKAGE_CONTACT "Quarnel developers <feedback@quarnel.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Read here rather than named as CPACK_PACKAGE_DESCRIPTION_FILE, which cpack
# would escape for XML (don't -> don&apos;t).
set(QUARNEL_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
file(READ ${QUARNEL_PACKAGING_DIR}/description.txt CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${QUARNEL_PACKAGING_DIR}/description.txt)
# The files go where the build put them at configure time: the window has the
# path of its help built in, so the package must not move them elsewhere.
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/deb")

set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${QUARNEL_DEBIAN_REVISION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from the binaries themselves (dpkg-shlibdeps);
# setcap, which the installation runs, is one that no binary shows; the
# other is the font whose widths the window's layout is drawn for (Liberation
# Sans, metric-compatible with Arial): with another, texts are cut short.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin, fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${QUARNEL_PACKAGING_DIR}/postinst)
# The exporter's arguments are the administrator's: kept over upgrades.
list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${QUARNEL_PACKAGING_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# What Debian adds to an install: stripped programs, compressed man pages, the
# copyright and the Debian changelog under /usr/share/doc/quarnel.
set(CPACK_PRE_BUILD_SCRIPTS ${QUARNEL_PACKAGING_DIR}/debian-layout.cmake)
# Read by that script, which cpack runs with the variables of this configuration.
set(CPACK_QUARNEL_PACKAGING_DIR "${QUARNEL_PACKAGING_DIR}")
set(CPACK_QUARNEL_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/quarnel")
set(CPACK_QUARNEL_MAN_DIR "${CMAKE_INSTALL_MANDIR}")
set(CPACK_QUARNEL_BIN_DIR "${CMAKE_INSTALL_BINDIR}")
set(CPACK_QUARNEL_LIBEXEC_DIR "${CMAKE_INSTALL_LIBEXECDIR}")
set(CPACK_QUARNEL_STRIP "${CMAKE_STRIP}")

include(CPack)

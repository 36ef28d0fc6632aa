# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package of kapikarti, built by CPack (scripts/package).
#
# One package for now. To split it (the window, the service, the simulator): give every install
# rule a COMPONENT (the service's files already are "service", dist/CMakeLists.txt), set
# CPACK_DEB_COMPONENT_INSTALL ON and, per component, CPACK_DEBIAN_<COMPONENT>_PACKAGE_NAME,
# _PACKAGE_DEPENDS, _PACKAGE_SHLIBDEPS and _DESCRIPTION; the maintainer scripts and conffiles
# below then go to CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA, since they are the service's
# alone, and tests/packaging/install-package installs that package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kapikarti)
set(CPACK_PACKAGE_VENDOR "kapikarti")
set(CPACK_PACKAGE_CONTACT "kapikarti maintainers <maintainers@users.noreply.c-seed-7aee06ec.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "door card station for time-attendance devices and card readers")
# The synopsis is the summary above; this is the long description under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "kapikarti is a Qt desktop program for a door or turnstile fitted with a card
reader. It connects over TCP/IP to the time-attendance device, polls it once a
second, or watches a contactless card reader on the computer through PC/SC
(pcscd), and writes an entry/exit record into the personnel database (table
PSGIRIS on SQL Server through ODBC, PostgreSQL or SQLite) for every known card.
Every read is kept in a local journal first, so none is lost or doubled when
the database or the link fails. Its texts are in Turkish.
.
The package also holds kapikarti-cihaz, a simulated device that speaks the same
protocol, and kapikarti-kart, a virtual card for the virtual PC/SC reader of
vsmartcard-vpcd, for tests and rehearsals.")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Qt and SQLite come from the programs' shared libraries. Qt's plugins are not linked: the SQLite
# driver serves the embedded database; the other drivers serve the sites' servers. Qt's own
# translations make its dialogs (the export's save dialog) speak Turkish.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# init-system-helpers: deb-systemd-helper and deb-systemd-invoke of the maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libqt6sql6-sqlite, qt6-translations-l10n, init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-psql, libqt6sql6-odbc")
# A station with a card reader needs pcscd and the reader's driver; kapikarti-kart needs the
# virtual reader.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "tdsodbc, odbc-postgresql, pcscd, libccid, vsmartcard-vpcd")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The service's maintainer scripts (as dh_installsystemd and dh_installsysusers write them) and
# its settings file as a conffile.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
  ${CMAKE_CURRENT_LIST_DIR}/debian/postrm ${CMAKE_CURRENT_LIST_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

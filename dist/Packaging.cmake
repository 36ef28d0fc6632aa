# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian packages of kapikarti, built by CPack (scripts/package), one per install component
# (dist/CMakeLists.txt gives every install rule its component):
#   station   -> kapikarti        the window: kapikarti, its desktop entry, icons, metainfo, all
#                                 the docs;
#   service   -> kapikarti-nox    the service: kapikarti-nox, its systemd unit, its user
#                                 (sysusers.d), /etc/kapikarti/kapikarti.ini as a conffile and
#                                 the maintainer scripts; no library of the window;
#   simulator -> kapikarti-cihaz  the device simulator kapikarti-cihaz and the virtual card
#                                 kapikarti-kart, tools for tests and rehearsals.
# Each has its own man pages, copyright and changelog (/usr/share/doc/PACKAGE), and its Depends
# from dpkg-shlibdeps on its own programs plus what they load without linking it.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL station service simulator)
set(CPACK_PACKAGE_NAME kapikarti)
set(CPACK_PACKAGE_VENDOR "kapikarti")
set(CPACK_PACKAGE_CONTACT "kapikarti maintainers <maintainers@users.noreply.c-seed-7aee06ec.example>")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SOURCE kapikarti)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Qt and SQLite come from each package's programs' shared libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(kapikarti_deb_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
# CPack puts CPACK_PACKAGE_DESCRIPTION_SUMMARY before every package's description; each
# description below starts with its own synopsis instead, so the summary is left unset.

# The window. Qt's plugins are not linked: the SQLite driver serves the embedded database; the
# other drivers serve the sites' servers. Qt's own translations make its dialogs (the export's
# save dialog) speak Turkish.
set(CPACK_DEBIAN_STATION_PACKAGE_NAME kapikarti)
set(CPACK_DEBIAN_STATION_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_STATION_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_STATION_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_STATION_PACKAGE_DEPENDS "libqt6sql6-sqlite, qt6-translations-l10n")
set(CPACK_DEBIAN_STATION_PACKAGE_RECOMMENDS "libqt6sql6-psql, libqt6sql6-odbc")
# kapikarti --service starts kapikarti-nox from its own folder and, where that is not installed,
# runs the same service in its own process; and a site runs either the window or the service,
# rarely both. So the service is only suggested, at this version (the two share the options and
# the settings). A station with a card reader needs pcscd and the reader's driver.
set(CPACK_DEBIAN_STATION_PACKAGE_SUGGESTS
  "kapikarti-nox (= ${kapikarti_deb_version}), kapikarti-cihaz, tdsodbc, odbc-postgresql, pcscd, libccid")
set(CPACK_DEBIAN_STATION_DESCRIPTION
  "door card station for time-attendance devices and card readers
kapikarti is a Qt desktop program for a door or turnstile fitted with a card
reader. It connects over TCP/IP to the time-attendance device, polls it once a
second, or watches a contactless card reader on the computer through PC/SC
(pcscd), and writes an entry/exit record into the personnel database (table
PSGIRIS on SQL Server through ODBC, PostgreSQL or SQLite) for every known card.
Every read is kept in a local journal first, so none is lost or doubled when
the database or the link fails. Its texts are in Turkish.
.
This package holds the window. The same station as a system service, without
a window, is in kapikarti-nox; a simulated device and a virtual card for tests
and rehearsals are in kapikarti-cihaz.")

# The service: no Qt Gui, Widgets or X library. Its maintainer scripts (as dh_installsystemd and
# dh_installsysusers write them) and its settings file as a conffile are its alone.
set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME kapikarti-nox)
set(CPACK_DEBIAN_SERVICE_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SHLIBDEPS ON)
# The shipped settings keep the records in SQLite; init-system-helpers: deb-systemd-helper and
# deb-systemd-invoke of the maintainer scripts.
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "libqt6sql6-sqlite, init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_SERVICE_PACKAGE_RECOMMENDS "libqt6sql6-psql, libqt6sql6-odbc")
set(CPACK_DEBIAN_SERVICE_PACKAGE_SUGGESTS "tdsodbc, odbc-postgresql, pcscd, libccid")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
  ${CMAKE_CURRENT_LIST_DIR}/debian/postrm ${CMAKE_CURRENT_LIST_DIR}/debian/conffiles)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION
  "door card station as a system service, without a window
kapikarti-nox is the kapikarti door card station without a window or display,
for a small box with no screen: it connects over TCP/IP to the time-attendance
device, or watches a contactless card reader through PC/SC (pcscd), and writes
an entry/exit record into the personnel database (SQL Server through ODBC,
PostgreSQL or SQLite) for every known card. Every read is kept in a local
journal first, so none is lost or doubled when the database or the link fails.
It links none of the window's libraries.
.
This package holds the program, its systemd unit (kapikarti.service, not
enabled on install), its system user kapikarti and its settings file
/etc/kapikarti/kapikarti.ini. The window is in the package kapikarti.")

# The simulator and the virtual card: test and rehearsal tools, Qt Core and Network only.
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME kapikarti-cihaz)
set(CPACK_DEBIAN_SIMULATOR_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SHLIBDEPS ON)
# kapikarti-kart presents its cards on the virtual reader of vsmartcard-vpcd, in pcscd.
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SUGGESTS "kapikarti | kapikarti-nox, vsmartcard-vpcd, pcscd")
# CPack strips the description's last line, so that one must not be indented (verbatim).
set(CPACK_DEBIAN_SIMULATOR_DESCRIPTION
  "simulated device and virtual card for the kapikarti door card station
Tools to test the kapikarti door card station, or to rehearse with it, without
the hardware of a door:
.
 * kapikarti-cihaz, a simulated time-attendance device that speaks the
   station's protocol over TCP/IP: it holds users, takes card reads typed on
   its console and keeps its punch log;
 * kapikarti-kart, a virtual contactless card for the virtual PC/SC reader of
   vsmartcard-vpcd, which a station set up for a card reader reads like a real
   one.
.
The station itself is in kapikarti (the window) or kapikarti-nox (the
service).")
include(CPack)

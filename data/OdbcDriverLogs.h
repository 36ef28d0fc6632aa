// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The PostgreSQL ODBC driver writes a communication log, /tmp/psqlodbc_<program>_<user><pid>.log,
// whenever its section of the system's odbcinst.ini says CommLog=1, as Debian's does. That
// setting governs the time outside a connection, so "CommLog=0" in the connection string cannot
// stop it: the driver writes the file when the connection closes. The station therefore lets
// unixODBC read a copy of the system's driver list with the drivers' logs (CommLog, Debug) off.
namespace OdbcDriverLogs {

// odbc/ in the per-user data location.
QString defaultFolder();

// Call at start, before any other thread runs and before the first ODBC call (it may set
// ODBCSYSINI, which unixODBC reads once). The copy lives in folder; the system's odbc.ini goes
// along, so that its data sources stay known. Does nothing when no driver's log is on. Returns
// false when the copy could not be written (the drivers then log as the system says).
bool keepOff(const QString &folder = defaultFolder());

} // namespace OdbcDriverLogs

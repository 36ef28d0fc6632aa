// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ConnectionString.h"

#include <QString>

// How one connection string is opened through Qt SQL: which driver and with which parameters.
// The Provider picks the driver: SQLOLEDB (SQL Server) runs through ODBC, SQLite is the embedded
// file, PostgreSQL goes through Qt's own driver.
struct DriverSetup
{
    enum class Backend { Odbc, SQLite, PostgreSQL };

    // Seconds to wait for a server to accept a connection (and, for PostgreSQL, log in).
    static constexpr int ConnectTimeoutSeconds = 5;
    // The same for the delivery, which holds nothing while it waits: a login that a busy server
    // (hundreds of doors logging in after its restart) is slow to finish is waited for rather
    // than cut and begun again, which would cost the server the same work again.
    static constexpr int DeliveryConnectTimeoutSeconds = 15;
    // Seconds a request may wait for the server's next answer before the station cuts the
    // connection: PostgreSQL through StallWatchdog, FreeTDS through its query time-out.
    static constexpr int RequestStallSeconds = 10;
    // TCP keepalives on an idle PostgreSQL link: the first probe after this many seconds, then
    // one every KeepaliveIntervalSeconds, the link given up after KeepaliveCount unanswered.
    static constexpr int KeepaliveIdleSeconds = 5;
    static constexpr int KeepaliveIntervalSeconds = 2;
    static constexpr int KeepaliveCount = 3;
    // Seconds a request may take in all where the driver can bound it (ODBC's connection
    // time-out, PostgreSQL's statement time-out on the server).
    static constexpr int CommandTimeoutSeconds = 60;
    // Milliseconds SQLite waits for another process's lock on the file.
    static constexpr int SQLiteBusyTimeoutMs = 5000;
    static constexpr const char *DefaultOdbcDriver = "FreeTDS";
    static constexpr const char *DefaultTdsVersion = "7.4";

    Backend backend = Backend::SQLite;
    QString qtDriver;     // QODBC, QSQLITE, QPSQL
    QString databaseName; // the file, the database, or the whole ODBC connection string
    QString hostName;
    int port = -1;
    QString userName;
    QString password;
    QString connectOptions;

    // Throws DatabaseError for a provider it does not know.
    static DriverSetup from(const ConnectionString &settings,
                            int connectTimeoutSeconds = ConnectTimeoutSeconds);
    // The embedded file used when no connection string is set: personel.db in the per-user data
    // location.
    static QString defaultSQLiteFile();
    // What to say when Qt's driver qtDriver is not installed: the driver and the Debian package
    // that has it.
    static QString missingDriverMessage(const QString &qtDriver);
    // Value for an ODBC connection string, in braces when it would otherwise break the string.
    static QString odbcValue(const QString &value);

private:
    static DriverSetup odbc(const ConnectionString &settings, int connectTimeoutSeconds);
    static DriverSetup sqlite(const ConnectionString &settings);
    static DriverSetup postgres(const ConnectionString &settings, int connectTimeoutSeconds);
};

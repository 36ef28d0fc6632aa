#pragma once

#include "ConnectionString.h"

#include <QString>

// How one connection string is opened through Qt SQL: which driver and with which parameters.
// The Provider picks the driver: SQLOLEDB (SQL Server) runs through ODBC, SQLite is the embedded
// file, PostgreSQL goes through Qt's own driver.
struct DriverSetup
{
    enum class Backend { Odbc, SQLite, PostgreSQL };

    // Seconds to wait for a server to accept a connection.
    static constexpr int ConnectTimeoutSeconds = 5;
    // Seconds a single request may take before the driver gives up (where it can be set).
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
    static DriverSetup from(const ConnectionString &settings);
    // The embedded file used when no connection string is set: personel.db in the per-user data
    // location.
    static QString defaultSQLiteFile();
    // Value for an ODBC connection string, in braces when it would otherwise break the string.
    static QString odbcValue(const QString &value);

private:
    static DriverSetup odbc(const ConnectionString &settings);
    static DriverSetup sqlite(const ConnectionString &settings);
    static DriverSetup postgres(const ConnectionString &settings);
};

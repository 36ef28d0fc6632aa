// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

// The PostgreSQL server of a test run: scripts/test starts a private cluster and exports
// KAPIKARTI_PG_HOST, _PORT, _USER, _PASSWORD and _CTL. An instance owns one database with a
// unique name, created in the constructor and dropped (with any session left on it) in the
// destructor, so tests never see each other's tables.
class PgServer
{
public:
    // How the station reaches the server: Qt's PostgreSQL driver, or Qt's ODBC driver with the
    // "PostgreSQL Unicode" ODBC driver (the SQL Server provider's road, against a real server).
    enum class Access { Qpsql, Odbc };

    static bool configured();
    static QString host();
    static int port();
    static QString user();
    static QString password();
    // The CA of the server's TLS certificate (KAPIKARTI_PG_CA); empty when not given.
    static QString caFile();
    // Stop or start the server through KAPIKARTI_PG_CTL; false when the command failed.
    static bool stop();
    static bool start();
    // Stop (SIGSTOP) or continue every process of the server: a server that hangs without
    // closing its connections. False when its processes were not found.
    static bool pause();
    static bool resume();
    // Connection string of the station for a database on this server.
    static QString connectionString(Access access, const QString &database,
                                    const QString &password);

    PgServer();
    ~PgServer();
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    // Empty when the database was created; otherwise why not.
    const QString &error() const { return m_error; }
    const QString &databaseName() const { return m_name; }
    QString connectionString(Access access) const;

    // Runs statements on the database as the superuser, in order; the first failure's text, or
    // empty when all succeeded.
    QString exec(const QStringList &statements) const;
    // PSGIRIS and PSICIL as a site has them (psgirisExtra: further column definitions, each
    // starting with ", "); the first failure's text, or empty.
    QString createStationTables(const QString &psgirisExtra = {}) const;
    // PSGIRIS as "PDKSNO ACIKLAMA date time(ms)" lines in the given order (an ORDER BY list).
    QStringList storedRecords(const QString &orderBy, QString *error = nullptr) const;
    // Rows of a query on the database (empty on failure, with the reason in *error if given).
    QList<QVariantList> rows(const QString &query, QString *error = nullptr) const;
    // Column names of a table as the server stores them.
    QStringList columnNames(const QString &table) const;

private:
    static QString run(const QString &database, const QStringList &statements);

    QString m_name;
    QString m_error;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DriverSetup.h"
#include "Queries.h"

#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <memory>
#include <optional>

class StallWatchdog;

// The one connection to the personnel database (DB). It is described by one connection string
// whose Provider picks the Qt SQL driver; see docs/database.md. Failures are thrown as
// DatabaseError carrying the provider's message, never the password.
class TADOConnection : public QObject
{
    Q_OBJECT
public:
    TADOConnection(QObject *owner, const QString &name);
    ~TADOConnection() override;

    // Takes effect at the next Open(). An empty string selects the embedded SQLite file.
    void setConnectionString(const QString &connectionString);
    // The longest a statement may run on a PostgreSQL server before the server itself ends it
    // (default a minute); takes effect at the next Open().
    void setStatementLimitMs(int ms) { m_statementLimitMs = ms; }
    // How long a connect (and login) may take; DriverSetup::ConnectTimeoutSeconds unless set.
    void setConnectTimeoutSeconds(int seconds) { m_connectTimeoutSeconds = seconds; }
    // PostgreSQL: the statement limit and the session's time zone are set for each Transaction
    // (SET LOCAL) instead of once for the session, so that no setting outlives a transaction on
    // a server session that a pooler hands to other clients in between. Takes effect at the
    // next Open(); statements of this connection then belong in a Transaction.
    void setSettingsPerTransaction(bool perTransaction)
    {
        m_settingsPerTransaction = perTransaction;
    }
    QString redactedConnectionString() const;
    static QString defaultConnectionString();

    // Connects unless connected already. Throws DatabaseError; stays unconnected then.
    void Open();
    void Close();
    bool connected() const;
    // Whether the last request was cut for the server's silence (until the next Open()).
    bool stalled() const;
    // Drops the connection and connects afresh (after the server went away). Throws like Open().
    void reconnect();

    // The Qt connection of this instance (its own unique Qt connection name). Invalid while
    // unconnected. Its databaseName may hold the ODBC connection string: never show or log it.
    QSqlDatabase database() const { return m_db; }
    // SQL dialect of the connected server, from what the driver reports.
    Queries::Dialect dialect() const { return m_dialect; }

    // text with every occurrence of the password replaced by ***.
    QString redact(const QString &text) const;
    // The provider's message of a Qt SQL error, password taken out, under a Turkish line that
    // says what happened when it is a failure a site puts right (DatabaseProblem).
    QString message(const QSqlError &error) const;

    // Runs a query to be read once from front to back. Throws DatabaseError.
    QSqlQuery select(const QString &sql);
    // Declared column types of an SQLite result (name in lower case -> type); empty for other
    // drivers, which report the column types themselves.
    QHash<QString, QString> declaredColumnTypes(const QSqlRecord &record);
    // Runs one statement with values bound to its "?" placeholders. Connects first when
    // unconnected; a failure that is not a refusal of the row itself (Queries::isRecordRefusal)
    // is answered by one reconnect and one retry. Throws DatabaseError with the provider's
    // message.
    void execute(const QString &sql, const QVariantList &values);
    // Runs one statement once, without the reconnect and retry of execute(): for a write whose
    // outcome must be known. Connects first when unconnected. The error, or none on success.
    QSqlError executeOnce(const QString &sql, const QVariantList &values);
    // Runs a query with values bound to its "?" placeholders, to be read once. Throws
    // DatabaseError.
    QSqlQuery selectWith(const QString &sql, const QVariantList &values);
    // Whether the connection still answers a round trip.
    bool alive();
    // A wall-clock date-time (WallTime) or null, as this driver binds it without time-zone shifts.
    QVariant dateTimeParameter(const std::optional<qint64> &wallMs) const;
    static QVariant dateTimeParameter(DriverSetup::Backend backend, Queries::Dialect dialect,
                                      const std::optional<qint64> &wallMs);
    // The wall-clock date-time the connected server stores for wallMs (SQL Server's datetime:
    // 1/300 s steps), so that a row held in memory is the row stored.
    qint64 storedDateTime(qint64 wallMs) const;

    // A request to a network server, with the rows read from its result, while one lives: when
    // the server sends nothing for DriverSetup::RequestStallSeconds the connection is cut, the
    // blocked call fails, and the connection counts as lost (the next Open() connects afresh).
    // Requests nest; the connection's own calls open one themselves.
    class Request
    {
    public:
        explicit Request(TADOConnection &connection);
        ~Request();
        Request(const Request &) = delete;
        Request &operator=(const Request &) = delete;
        // A row arrived: the bound starts again.
        void progress();

    private:
        TADOConnection &m_connection;
    };

    // One transaction on the open connection while it lives: begun (with the per-transaction
    // settings) in the constructor, rolled back in the destructor unless committed. Throws
    // DatabaseError when the transaction cannot begin.
    class Transaction
    {
    public:
        explicit Transaction(TADOConnection &connection);
        ~Transaction();
        Transaction(const Transaction &) = delete;
        Transaction &operator=(const Transaction &) = delete;
        // The error of the commit, or none; after a failure the outcome is not known.
        QSqlError commit();
        // Ends it without a trace (before other statements run on the connection).
        void rollback();

    private:
        TADOConnection &m_connection;
        bool m_open = false;
    };

signals:
    void connectedChanged(bool connected);

private:
    void connectNow();
    // The provider's own text of an error, password taken out.
    QString driverMessage(const QSqlError &error) const;
    void createSQLiteSchema();
    void runSessionSetup();
    void dropQtConnection();
    QSqlError run(const QString &sql, const QVariantList &values);
    // PostgreSQL: whether statements go unprepared with their values written in by the driver.
    bool bindsInline() const;
    QString withValuesInline(const QString &sql, const QVariantList &values) const;
    QSqlError failureOf(const QSqlError &error) const;
    // Arms the watchdog on the open connection's socket unless armed already.
    void watchRequest();
    void unwatchRequest();

    const QString m_qtName;
    QString m_connectionString;
    QString m_password;
    DriverSetup::Backend m_backend = DriverSetup::Backend::SQLite;
    Queries::Dialect m_dialect = Queries::Dialect::SQLite;
    QSqlDatabase m_db;
    bool m_announcedOpen = false;
    int m_statementLimitMs = Queries::DefaultStatementLimitMs;
    int m_connectTimeoutSeconds = DriverSetup::ConnectTimeoutSeconds;
    bool m_settingsPerTransaction = false;
    // PostgreSQL only: cuts a request the server stopped answering.
    std::unique_ptr<StallWatchdog> m_watchdog;
    int m_requests = 0;
    bool m_watching = false;
    // Statements of execute(), prepared on m_db; cleared whenever m_db goes.
    QHash<QString, QSqlQuery> m_prepared;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#include "TADOConnection.h"

#include "ConnectionString.h"
#include "DatabaseError.h"
#include "DatabaseProblem.h"
#include "StallWatchdog.h"
#include "WallTime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlField>
#include <QSqlRecord>

#include <libpq-fe.h>

#include <atomic>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

std::atomic<int> g_connectionSerial{0};

// An empty file is new too: a run that ended while it made the file leaves one without tables.
bool isNewSQLiteFile(const QString &path)
{
    return path == ":memory:"_L1 || !QFileInfo::exists(path) || QFileInfo(path).size() == 0;
}

// The socket of a Qt PostgreSQL connection, or -1.
int postgresSocket(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // The driver registers the type under libpq's struct name.
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "pg_conn*") != 0 && qstrcmp(handle.typeName(), "PGconn*") != 0))
        return -1;
    return PQsocket(*static_cast<PGconn *const *>(handle.constData()));
}

} // namespace

TADOConnection::TADOConnection(QObject *owner, const QString &name)
    : QObject(owner), m_qtName(u"kapikarti.%1.%2"_s.arg(name).arg(++g_connectionSerial))
{
    setObjectName(name);
}

TADOConnection::~TADOConnection()
{
    dropQtConnection();
}

void TADOConnection::setConnectionString(const QString &connectionString)
{
    m_connectionString = connectionString;
    m_password = ConnectionString::parse(connectionString).password();
}

QString TADOConnection::redactedConnectionString() const
{
    return ConnectionString::redacted(
        m_connectionString.trimmed().isEmpty() ? defaultConnectionString() : m_connectionString);
}

QString TADOConnection::defaultConnectionString()
{
    return u"Provider=SQLite;Data Source=%1"_s.arg(DriverSetup::defaultSQLiteFile());
}

void TADOConnection::Open()
{
    if (!connected())
        connectNow();
}

void TADOConnection::Close()
{
    dropQtConnection();
}

bool TADOConnection::connected() const
{
    return m_db.isValid() && m_db.isOpen() && !stalled();
}

bool TADOConnection::stalled() const
{
    return m_watchdog && m_watchdog->fired();
}

TADOConnection::Request::Request(TADOConnection &connection) : m_connection(connection)
{
    ++m_connection.m_requests;
    m_connection.watchRequest();
}

TADOConnection::Request::~Request()
{
    if (--m_connection.m_requests == 0)
        m_connection.unwatchRequest();
}

void TADOConnection::Request::progress()
{
    if (m_connection.m_watchdog)
        m_connection.m_watchdog->progress();
}

void TADOConnection::reconnect()
{
    dropQtConnection();
    connectNow();
}

void TADOConnection::watchRequest()
{
    if (!m_watchdog || m_watching || !m_db.isValid() || !m_db.isOpen())
        return;
    const int socket = postgresSocket(m_db);
    if (socket < 0)
        return;
    m_watchdog->arm(socket);
    m_watching = true;
}

void TADOConnection::unwatchRequest()
{
    if (!m_watching)
        return;
    m_watchdog->disarm();
    m_watching = false;
}

QString TADOConnection::redact(const QString &text) const
{
    if (m_password.isEmpty())
        return text;
    return QString(text).replace(m_password, u"***"_s);
}

QString TADOConnection::message(const QSqlError &error) const
{
    if (stalled()) {
        return u"Veritabanı sunucusu %1 saniyedir yanıt vermiyor; "
               "bağlantı kesildi, istasyon yeniden bağlanacak."_s.arg(
                   DriverSetup::RequestStallSeconds);
    }
    return DatabaseProblem::describe(error, driverMessage(error));
}

QString TADOConnection::driverMessage(const QSqlError &error) const
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    if (text.isEmpty())
        text = error.text().trimmed();
    return redact(text);
}

void TADOConnection::connectNow()
{
    const QString text =
        m_connectionString.trimmed().isEmpty() ? defaultConnectionString() : m_connectionString;
    const DriverSetup setup =
        DriverSetup::from(ConnectionString::parse(text), m_connectTimeoutSeconds);
    if (!QSqlDatabase::isDriverAvailable(setup.qtDriver))
        throw DatabaseError(DriverSetup::missingDriverMessage(setup.qtDriver));

    dropQtConnection();
    m_backend = setup.backend;
    const bool newFile =
        setup.backend == DriverSetup::Backend::SQLite && isNewSQLiteFile(setup.databaseName);
    if (newFile && setup.databaseName == DriverSetup::defaultSQLiteFile())
        QDir().mkpath(QFileInfo(setup.databaseName).absolutePath());

    m_db = QSqlDatabase::addDatabase(setup.qtDriver, m_qtName);
    m_db.setDatabaseName(setup.databaseName);
    m_db.setHostName(setup.hostName);
    m_db.setPort(setup.port);
    m_db.setUserName(setup.userName);
    m_db.setPassword(setup.password);
    m_db.setConnectOptions(setup.connectOptions);
    if (setup.backend == DriverSetup::Backend::PostgreSQL && !m_watchdog) {
        m_watchdog =
            std::make_unique<StallWatchdog>(std::chrono::seconds(DriverSetup::RequestStallSeconds));
    }
    if (!m_db.open()) {
        // SQLite's "unable to open database file" does not say which.
        const QSqlError error = m_db.lastError();
        const QString failure =
            setup.backend == DriverSetup::Backend::SQLite
                ? DatabaseProblem::describe(
                      error, u"%1: %2"_s.arg(setup.databaseName, driverMessage(error)))
                : message(error);
        dropQtConnection();
        throw DatabaseError(failure);
    }
    m_dialect = Queries::dialectFor(m_db.driver()->dbmsType());
    try {
        if (newFile)
            createSQLiteSchema();
        runSessionSetup();
    } catch (...) {
        dropQtConnection();
        if (newFile)
            QFile::remove(setup.databaseName);
        throw;
    }
    m_announcedOpen = true;
    emit connectedChanged(true);
}

// A new embedded file gets the two tables; an existing database is never altered.
void TADOConnection::createSQLiteSchema()
{
    m_db.transaction();
    for (const QString &statement : Queries::sqliteSchema()) {
        QSqlQuery query(m_db);
        if (!query.exec(statement)) {
            const QString failure = message(query.lastError());
            m_db.rollback();
            throw DatabaseError(failure);
        }
    }
    if (!m_db.commit())
        throw DatabaseError(message(m_db.lastError()));
}

void TADOConnection::runSessionSetup()
{
    if (m_settingsPerTransaction)
        return;
    const Request request(*this);
    for (const QString &statement : Queries::sessionSetup(m_dialect, m_statementLimitMs)) {
        QSqlQuery query(m_db);
        if (!query.exec(statement))
            throw DatabaseError(message(query.lastError()));
    }
}

void TADOConnection::dropQtConnection()
{
    // The socket number may be reused by the next connection.
    unwatchRequest();
    if (m_watchdog)
        m_watchdog->clear();
    m_prepared.clear();
    if (!m_db.isValid())
        return;
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_qtName);
    // A driver may have closed itself on finding the connection lost; listeners still hear it.
    if (m_announcedOpen) {
        m_announcedOpen = false;
        emit connectedChanged(false);
    }
}

QSqlQuery TADOConnection::select(const QString &sql)
{
    const Request request(*this);
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(sql))
        throw DatabaseError(message(query.lastError()));
    return query;
}

QHash<QString, QString> TADOConnection::declaredColumnTypes(const QSqlRecord &record)
{
    QHash<QString, QString> types;
    if (m_backend != DriverSetup::Backend::SQLite)
        return types;
    QStringList tables;
    for (int i = 0; i < record.count(); ++i) {
        const QString table = record.field(i).tableName();
        if (!table.isEmpty() && !tables.contains(table))
            tables << table;
    }
    for (const QString &table : tables) {
        QSqlQuery info(m_db);
        if (!info.exec(Queries::sqliteTableInfo(table)))
            continue;
        while (info.next())
            types.insert(info.value(1).toString().toLower(), info.value(2).toString());
    }
    return types;
}

void TADOConnection::execute(const QString &sql, const QVariantList &values)
{
    Open();
    QSqlError error = run(sql, values);
    if (!error.isValid())
        return;
    // Only a refusal of the row itself on a live connection is final. Anything else may be the
    // connection's state, which a round trip does not show (a file replaced or made read-only
    // under it, a lock, a server restart): one fresh connection, one more try.
    if (error.type() != QSqlError::ConnectionError && alive() &&
        Queries::isRecordRefusal(m_dialect, error.nativeErrorCode()))
        throw DatabaseError(message(error));
    reconnect();
    error = run(sql, values);
    if (error.isValid())
        throw DatabaseError(message(error));
}

QSqlError TADOConnection::executeOnce(const QString &sql, const QVariantList &values)
{
    try {
        Open();
    } catch (const DatabaseError &error) {
        return QSqlError(QString::fromUtf8(error.what()), {}, QSqlError::ConnectionError);
    }
    return run(sql, values);
}

QSqlQuery TADOConnection::selectWith(const QString &sql, const QVariantList &values)
{
    Open();
    const Request request(*this);
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (bindsInline()) {
        if (!query.exec(withValuesInline(sql, values)))
            throw DatabaseError(message(query.lastError()));
        return query;
    }
    if (!query.prepare(sql))
        throw DatabaseError(message(query.lastError()));
    for (qsizetype i = 0; i < values.size(); ++i)
        query.bindValue(int(i), values[i]);
    if (!query.exec())
        throw DatabaseError(message(query.lastError()));
    return query;
}

// Qt's PostgreSQL driver prepares with SQL PREPARE, a named statement that stays on the server
// session: a pooler in transaction mode hands that session to other clients, and the next
// EXECUTE may meet a session without it. The driver writes each value in as a literal instead,
// escaped for the connection (its own formatValue), which every pool accepts.
bool TADOConnection::bindsInline() const
{
    return m_backend == DriverSetup::Backend::PostgreSQL;
}

QString TADOConnection::withValuesInline(const QString &sql, const QVariantList &values) const
{
    QString text;
    text.reserve(sql.size() + values.size() * 16);
    qsizetype next = 0;
    bool quoted = false;
    for (const QChar c : sql) {
        if (c == u'\'')
            quoted = !quoted;
        if (c != u'?' || quoted || next >= values.size()) {
            text += c;
            continue;
        }
        const QVariant &value = values[next++];
        QSqlField field(QString(), value.metaType());
        field.setValue(value);
        text += m_db.driver()->formatValue(field);
    }
    return text;
}

QSqlError TADOConnection::failureOf(const QSqlError &error) const
{
    // A request cut for silence failed for the connection, whatever the driver made of it.
    return stalled() ? QSqlError(message(error), {}, QSqlError::ConnectionError) : error;
}

QSqlError TADOConnection::run(const QString &sql, const QVariantList &values)
{
    if (!connected())
        return QSqlError(QStringLiteral("Not connected"), {}, QSqlError::ConnectionError);
    const Request request(*this);
    if (bindsInline()) {
        QSqlQuery query(m_db);
        if (!query.exec(withValuesInline(sql, values)))
            return failureOf(query.lastError());
        return {};
    }
    // A statement is prepared once per connection: preparing it for every row costs the
    // server two more round trips (prepare, deallocate) per card read.
    auto prepared = m_prepared.find(sql);
    if (prepared == m_prepared.end()) {
        QSqlQuery query(m_db);
        if (!query.prepare(sql))
            return failureOf(query.lastError());
        prepared = m_prepared.insert(sql, query);
    }
    QSqlQuery &query = prepared.value();
    for (qsizetype i = 0; i < values.size(); ++i)
        query.bindValue(int(i), values[i]);
    if (!query.exec()) {
        const QSqlError error = query.lastError();
        m_prepared.erase(prepared);
        return failureOf(error);
    }
    return {};
}

TADOConnection::Transaction::Transaction(TADOConnection &connection) : m_connection(connection)
{
    connection.Open();
    const Request request(connection);
    // SQLite: the write lock at once, so that another writer of the file makes this wait at
    // the start instead of failing the transaction halfway.
    if (connection.m_dialect == Queries::Dialect::SQLite) {
        QSqlQuery begin(connection.m_db);
        if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE")))
            throw DatabaseError(connection.message(begin.lastError()));
    } else if (!connection.m_db.transaction()) {
        throw DatabaseError(connection.message(connection.failureOf(connection.m_db.lastError())));
    }
    m_open = true;
    if (!connection.m_settingsPerTransaction)
        return;
    for (const QString &statement :
         Queries::transactionSetup(connection.m_dialect, connection.m_statementLimitMs)) {
        QSqlQuery query(connection.m_db);
        if (!query.exec(statement))
            throw DatabaseError(connection.message(connection.failureOf(query.lastError())));
    }
}

TADOConnection::Transaction::~Transaction()
{
    rollback();
}

void TADOConnection::Transaction::rollback()
{
    if (!std::exchange(m_open, false) || !m_connection.connected())
        return;
    const Request request(m_connection);
    m_connection.m_db.rollback();
}

QSqlError TADOConnection::Transaction::commit()
{
    m_open = false;
    if (!m_connection.connected())
        return QSqlError(QStringLiteral("Not connected"), {}, QSqlError::ConnectionError);
    const Request request(m_connection);
    if (m_connection.m_db.commit())
        return {};
    return m_connection.failureOf(m_connection.m_db.lastError());
}

bool TADOConnection::alive()
{
    if (!connected())
        return false;
    const Request request(*this);
    QSqlQuery query(m_db);
    return query.exec(Queries::ping());
}

QVariant TADOConnection::dateTimeParameter(const std::optional<qint64> &wallMs) const
{
    return dateTimeParameter(m_backend, m_dialect, wallMs);
}

QVariant TADOConnection::dateTimeParameter(DriverSetup::Backend backend, Queries::Dialect dialect,
                                           const std::optional<qint64> &wallMs)
{
    switch (backend) {
    case DriverSetup::Backend::Odbc:
        // ODBC binds the date and time parts as given; SQL Server gets them at the precision
        // it stores, so that it has nothing to round (into the next day, at worst).
        if (!wallMs)
            return QVariant(QMetaType::fromType<QDateTime>());
        return WallTime::toUtcDateTime(dialect == Queries::Dialect::SqlServer
                                           ? WallTime::toSqlServerDatetime(*wallMs)
                                           : *wallMs);
    case DriverSetup::Backend::PostgreSQL:
        // QPSQL would shift a QDateTime through UTC. The text carries the station's offset:
        // a timestamptz column stores the instant the station means (read back in the
        // station's zone), a timestamp column keeps the wall clock.
        if (!wallMs)
            return QVariant(QMetaType::fromType<QString>());
        return WallTime::toIsoTextWithOffset(*wallMs);
    case DriverSetup::Backend::SQLite:
        break;
    }
    if (!wallMs)
        return QVariant(QMetaType::fromType<QString>());
    return WallTime::toIsoText(*wallMs);
}

qint64 TADOConnection::storedDateTime(qint64 wallMs) const
{
    return m_dialect == Queries::Dialect::SqlServer ? WallTime::toSqlServerDatetime(wallMs)
                                                    : wallMs;
}

#include "TADOConnection.h"

#include "ConnectionString.h"
#include "DatabaseError.h"
#include "WallTime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlField>
#include <QSqlRecord>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

std::atomic<int> g_connectionSerial{0};

// An empty file is new too: a run that ended while it made the file leaves one without tables.
bool isNewSQLiteFile(const QString &path)
{
    return path == ":memory:"_L1 || !QFileInfo::exists(path) || QFileInfo(path).size() == 0;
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
    return m_db.isValid() && m_db.isOpen();
}

void TADOConnection::reconnect()
{
    dropQtConnection();
    connectNow();
}

QString TADOConnection::redact(const QString &text) const
{
    if (m_password.isEmpty())
        return text;
    return QString(text).replace(m_password, u"***"_s);
}

QString TADOConnection::message(const QSqlError &error) const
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
    const DriverSetup setup = DriverSetup::from(ConnectionString::parse(text));
    if (!QSqlDatabase::isDriverAvailable(setup.qtDriver))
        throw DatabaseError(u"The Qt SQL driver %1 is not installed."_s.arg(setup.qtDriver));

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
    if (!m_db.open()) {
        const QString failure = message(m_db.lastError());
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
    for (const QString &statement : Queries::sessionSetup(m_dialect)) {
        QSqlQuery query(m_db);
        if (!query.exec(statement))
            throw DatabaseError(message(query.lastError()));
    }
}

void TADOConnection::dropQtConnection()
{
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
    if (alive())
        throw DatabaseError(message(error));
    // The server went away since the last statement (restart, network): one fresh connection.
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
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw DatabaseError(message(query.lastError()));
    for (qsizetype i = 0; i < values.size(); ++i)
        query.bindValue(int(i), values[i]);
    if (!query.exec())
        throw DatabaseError(message(query.lastError()));
    return query;
}

QSqlError TADOConnection::run(const QString &sql, const QVariantList &values)
{
    if (!connected())
        return QSqlError(QStringLiteral("Not connected"), {}, QSqlError::ConnectionError);
    // A statement is prepared once per connection: preparing it for every row costs the
    // server two more round trips (prepare, deallocate) per card read.
    auto prepared = m_prepared.find(sql);
    if (prepared == m_prepared.end()) {
        QSqlQuery query(m_db);
        if (!query.prepare(sql))
            return query.lastError();
        prepared = m_prepared.insert(sql, query);
    }
    QSqlQuery &query = prepared.value();
    for (qsizetype i = 0; i < values.size(); ++i)
        query.bindValue(int(i), values[i]);
    if (!query.exec()) {
        const QSqlError error = query.lastError();
        m_prepared.erase(prepared);
        return error;
    }
    return {};
}

bool TADOConnection::alive()
{
    if (!connected())
        return false;
    QSqlQuery query(m_db);
    return query.exec(Queries::ping());
}

QVariant TADOConnection::dateTimeParameter(const std::optional<qint64> &wallMs) const
{
    // ODBC binds the date and time parts as given. QPSQL would shift a QDateTime through UTC
    // and the server's time zone, and SQLite stores text anyway: both get the ISO text.
    if (m_backend == DriverSetup::Backend::Odbc) {
        if (!wallMs)
            return QVariant(QMetaType::fromType<QDateTime>());
        return WallTime::toUtcDateTime(*wallMs);
    }
    if (!wallMs)
        return QVariant(QMetaType::fromType<QString>());
    return WallTime::toIsoText(*wallMs);
}

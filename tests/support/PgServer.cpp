// SPDX-License-Identifier: GPL-3.0-or-later
#include "PgServer.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <csignal>
#include <sys/types.h>

namespace {

// Gives each test its own database on the PostgreSQL server that the KAPIKARTI_PG_ variables
// describe, and can stop, start, freeze or continue that server. The SQL helpers all end in
// withConnection, which opens a connection for one call and removes it again, so no session state
// lasts from one call to the next. The static functions read the environment at each call and need
// no instance. This counter numbers both the connections and the databases: if the first use in a
// process is a PgServer, its database gets 0 and the connection that creates it is pgserver.1.
QAtomicInt g_serial;

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

// Opens a short-lived superuser connection to database, runs work, closes and removes it.
template <typename Work> auto withConnection(const QString &database, Work work)
{
    // Qt keeps connections in a registry by name, and adding a name again replaces the earlier
    // connection; the counter makes each name unique within the process.
    const QString name = QStringLiteral("pgserver.%1").arg(g_serial.fetchAndAddRelaxed(1));
    // The inner lambda ends the life of db before removeDatabase runs; Qt warns that a connection
    // is still in use if a handle or query on it remains. For the same reason work must return
    // plain values, not a QSqlQuery.
    auto result = [&] {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(PgServer::host());
        db.setPort(PgServer::port());
        db.setUserName(PgServer::user());
        db.setPassword(PgServer::password());
        db.setDatabaseName(database);
        db.setConnectOptions(QStringLiteral("connect_timeout=5"));
        // work is called exactly once either way. After a failed open it gets the error text and
        // must not query db; otherwise the text is empty.
        if (!db.open()) {
            const QString failure = db.lastError().text();
            return work(db, failure);
        }
        auto value = work(db, QString());
        db.close();
        return value;
    }();
    QSqlDatabase::removeDatabase(name);
    return result;
}

// Runs KAPIKARTI_PG_CTL with command as its last argument and waits up to 120 seconds. True needs
// a normal exit with code 0; an unset variable, a program that does not start or a timeout gives
// false.
bool control(const char *command)
{
    QStringList arguments = QProcess::splitCommand(env("KAPIKARTI_PG_CTL"));
    if (arguments.isEmpty())
        return false;
    const QString program = arguments.takeFirst();
    arguments << QString::fromLatin1(command);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(120'000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// The server's processes: the postmaster (from postmaster.pid in the cluster's data folder,
// the folder that KAPIKARTI_PG_CTL names) and its children.
QList<qint64> serverProcesses()
{
    const QStringList control = QProcess::splitCommand(env("KAPIKARTI_PG_CTL"));
    // The last word of the command is taken as the cluster's folder, so a command of a single word
    // names no folder.
    if (control.size() < 2)
        return {};
    QFile pidFile(control.last() + QStringLiteral("/data/postmaster.pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return {};
    const qint64 postmaster = pidFile.readLine().trimmed().toLongLong();
    // kill() treats 0 and negative numbers as process groups, so a pid file that cannot be parsed
    // must not get as far as signalServer.
    if (postmaster <= 0)
        return {};
    QList<qint64> pids{postmaster};
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // The command name may itself hold spaces and parentheses, hence the search for the last
        // ")". For "812 (postgres) S 800 ..." the text from two characters after it is "S 800
        // ...", so fields[1] is the parent, 800.
        const QByteArray text = stat.readAll();
        // Field 4 (ppid) follows the ")" that ends the command name.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == postmaster)
            pids.append(entry.toLongLong());
    }
    return pids;
}

// The processes are looked up afresh at each call, which works for resume() too: stopped processes
// keep their entries in /proc. True means that processes were found, not that each signal was
// delivered.
bool signalServer(int signal)
{
    const QList<qint64> pids = serverProcesses();
    for (qint64 pid : pids)
        ::kill(pid_t(pid), signal);
    return !pids.isEmpty();
}

} // namespace

bool PgServer::pause()
{
    return signalServer(SIGSTOP);
}

bool PgServer::resume()
{
    return signalServer(SIGCONT);
}

bool PgServer::configured()
{
    return !env("KAPIKARTI_PG_HOST").isEmpty();
}

QString PgServer::host()
{
    return env("KAPIKARTI_PG_HOST");
}

// Falls back to 5432 when the variable is unset or not a whole number.
int PgServer::port()
{
    bool ok = false;
    const int value = env("KAPIKARTI_PG_PORT").toInt(&ok);
    return ok ? value : 5432;
}

QString PgServer::user()
{
    const QString value = env("KAPIKARTI_PG_USER");
    return value.isEmpty() ? QStringLiteral("postgres") : value;
}

QString PgServer::password()
{
    return env("KAPIKARTI_PG_PASSWORD");
}

bool PgServer::stop()
{
    return control("stop");
}

bool PgServer::start()
{
    return control("start");
}

QString PgServer::caFile()
{
    return env("KAPIKARTI_PG_CA");
}

QString PgServer::connectionString(Access access, const QString &database, const QString &password)
{
    // The password is put in double quotes with inner quotes doubled, so a semicolon in it does
    // not end the value: a"b;c becomes "a""b;c".
    const QString quotedPassword =
        u'"' + QString(password).replace(u'"', QLatin1String("\"\"")) + u'"';
    // The two forms differ in the separator before the port: host:5432 for Qpsql, host,5432 for
    // Odbc. The last three values go in through one arg() call, which replaces them in a single
    // pass, so a "%4" inside the password stays as it is.
    if (access == Access::Qpsql)
        return QStringLiteral("Provider=PostgreSQL;Data Source=%1:%2;Initial Catalog=%3;"
                              "User ID=%4;Password=%5")
            .arg(host())
            .arg(port())
            .arg(database, user(), quotedPassword);
    return QStringLiteral("Provider=SQLOLEDB.1;Driver=PostgreSQL Unicode;Data Source=%1,%2;"
                          "Initial Catalog=%3;User ID=%4;Password=%5")
        .arg(host())
        .arg(port())
        .arg(database, user(), quotedPassword);
}

// The process id, the counter and a random number keep names apart between parallel test programs
// and within one. The name has only lower-case letters, digits and underscores, so it can stand
// unquoted in SQL. The statement runs on the "postgres" database because the new one does not
// exist yet.
PgServer::PgServer()
    : m_name(QStringLiteral("kapikarti_test_%1_%2_%3")
                 .arg(QCoreApplication::applicationPid())
                 .arg(g_serial.fetchAndAddRelaxed(1))
                 .arg(QRandomGenerator::global()->bounded(1'000'000)))
{
    if (!configured()) {
        m_error = QStringLiteral("KAPIKARTI_PG_HOST is not set");
        return;
    }
    m_error = run(QStringLiteral("postgres"), {QStringLiteral("CREATE DATABASE %1").arg(m_name)});
}

PgServer::~PgServer()
{
    // A database whose creation failed is not dropped. The drop also runs from "postgres", since
    // PostgreSQL refuses to drop the database a session is connected to.
    if (configured() && m_error.isEmpty())
        run(QStringLiteral("postgres"),
            {QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name)});
}

QString PgServer::connectionString(Access access) const
{
    return connectionString(access, m_name, password());
}

QString PgServer::exec(const QStringList &statements) const
{
    return run(m_name, statements);
}

// Executes the statements one by one without opening a transaction, which CREATE DATABASE and DROP
// DATABASE would not accept. After a failure the rest are skipped, while the earlier ones keep
// their effect.
QString PgServer::run(const QString &database, const QStringList &statements)
{
    return withConnection(database, [&](QSqlDatabase &db, const QString &failure) {
        if (!failure.isEmpty())
            return failure;
        for (const QString &statement : statements) {
            QSqlQuery query(db);
            if (!query.exec(statement))
                return query.lastError().text();
        }
        return QString();
    });
}

// *error is written only on failure, so the caller should pass in an empty string to tell an empty
// result from a failed query.
QList<QVariantList> PgServer::rows(const QString &query, QString *error) const
{
    return withConnection(m_name, [&](QSqlDatabase &db, const QString &failure) {
        QList<QVariantList> result;
        if (!failure.isEmpty()) {
            if (error)
                *error = failure;
            return result;
        }
        QSqlQuery q(db);
        if (!q.exec(query)) {
            if (error)
                *error = q.lastError().text();
            return result;
        }
        while (q.next()) {
            QVariantList row;
            // A NULL column becomes an invalid QVariant, not a null value of the column's type, so
            // tests can check it with isValid().
            for (int i = 0; i < q.record().count(); ++i)
                row << (q.isNull(i) ? QVariant() : q.value(i));
            result << row;
        }
        return result;
    });
}

// The comparison is case-sensitive and PostgreSQL folds unquoted names to lower case: the table
// created as PSGIRIS is found as "psgiris". An unknown table and a failed query both give an empty
// list.
QStringList PgServer::columnNames(const QString &table) const
{
    QStringList names;
    const auto found =
        rows(QStringLiteral("SELECT column_name FROM information_schema.columns WHERE "
                            "table_name = '%1' ORDER BY ordinal_position")
                 .arg(table));
    for (const QVariantList &row : found)
        names << row.value(0).toString();
    return names;
}

// psgirisExtra lands directly after the last column: ", EK INT" ends the list with "SEKLI INT, EK
// INT)". PSICIL is not created if PSGIRIS fails.
QString PgServer::createStationTables(const QString &psgirisExtra) const
{
    return exec({QStringLiteral("CREATE TABLE PSGIRIS (PSGIRISID SERIAL PRIMARY KEY, "
                                "SICILID INT, TARIH TIMESTAMP, SAAT TIMESTAMP, "
                                "TIP VARCHAR(5), ACIKLAMA VARCHAR(50), "
                                "PDKSNO VARCHAR(20), MAKINENO INT, SEKLI INT%1)")
                     .arg(psgirisExtra),
                 QStringLiteral("CREATE TABLE PSICIL (SICILID INT, PDKSNO VARCHAR(20), "
                                "ADI VARCHAR(50), SOYADI VARCHAR(50), CALISIYOR INT)")});
}

QStringList PgServer::storedRecords(const QString &orderBy, QString *error) const
{
    QStringList stored;
    const QList<QVariantList> found =
        rows(QStringLiteral("SELECT PDKSNO, ACIKLAMA, TARIH, SAAT FROM PSGIRIS ORDER BY %1")
                 .arg(orderBy),
             error);
    // The date comes from TARIH alone and the time from SAAT alone. TARIH 2024-03-05 00:00 and
    // SAAT 2024-03-05 08:15:30.25 give "... 2024-03-05 08:15:30.250".
    for (const QVariantList &row : found)
        stored << QStringLiteral("%1 %2 %3 %4")
                      .arg(row[0].toString(), row[1].toString(),
                           row[2].toDateTime().date().toString(Qt::ISODate),
                           row[3].toDateTime().time().toString(QStringLiteral("hh:mm:ss.zzz")));
    return stored;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Database failures a site puts right, met for real on SQLite files and the test run's
// PostgreSQL server: a Turkish line saying what happened and what to do, then the driver's own
// text on a line of its own.
#include "DatabaseError.h"
#include "PgServer.h"
#include "Queries.h"
#include "SqliteFile.h"
#include "TADOConnection.h"

#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Port 0 lets the system pick a free port. The probe stops listening when it goes out of scope on
// return, so a connection to that loopback port is then refused. Nothing holds the port
// afterwards; use it at once.
quint16 unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// Each data row names a situation; failureOf() stages it, and the one test body checks the text
// that comes back, so a new case needs a row and a branch there.
class DatabaseProblemTest : public QObject
{
    Q_OBJECT

private slots:
    void failureSaysWhatHappenedFirst_data();
    void failureSaysWhatHappenedFirst();

private:
    // The text of the failure a case meets; empty when it met none.
    QString failureOf(const QString &situation);

    QTemporaryDir m_dir;
    // Raised before use, so the first case gets personel-1.db and no case finds tables left by
    // another.
    int m_files = 0;
};

void DatabaseProblemTest::failureSaysWhatHappenedFirst_data()
{
    QTest::addColumn<QString>("situation");
    // Compared as a prefix, so a row may stop where the line goes on with text that varies.
    QTest::addColumn<QString>("headline"); // the first line starts so
    QTest::addColumn<QString>("driver");   // the driver's own text holds this

    QTest::newRow("SQLite file read-only")
        << "sqlite read-only" << "Veritabanına yazılamıyor: veritabanı salt okunur."
        << "readonly database";
    QTest::newRow("SQLite folder missing")
        << "sqlite missing folder" << "Veritabanı dosyası açılamıyor:"
        << "unable to open database file";
    QTest::newRow("SQLite table missing")
        << "sqlite no table" << "Veritabanında istasyonun kullandığı bir tablo yok"
        << "no such table: PSGIRIS";
    QTest::newRow("SQLite column missing")
        << "sqlite no column" << "Veritabanı tablosunda istasyonun kullandığı bir sütun yok."
        << "no such column: PDKSNO";
    QTest::newRow("PostgreSQL server down")
        << "pg down" << "Veritabanı sunucusuna ulaşılamıyor." << "Connection refused";
    QTest::newRow("PostgreSQL login refused")
        << "pg login" << "Veritabanı sunucusu girişi reddetti." << "password authentication failed";
    QTest::newRow("PostgreSQL table missing")
        << "pg no table" << "Veritabanında istasyonun kullandığı bir tablo yok"
        << "does not exist";
    QTest::newRow("PostgreSQL column missing")
        << "pg no column" << "Veritabanı tablosunda istasyonun kullandığı bir sütun yok."
        << "does not exist";
}

void DatabaseProblemTest::failureSaysWhatHappenedFirst()
{
    QFETCH(QString, situation);
    QFETCH(QString, headline);
    QFETCH(QString, driver);
    // The prefix alone decides, so "pg down" is skipped too, although it contacts no real server.
    if (situation.startsWith(QLatin1String("pg")) && !PgServer::configured())
        QSKIP("no PostgreSQL server (scripts/test starts one)");
    const QString failure = failureOf(situation);
    // Empty also stands for a setup that did not succeed, so that shows up here as well.
    QVERIFY2(!failure.isEmpty(), "no failure");
    const QString first = failure.section(QLatin1Char('\n'), 0, 0);
    // Everything after the first newline: "A\nB\nC" gives "A" above and "B\nC" here.
    const QString rest = failure.section(QLatin1Char('\n'), 1);
    QVERIFY2(first.startsWith(headline), qPrintable(failure));
    QVERIFY2(rest.contains(driver), qPrintable(failure));
    QCOMPARE(rest, rest.trimmed());
    // "gizli" is the password of "pg down" and the start of the wrong one in "pg login", so one
    // check covers both.
    QVERIFY2(!failure.contains(QStringLiteral("gizli")), qPrintable(failure));
}

QString DatabaseProblemTest::failureOf(const QString &situation)
{
    const QString file = m_dir.filePath(QStringLiteral("personel-%1.db").arg(++m_files));
    // Declared before the connection and so destroyed after it.
    std::unique_ptr<PgServer> server;
    QString connection = QStringLiteral("Provider=SQLite;Data Source=") + file;
    // Names both table and column: it fails on the table where PSGIRIS is absent, and on the
    // column where only PSGIRISID exists.
    QString statement = QStringLiteral("SELECT PDKSNO FROM PSGIRIS");
    if (situation == QLatin1String("sqlite read-only")) {
        for (const QString &schema : Queries::sqliteSchema())
            execOnSqliteFile(file, schema);
        // A SELECT would still succeed in a read-only session; only a write meets the refusal.
        statement = QStringLiteral("INSERT INTO PSGIRIS (PDKSNO) VALUES ('1')");
    } else if (situation == QLatin1String("sqlite missing folder")) {
        connection = QStringLiteral("Provider=SQLite;Data Source=") +
                     m_dir.filePath(QStringLiteral("yok/personel.db"));
    } else if (situation == QLatin1String("sqlite no table")) {
        // The unrelated table keeps the file from being empty; Open() would give an empty one the
        // station's tables.
        execOnSqliteFile(file, QStringLiteral("CREATE TABLE BASKA (X INTEGER)"));
    } else if (situation == QLatin1String("sqlite no column")) {
        execOnSqliteFile(file, QStringLiteral("CREATE TABLE PSGIRIS (PSGIRISID INTEGER)"));
    } else if (situation == QLatin1String("pg down")) {
        connection = QStringLiteral("Provider=PostgreSQL;Data Source=127.0.0.1:%1;Initial "
                                    "Catalog=x;User ID=kapi;Password=gizli")
                         .arg(unusedPort());
    } else {
        server = std::make_unique<PgServer>();
        if (!server->error().isEmpty())
            return {};
        connection = situation == QLatin1String("pg login")
                         ? PgServer::connectionString(PgServer::Access::Qpsql,
                                                      server->databaseName(),
                                                      QStringLiteral("gizli-yanlis"))
                         : server->connectionString(PgServer::Access::Qpsql);
        // The lower-case name matches the statement, since PostgreSQL folds the unquoted PSGIRIS
        // to psgiris.
        if (situation == QLatin1String("pg no column") &&
            !server->exec({QStringLiteral("CREATE TABLE psgiris (psgirisid INTEGER)")}).isEmpty())
            return {};
    }
    TADOConnection database(nullptr, QStringLiteral("DB"));
    database.setConnectionString(connection);
    try {
        database.Open();
        // Set after Open(), because query_only belongs to the session and not to the file.
        if (situation == QLatin1String("sqlite read-only"))
            QSqlQuery(database.database()).exec(QStringLiteral("PRAGMA query_only = 1"));
        // One attempt, as it comes: no reconnect that would lose the read-only session.
        database.select(statement);
    } catch (const DatabaseError &error) {
        return QString::fromUtf8(error.what());
    }
    // Reached only when both the opening and the statement succeeded.
    return {};
}

QTEST_GUILESS_MAIN(DatabaseProblemTest)
#include "tst_databaseproblem.moc"

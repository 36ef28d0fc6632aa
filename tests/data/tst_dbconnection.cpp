// SPDX-License-Identifier: GPL-3.0-or-later
// The database setting and its road to a Qt SQL driver: parsing, the SQL Server mapping, the SQL
// texts, date-time text, the embedded SQLite file and the secrecy of the password. No server is
// needed here; the behaviour against real servers is in tst_attendance.
#include "ConnectionString.h"
#include "DatabaseError.h"
#include "DriverSetup.h"
#include "Queries.h"
#include "TADOConnection.h"
#include "WallTime.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Runs the action and gives back the text of the std::exception it throws, or an empty string when
// it returns normally. Other kinds of exception pass through to the caller.
template <typename Action> QString errorOf(Action action)
{
    try {
        action();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Rows of a query on an SQLite file, through a connection of the test's own.
QList<QStringList> sqliteRows(const QString &file, const QString &sql)
{
    // Filled inside an inner scope so that the query and the QSqlDatabase handle are gone before
    // the connection is removed. Qt warns that a connection is still in use when a handle outlives
    // it.
    QList<QStringList> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("t"));
        db.setDatabaseName(file);
        // A file that does not open gives no rows, the same as a query without results, so callers
        // check the size or content they expect.
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(sql);
            // A statement without a result set, such as CREATE TABLE, ends the loop at once. That
            // lets tests use this helper to prepare a file as well.
            while (query.next()) {
                QStringList row;
                for (int i = 0; i < query.record().count(); ++i)
                    row << query.value(i).toString();
                rows << row;
            }
        }
    }
    // Frees the name "t" in Qt's process-wide list, so the next call can add it again and tests
    // that compare connection names do not see it.
    QSqlDatabase::removeDatabase(QStringLiteral("t"));
    return rows;
}

} // namespace

// Slots with a _data partner run once for each row of that table; the others run once. Most work
// on plain text and values without opening anything. Those that need a database make an SQLite
// file in a temporary folder, let a TADOConnection open it, and then look at the file through
// sqliteRows(), independently of the class under test.
class TestDbConnection : public QObject
{
    Q_OBJECT

private slots:
    // Sends the standard paths to a test location before any other slot runs. Without it,
    // emptySettingOpensTheEmbeddedFile() would remove the real embedded database of the user
    // running the tests.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Each row parses a text and asks for one key, often spelled differently from the text, so the
    // lookup rules are tested along with the parser.
    void parsesKeysAndValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("provider") << "Provider=SQLOLEDB.1;Data Source=srv"
                                  << "provider"
                                  << "SQLOLEDB.1";
        // Case does not matter in a key, runs of blanks inside it count as one, and blanks around
        // key and unquoted value are dropped: "  data   SOURCE = srv01 " answers to "Data Source"
        // with "srv01".
        QTest::newRow("case and blanks in key")
            << "  data   SOURCE = srv01 ; Initial Catalog=VORKAPERSONEL"
            << "Data Source"
            << "srv01";
        // Inside double quotes a semicolon does not end the value, and a doubled quote stands for
        // one: "a;b""c" is read as a;b"c.
        QTest::newRow("double quotes keep ;") << "Password=\"a;b\"\"c\";User ID=sa"
                                              << "Password"
                                              << "a;b\"c";
        QTest::newRow("single quotes keep ;") << "Password='x;y';User ID=sa"
                                              << "PASSWORD"
                                              << "x;y";
        // Quotes keep the outer blanks that an unquoted value would lose.
        QTest::newRow("quoted blanks kept") << "Workstation ID=' KAPI 1 '"
                                            << "Workstation ID"
                                            << " KAPI 1 ";
        QTest::newRow("unknown key kept, ignored") << "Foo=bar;Initial Catalog=VORKA"
                                                   << "Foo"
                                                   << "bar";
        QTest::newRow("key after unknown key") << "Foo=bar;Initial Catalog=VORKA"
                                               << "initial catalog"
                                               << "VORKA";
        // The ODBC spelling is found under the full key name, so code reading the setting asks for
        // "User ID" only.
        QTest::newRow("ODBC alias UID") << "UID=sa"
                                        << "User ID"
                                        << "sa";
        QTest::newRow("ODBC alias PWD") << "PWD=gizli"
                                        << "Password"
                                        << "gizli";
        QTest::newRow("alias Server") << "Server=srv,1444"
                                      << "Data Source"
                                      << "srv,1444";
        // The two spellings are one key, and the later value B replaces A.
        QTest::newRow("last repeated key wins") << "Provider=A;provider=B"
                                                << "Provider"
                                                << "B";
        QTest::newRow("part without = skipped") << "garbage;Provider=SQLite"
                                                << "Provider"
                                                << "SQLite";
        // A missing key reads as empty text, so the caller cannot tell it from a key set to
        // nothing.
        QTest::newRow("absent key") << "Provider=SQLite"
                                    << "Data Source"
                                    << "";
        QTest::newRow("empty string") << ""
                                      << "Provider"
                                      << "";
        // Only the first = separates key from value, so the value here is a=b.
        QTest::newRow("= inside value") << "Data Source=a=b;x=1"
                                        << "Data Source"
                                        << "a=b";
    }
    void parsesKeysAndValues()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QCOMPARE(ConnectionString::parse(text).value(key), value);
    }

    // Only the password's value changes. Key spelling, order, quoting of other values and
    // separators must come back exactly as written.
    void redactsThePassword_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("redacted");
        QTest::newRow("plain") << "Provider=SQLOLEDB.1;Password=gizli;User ID=sa"
                               << "Provider=SQLOLEDB.1;Password=***;User ID=sa";
        // The whole quoted value goes, including the semicolon. Cutting at the first semicolon
        // would leave the tail b" in the text.
        QTest::newRow("quoted, alias") << "pwd=\"a;b\";x=1"
                                       << "pwd=***;x=1";
        QTest::newRow("no password") << "Provider=SQLite;Data Source=/tmp/a b.db"
                                     << "Provider=SQLite;Data Source=/tmp/a b.db";
        QTest::newRow("quoted value kept quoted") << "Data Source=\"a;b\";Password=x"
                                                  << "Data Source=\"a;b\";Password=***";
    }
    void redactsThePassword()
    {
        QFETCH(QString, text);
        QFETCH(QString, redacted);
        QCOMPARE(ConnectionString::redacted(text), redacted);
        // The connection must report the same text as the static function. It is never opened, so
        // the setting alone is enough for this.
        TADOConnection connection(nullptr, QStringLiteral("DB"));
        connection.setConnectionString(text);
        QCOMPARE(connection.redactedConnectionString(), redacted);
    }

    void removesThePasswordFromDriverMessages()
    {
        TADOConnection connection(nullptr, QStringLiteral("DB"));
        connection.setConnectionString(
            QStringLiteral("Provider=PostgreSQL;Password=s3cr3t;User ID=sa"));
        // Each occurrence is replaced, not just the first, because a driver may repeat the
        // password in one message.
        QCOMPARE(connection.redact(QStringLiteral("login s3cr3t refused; s3cr3t again")),
                 QStringLiteral("login *** refused; *** again"));
        // The first text is the driver's, the second the database's. The expected message keeps
        // only the second, with the password masked and the closing newline removed.
        const QSqlError error(QStringLiteral("QPSQL: Unable to connect"),
                              QStringLiteral("FATAL: bad password \"s3cr3t\"\n"),
                              QSqlError::ConnectionError);
        QCOMPARE(connection.message(error), QStringLiteral("FATAL: bad password \"***\""));
    }

    // For QODBC the whole ODBC connection string travels as the database name, so host, user and
    // password stay empty and the port stays -1. QPSQL gets them as separate fields, and QSQLITE
    // needs only a file path.
    void mapsProvidersToQtDrivers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("qtDriver");
        QTest::addColumn<QString>("databaseName");
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("options");

        // Keepalives and tcp_user_timeout find a link that died silently.
        const QString PgOptions =
            QStringLiteral("connect_timeout=5;keepalives=1;keepalives_idle=5;"
                           "keepalives_interval=2;keepalives_count=3;tcp_user_timeout=10000");
        // Common to the ODBC rows, whichever ODBC driver they name. A Packet Size in the setting
        // adds one more option at the end, as in the first row.
        const QString odbcOptions =
            QStringLiteral("SQL_ATTR_ODBC_VERSION=SQL_OV_ODBC3;SQL_ATTR_LOGIN_TIMEOUT=5;"
                           "SQL_ATTR_CONNECTION_TIMEOUT=60");
        // The stored setting of the station, with a password that would break an ODBC string.
        QTest::newRow("SQL Server through FreeTDS")
            << "Provider=SQLOLEDB.1;Password=\"p;w}d\";Persist Security Info=True;User ID=sa;"
               "Initial Catalog=VORKAPERSONEL;Data Source=sqlsrv;Use Procedure for Prepare=1;"
               "Auto Translate=True;Packet Size=4096;Workstation ID=KAPI-1;"
               "Use Encryption for Data=False;Tag with column collation when possible=False"
            << "QODBC"
            << "DRIVER={FreeTDS};SERVER=sqlsrv;PORT=1433;TDS_Version=7.4;ClientCharset=UTF-8;"
               "Timeout=10;"
               "LoginTimeout=5;DATABASE=VORKAPERSONEL;UID=sa;PWD={p;w}}d};WSID=KAPI-1;Encryption="
               "off"
            << "" << -1 << ""
            << "" << odbcOptions + ";SQL_ATTR_PACKET_SIZE=4096";
        // The tcp: prefix is dropped and the port after the comma replaces the default 1433. A
        // TDS_Version in the setting replaces 7.4, and encryption set to True becomes "require".
        // The password x holds no special character, so it goes in without braces.
        QTest::newRow("FreeTDS, port and TDS version given")
            << "Provider=SQLOLEDB;Data Source=tcp:sqlsrv,1444;Initial Catalog=V;User ID=sa;"
               "Password=x;TDS_Version=7.1;Use Encryption for Data=True"
            << "QODBC"
            << "DRIVER={FreeTDS};SERVER=sqlsrv;PORT=1444;TDS_Version=7.1;ClientCharset=UTF-8;"
               "Timeout=10;"
               "LoginTimeout=5;DATABASE=V;UID=sa;PWD=x;Encryption=require"
            << "" << -1 << ""
            << "" << odbcOptions;
        // A named instance gets no PORT, not even the default: the instance name is what leads to
        // the port, and a fixed 1433 could point to another instance. Keys absent from the
        // setting, such as user and encryption, leave no empty entries behind.
        QTest::newRow("FreeTDS, named instance")
            << "Provider=SQLOLEDB.1;Data Source=sqlsrv\\SQLEXPRESS;Initial Catalog=V"
            << "QODBC"
            << "DRIVER={FreeTDS};SERVER=sqlsrv\\SQLEXPRESS;TDS_Version=7.4;"
               "ClientCharset=UTF-8;Timeout=10;LoginTimeout=5;DATABASE=V"
            << "" << -1 << ""
            << "" << odbcOptions;
        // This driver takes the port inside SERVER after a comma, and says Encrypt where FreeTDS
        // says Encryption. The password {x} is wrapped in braces with its closing brace doubled: {
        // then {x}} then } gives {{x}}}.
        QTest::newRow("vendor ODBC driver")
            << "Provider=SQLOLEDB.1;Driver=ODBC Driver 18 for SQL Server;Data Source=sqlsrv,1444;"
               "Initial Catalog=V;User ID=sa;Password={x};Workstation ID=K1;"
               "Use Encryption for Data=True"
            << "QODBC"
            << "DRIVER={ODBC Driver 18 for SQL Server};SERVER=sqlsrv,1444;DATABASE=V;UID=sa;"
               "PWD={{x}}};WSID=K1;Encrypt=yes"
            << "" << -1 << ""
            << "" << odbcOptions;
        // The Driver key decides here, although the provider is the SQL Server one. The port
        // becomes an entry of its own, and the workstation name is left out. UseDeclareFetch with
        // Fetch=10000 reads results through a cursor in blocks of 10000 rows, so a large table is
        // not loaded in one go.
        QTest::newRow("PostgreSQL through ODBC")
            << "Provider=SQLOLEDB.1;Driver=PostgreSQL Unicode;Data Source=127.0.0.1,5433;"
               "Initial Catalog=personel;User ID=postgres;Password=pw;Workstation ID=K1"
            << "QODBC"
            << "DRIVER={PostgreSQL Unicode};SERVER=127.0.0.1;PORT=5433;UseDeclareFetch=1;"
               "Fetch=10000;CommLog=0;Debug=0;DATABASE=personel;UID=postgres;PWD=pw"
            << "" << -1 << ""
            << "" << odbcOptions;
        // The provider is recognised in lower case, and a colon works before the port as the comma
        // does elsewhere.
        QTest::newRow("PostgreSQL") << "provider=postgresql;Data Source=db.example:5433;"
                                       "Initial Catalog=personel;User ID=kapi;Password=s"
                                    << "QPSQL"
                                    << "personel"
                                    << "db.example" << 5433 << "kapi"
                                    << "s" << PgOptions;
        // Without a port in the setting the field stays -1, which Qt takes as "use the driver's
        // default". Encryption set to True turns into sslmode=require.
        QTest::newRow("PostgreSQL, default port, encrypted")
            << "Provider=PostgreSQL;Data Source=db;Initial Catalog=p;Use Encryption for Data=True"
            << "QPSQL"
            << "p"
            << "db" << -1 << ""
            << "" << PgOptions + ";sslmode=require";
        // The server checked against a CA file: SSL Mode wins over Use Encryption for Data.
        QTest::newRow("PostgreSQL, verify-full with a CA file")
            << "Provider=PostgreSQL;Data Source=db;Initial Catalog=p;SSL Mode=verify-full;"
               "SSL Root Cert=/etc/kapikarti/ca.crt;Use Encryption for Data=False"
            << "QPSQL"
            << "p"
            << "db" << -1 << ""
            << "" << PgOptions + ";sslmode=verify-full;sslrootcert='/etc/kapikarti/ca.crt'";
        // The mode is lowered to the spelling libpq knows, Verify-CA to verify-ca. The path stands
        // in single quotes because of its blank, and the quote inside it gets a backslash: c'a.crt
        // becomes c\'a.crt. Unescaped, it would end the value early.
        QTest::newRow("PostgreSQL, libpq's key names, a CA path with a blank")
            << "Provider=PostgreSQL;Data Source=db;sslmode=Verify-CA;sslrootcert=\"/a b/c'a.crt\""
            << "QPSQL"
            << ""
            << "db" << -1 << ""
            << "" << PgOptions + ";sslmode=verify-ca;sslrootcert='/a b/c\\'a.crt'";
        // The ODBC driver has its own SSLmode entry, but the CA file has to reach libpq through
        // pqopt. Braces surround that value so that ODBC reads it as one piece.
        QTest::newRow("PostgreSQL through ODBC, verify-full")
            << "Provider=SQLOLEDB.1;Driver=PostgreSQL Unicode;Data Source=h;SSL Mode=verify-full;"
               "SSL Root Cert=/x/ca.crt"
            << "QODBC"
            << "DRIVER={PostgreSQL Unicode};SERVER=h;UseDeclareFetch=1;Fetch=10000;CommLog=0;"
               "Debug=0;SSLmode=verify-full;pqopt={sslrootcert='/x/ca.crt'}"
            << "" << -1 << ""
            << "" << odbcOptions;
        // SSL Mode outranks Use Encryption for Data here too: the False would give Encryption=off,
        // yet the result is "require".
        QTest::newRow("FreeTDS, verify-full")
            << "Provider=SQLOLEDB.1;Data Source=sqlsrv;SSL Mode=verify-full;"
               "Use Encryption for Data=False"
            << "QODBC"
            << "DRIVER={FreeTDS};SERVER=sqlsrv;PORT=1433;TDS_Version=7.4;ClientCharset=UTF-8;"
               "Timeout=10;LoginTimeout=5;Encryption=require"
            << "" << -1 << ""
            << "" << odbcOptions;
        // Here the mode becomes two entries, encryption on and no trust in a certificate that has
        // not been checked.
        QTest::newRow("vendor ODBC driver, verify-full")
            << "Provider=SQLOLEDB.1;Driver=ODBC Driver 18 for SQL Server;Data Source=sqlsrv;"
               "SSL Mode=verify-full"
            << "QODBC"
            << "DRIVER={ODBC Driver 18 for SQL Server};SERVER=sqlsrv;Encrypt=yes;"
               "TrustServerCertificate=no"
            << "" << -1 << ""
            << "" << odbcOptions;
        // The timeout is in milliseconds: a statement that meets a locked file waits up to five
        // seconds before it fails as busy.
        QTest::newRow("SQLite") << "Provider=sqlite;Data Source=/x/y.db"
                                << "QSQLITE"
                                << "/x/y.db"
                                << "" << -1 << ""
                                << ""
                                << "QSQLITE_BUSY_TIMEOUT=5000";
        // The expected path is worked out while the rows are built, so the test location must
        // already be set by then; initTestCase() runs earlier.
        QTest::newRow("nothing set: embedded file")
            << ""
            << "QSQLITE" << DriverSetup::defaultSQLiteFile() << "" << -1 << ""
            << ""
            << "QSQLITE_BUSY_TIMEOUT=5000";
    }
    // Compares every field, also those a row expects empty, so a password that turns up in the
    // wrong field fails the row.
    void mapsProvidersToQtDrivers()
    {
        QFETCH(QString, text);
        const DriverSetup setup = DriverSetup::from(ConnectionString::parse(text));
        QTEST(setup.qtDriver, "qtDriver");
        QTEST(setup.databaseName, "databaseName");
        QTEST(setup.hostName, "hostName");
        QTEST(setup.port, "port");
        QTEST(setup.userName, "userName");
        QTEST(setup.password, "password");
        QTEST(setup.connectOptions, "options");
    }

    void embeddedFileLivesInTheUserDataLocation()
    {
        const QString file = DriverSetup::defaultSQLiteFile();
        QVERIFY(file.startsWith(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
        QVERIFY(file.endsWith(QLatin1String("/personel.db")));
    }

    // "SQLOLEDB.2" is refused although SQLOLEDB with and without .1 is accepted above: the version
    // suffix is matched, not ignored.
    void unknownProviderFailsAtOpen_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::newRow("OLE DB for ODBC") << "MSDASQL";
        QTest::newRow("other vendor") << "OraOLEDB.Oracle";
        QTest::newRow("unknown version") << "SQLOLEDB.2";
    }
    void unknownProviderFailsAtOpen()
    {
        QFETCH(QString, provider);
        TADOConnection connection(nullptr, QStringLiteral("DB"));
        // Storing the setting does not throw. A bad provider comes to light only when the
        // connection is opened.
        connection.setConnectionString(QStringLiteral("Provider=%1;Password=gizli").arg(provider));
        const QString error = errorOf([&] { connection.Open(); });
        // The comparison is exact, so it also shows that the password in the setting does not
        // reach the message.
        QCOMPARE(error, QStringLiteral("Provider cannot be found: '%1'. Known providers: "
                                       "SQLOLEDB.1, SQLite, PostgreSQL.")
                            .arg(provider));
        QVERIFY(!connection.connected());
        // A second attempt must fail in the same way and not pass as already open. It also pins
        // the exception type, which errorOf() hides by catching std::exception.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, connection.Open());
    }

    // A missing driver names the Debian package that has it.
    void missingDriverNamesItsPackage_data()
    {
        QTest::addColumn<QString>("qtDriver");
        QTest::addColumn<QString>("package");
        QTest::newRow("PostgreSQL") << "QPSQL"
                                    << "libqt6sql6-psql";
        QTest::newRow("ODBC") << "QODBC"
                              << "libqt6sql6-odbc";
        QTest::newRow("SQLite") << "QSQLITE"
                                << "libqt6sql6-sqlite";
    }
    // The message is made from the driver's name alone, so the check works whether or not the
    // driver is installed on this machine.
    void missingDriverNamesItsPackage()
    {
        QFETCH(QString, qtDriver);
        QFETCH(QString, package);
        const QString message = DriverSetup::missingDriverMessage(qtDriver);
        QVERIFY2(message.contains(qtDriver + QStringLiteral(" is not installed")),
                 qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("apt install ") + package), qPrintable(message));
    }

    // An SQLite file that cannot be opened (its folder is missing) is named, under the Turkish
    // line that says what to check.
    void unopenableSQLiteFileIsNamed()
    {
        QTemporaryDir dir;
        // SQLite creates a missing file but not a missing folder, so opening this path fails on
        // any machine.
        const QString file = dir.filePath(QStringLiteral("no-such-folder/personel.db"));
        TADOConnection connection(nullptr, QStringLiteral("DB"));
        connection.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + file);
        const QString error = errorOf([&] { connection.Open(); });
        QVERIFY2(error.startsWith(QStringLiteral("Veritabanı dosyası açılamıyor:")),
                 qPrintable(error));
        // From the second line on, the path comes first and the driver's text follows the colon.
        QVERIFY2(error.section(u'\n', 1).startsWith(file + QStringLiteral(": ")),
                 qPrintable(error));
        QVERIFY(!connection.connected());
    }

    // The comparison covers each character, including the two blanks before "from", so any edit to
    // the SQL texts shows up here. The + is SQL Server's operator for joining strings.
    void sqlServerTextsAreExact()
    {
        QCOMPARE(Queries::attendanceSelect(Queries::Dialect::SqlServer),
                 QStringLiteral("SELECT * FROM PSGIRIS WHERE 1=1"));
        QCOMPARE(Queries::staffSelect(Queries::Dialect::SqlServer),
                 QStringLiteral("select PDKSNO, SICILID, ADI +' '+ SOYADI AS ADSOYAD  from "
                                "PSICIL WHERE CALISIYOR=1"));
    }

    // Both use || to join names. In SQLite a + would turn the names into numbers and add those
    // instead. The attendance query is the same for each dialect.
    void otherDialectsJoinNamesTheirWay_data()
    {
        QTest::addColumn<Queries::Dialect>("dialect");
        QTest::newRow("SQLite") << Queries::Dialect::SQLite;
        QTest::newRow("PostgreSQL") << Queries::Dialect::PostgreSQL;
    }
    void otherDialectsJoinNamesTheirWay()
    {
        QFETCH(Queries::Dialect, dialect);
        QCOMPARE(Queries::attendanceSelect(dialect),
                 QStringLiteral("SELECT * FROM PSGIRIS WHERE 1=1"));
        QCOMPARE(Queries::staffSelect(dialect),
                 QStringLiteral("select PDKSNO, SICILID, ADI || ' ' || SOYADI AS ADSOYAD  from "
                                "PSICIL WHERE CALISIYOR=1"));
    }

    // The dialect comes from the kind of server the driver reports, not from the provider name.
    // The same ODBC driver plugin can lead to SQL Server or PostgreSQL, so the provider alone
    // would not settle it.
    void dialectFollowsTheConnectedServer_data()
    {
        QTest::addColumn<QSqlDriver::DbmsType>("dbms");
        QTest::addColumn<Queries::Dialect>("dialect");
        QTest::newRow("SQL Server") << QSqlDriver::MSSqlServer << Queries::Dialect::SqlServer;
        QTest::newRow("PostgreSQL") << QSqlDriver::PostgreSQL << Queries::Dialect::PostgreSQL;
        QTest::newRow("SQLite") << QSqlDriver::SQLite << Queries::Dialect::SQLite;
        // A server the driver cannot identify is handled as SQL Server.
        QTest::newRow("unidentified") << QSqlDriver::UnknownDbms << Queries::Dialect::SqlServer;
    }
    void dialectFollowsTheConnectedServer()
    {
        QFETCH(QSqlDriver::DbmsType, dbms);
        QTEST(Queries::dialectFor(dbms), "dialect");
    }

    // One placeholder stands for each column, in the order of the list, so values have to be bound
    // in that same order. Columns not in the list are absent from the statement and get the
    // table's defaults.
    void insertNamesOnlyAssignedColumns_data()
    {
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QString>("sql");
        QTest::newRow("the entry/exit record")
            << QStringList{"ACIKLAMA", "TARIH", "SAAT", "PDKSNO"}
            << "INSERT INTO PSGIRIS (ACIKLAMA, TARIH, SAAT, PDKSNO) VALUES (?, ?, ?, ?)";
        QTest::newRow("one column") << QStringList{"TIP"} << "INSERT INTO PSGIRIS (TIP) VALUES (?)";
        // With no column there is nothing to put between the parentheses, and an empty pair is not
        // accepted by each server; DEFAULT VALUES is the form that works without a list.
        QTest::newRow("nothing assigned") << QStringList{} << "INSERT INTO PSGIRIS DEFAULT VALUES";
    }
    void insertNamesOnlyAssignedColumns()
    {
        QFETCH(QStringList, columns);
        QTEST(Queries::attendanceInsert(columns), "sql");
    }

    void readsDateTimeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QDateTime>("expected");
        QTest::addColumn<QString>("iso");
        // Built in UTC because it has no daylight saving: each clock reading exists exactly once,
        // and no hour is skipped or repeated.
        const auto at = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
        };
        QTest::newRow("stored form") << "2024-03-05 08:15:03.250" << true
                                     << at(2024, 3, 5, 8, 15, 3, 250) << "2024-03-05 08:15:03.250";
        QTest::newRow("plain date")
            << "2024-03-05" << true << at(2024, 3, 5) << "2024-03-05 00:00:00.000";
        QTest::newRow("T and minutes")
            << "2024-03-05T08:15" << true << at(2024, 3, 5, 8, 15) << "2024-03-05 08:15:00.000";
        QTest::newRow("seconds") << "2024-02-29 23:59:59" << true << at(2024, 2, 29, 23, 59, 59)
                                 << "2024-02-29 23:59:59.000";
        // The digits are a decimal fraction, not a count of milliseconds: .25 is 250 ms, not 25.
        QTest::newRow("short fraction")
            << "2024-03-05 08:15:03.25" << true << at(2024, 3, 5, 8, 15, 3, 250)
            << "2024-03-05 08:15:03.250";
        // Digits past the millisecond are accepted but not kept, so .123456 comes back as 123 ms.
        QTest::newRow("long fraction")
            << "2024-03-05 08:15:03.123456" << true << at(2024, 3, 5, 8, 15, 3, 123)
            << "2024-03-05 08:15:03.123";
        // Day zero is an ordinary date to the parser. A column holding only a time of day carries
        // this date, so it must survive the round trip.
        QTest::newRow("time of day, day zero")
            << "1899-12-30 17:45:00.000" << true << at(1899, 12, 30, 17, 45)
            << "1899-12-30 17:45:00.000";
        QTest::newRow("ISO with zone, through Qt")
            << "2024-03-05T08:15:03Z" << true << at(2024, 3, 5, 8, 15, 3)
            << "2024-03-05 08:15:03.000";
        // 2023 is not a leap year, so the day does not exist. It is refused and not moved on to 1
        // March, while 29 February 2024 above is valid.
        QTest::newRow("no such day") << "2023-02-29" << false << QDateTime() << "";
        QTest::newRow("no such hour") << "2024-03-05 25:00:00" << false << QDateTime() << "";
        QTest::newRow("not a date") << "yarın" << false << QDateTime() << "";
        QTest::newRow("empty") << "" << false << QDateTime() << "";
    }
    void readsDateTimeText()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const std::optional<qint64> ms = WallTime::parse(text);
        QCOMPARE(ms.has_value(), valid);
        // The optional is empty from here on for invalid text, and reading it would be undefined.
        if (!valid)
            return;
        QFETCH(QDateTime, expected);
        // The number is checked in both directions and then as text, so an error in one conversion
        // cannot be hidden by the matching error in the other.
        QCOMPARE(*ms, WallTime::fromDateTime(expected));
        QCOMPARE(WallTime::toUtcDateTime(*ms), expected);
        QTEST(WallTime::toIsoText(*ms), "iso");
        // Date and time are compared separately, because comparing whole QDateTime values would
        // compare instants and bring the time zone into it. What has to match is the reading on
        // the clock.
        const QDateTime local = WallTime::toDateTime(*ms);
        QCOMPARE(local.date(), expected.date());
        QCOMPARE(local.time(), expected.time());
    }

    // SAAT through the SQL Server mapping: the parameter sent and the value held in memory are
    // what datetime stores (1/300 s steps, read back as .000/.003/.007), and a time in the last
    // half step of the day stays on 30 December 1899.
    void sqlServerDatetimeKeepsWhatTheServerStores_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QTime>("stored");
        QTest::newRow("on a step") << QTime(8, 0, 0, 0) << QTime(8, 0, 0, 0);
        // One step is 3.33 ms. 1 ms is 0.3 of a step and falls to 0; 2 ms is 0.6 and rises to one
        // step, read back as .003.
        QTest::newRow(".001 down") << QTime(8, 0, 0, 1) << QTime(8, 0, 0, 0);
        QTest::newRow(".002 up") << QTime(8, 0, 0, 2) << QTime(8, 0, 0, 3);
        // 5 ms is exactly 1.5 steps. Halves go up, so it becomes two steps, 6.67 ms, read back as
        // .007.
        QTest::newRow(".005 up") << QTime(8, 0, 0, 5) << QTime(8, 0, 0, 7);
        // 994 ms is 298.2 steps and goes down to 298, which is 993.33 ms. 995 ms is 298.5 and goes
        // up to 299, which is 996.67 ms.
        QTest::newRow(".994 down") << QTime(8, 0, 0, 994) << QTime(8, 0, 0, 993);
        QTest::newRow(".995 half a step up") << QTime(8, 0, 0, 995) << QTime(8, 0, 0, 997);
        // 999 ms is 299.7 steps and rounds to 300, a full second, so the carry has to reach the
        // seconds.
        QTest::newRow(".999 into the next second") << QTime(8, 0, 0, 999) << QTime(8, 0, 1, 0);
        QTest::newRow("23:59:59.997") << QTime(23, 59, 59, 997) << QTime(23, 59, 59, 997);
        // 998 ms is 299.4 steps, so plain rounding already gives 299 steps, .997.
        QTest::newRow("23:59:59.998 stays on the day")
            << QTime(23, 59, 59, 998) << QTime(23, 59, 59, 997);
        // Here rounding gives 300 steps, which would be midnight of the next day and change the
        // date. The value is held at the last step of the day instead.
        QTest::newRow("23:59:59.999 stays on the day")
            << QTime(23, 59, 59, 999) << QTime(23, 59, 59, 997);
    }
    void sqlServerDatetimeKeepsWhatTheServerStores()
    {
        QFETCH(QTime, time);
        QFETCH(QTime, stored);
        const QDate dayZero(1899, 12, 30);
        // The wall time counts milliseconds, so the time of day can simply be added to the start
        // of day zero.
        const qint64 saat = WallTime::fromDate(dayZero) + time.msecsSinceStartOfDay();
        const qint64 expected = WallTime::fromDate(dayZero) + stored.msecsSinceStartOfDay();
        QCOMPARE(WallTime::toSqlServerDatetime(saat), expected);
        // Stored again, it stays: the row in memory is the row stored.
        QCOMPARE(WallTime::toSqlServerDatetime(expected), expected);
        // Needs no open connection: backend and dialect are passed in, so the SQL Server case can
        // be tested without a server.
        const QVariant parameter = TADOConnection::dateTimeParameter(
            DriverSetup::Backend::Odbc, Queries::Dialect::SqlServer, saat);
        QCOMPARE(parameter.toDateTime(), QDateTime(dayZero, stored, Qt::UTC));
        // Other servers through ODBC keep the milliseconds.
        QCOMPARE(TADOConnection::dateTimeParameter(DriverSetup::Backend::Odbc,
                                                   Queries::Dialect::PostgreSQL, saat)
                     .toDateTime(),
                 QDateTime(dayZero, time, Qt::UTC));
    }

    void newSQLiteFileGetsBothTables_data()
    {
        QTest::addColumn<bool>("emptyFileThere");
        QTest::newRow("no file") << false;
        // What a run killed while it made the file leaves behind.
        QTest::newRow("an empty file") << true;
    }

    // An empty file has to be treated like a missing one. If its mere existence counted as an
    // existing database, it would stay without tables for good.
    void newSQLiteFileGetsBothTables()
    {
        QFETCH(bool, emptyFileThere);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("personel.db"));
        if (emptyFileThere) {
            // Opening for writing creates the file with zero bytes. The object closes it at the
            // end of this block, before the connection opens the same path.
            QFile empty(file);
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        {
            // The inner scope ends the connection before the file is examined, so what is read
            // below has really been written to disk.
            TADOConnection connection(nullptr, QStringLiteral("DB"));
            connection.setConnectionString(
                QStringLiteral("Provider=SQLite;Data Source=%1").arg(file));
            connection.Open();
            QVERIFY(connection.connected());
            QCOMPARE(connection.dialect(), Queries::Dialect::SQLite);
        }
        QVERIFY(QFile::exists(file));
        const auto columns = [&](const QString &table) {
            QStringList result;
            for (const QStringList &row : sqliteRows(file, "PRAGMA table_info(" + table + ")"))
                result << row.at(1) + u' ' + row.at(2);
            return result;
        };
        // Compares names, declared types and order together, so a moved column fails as well as a
        // missing one.
        QCOMPARE(columns(QStringLiteral("PSGIRIS")),
                 QStringList({"PSGIRISID INTEGER", "TARIH DATETIME", "SAAT DATETIME",
                              "SICILID INTEGER", "MAKINENO INTEGER", "SEKLI INTEGER",
                              "TIP VARCHAR(5)", "ACIKLAMA VARCHAR(50)", "PDKSNO VARCHAR(20)"}));
        QCOMPARE(columns(QStringLiteral("PSICIL")),
                 QStringList({"SICILID INTEGER", "PDKSNO VARCHAR(20)", "ADI VARCHAR(50)",
                              "SOYADI VARCHAR(50)", "CALISIYOR INTEGER"}));
        // table_info does not tell whether a key is AUTOINCREMENT; only the stored CREATE
        // statement does. With it SQLite never gives the number of a deleted row to a new one.
        const auto psgiris = sqliteRows(
            file, QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'PSGIRIS'"));
        QCOMPARE(psgiris.size(), 1);
        QVERIFY(psgiris.at(0).at(0).contains(
            QLatin1String("PSGIRISID INTEGER PRIMARY KEY AUTOINCREMENT")));
    }

    void existingSQLiteFileIsNeverAltered()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("mevcut.db"));
        // The table has the right name but the wrong columns, and PSICIL is missing altogether. A
        // connection that repaired or completed the schema would change one or the other.
        sqliteRows(file, QStringLiteral("CREATE TABLE PSGIRIS (X INTEGER)"));
        const QString schema = QStringLiteral("SELECT type, name, sql FROM sqlite_master");
        const auto before = sqliteRows(file, schema);
        // Shows that the table was really created. Otherwise two empty results could match below
        // and prove nothing.
        QCOMPARE(before.size(), 1);
        {
            TADOConnection connection(nullptr, QStringLiteral("DB"));
            connection.setConnectionString(
                QStringLiteral("Provider=SQLite;Data Source=%1").arg(file));
            connection.Open();
            QVERIFY(connection.connected());
        }
        // The stored SQL is part of the comparison, so an altered column is noticed and not just
        // an added table.
        QCOMPARE(sqliteRows(file, schema), before);
    }

    void emptySettingOpensTheEmbeddedFile()
    {
        const QString file = DriverSetup::defaultSQLiteFile();
        // A run that stopped early may have left the file behind. The result is ignored, since
        // having nothing to remove is just as good.
        QFile::remove(file);
        {
            TADOConnection connection(nullptr, QStringLiteral("DB"));
            connection.setConnectionString(QString());
            // For an empty setting the connection reports the setting it will really use, path
            // included, and does so before it is opened.
            QCOMPARE(connection.redactedConnectionString(),
                     QStringLiteral("Provider=SQLite;Data Source=%1").arg(file));
            connection.Open();
            QVERIFY(connection.connected());
        }
        QCOMPARE(sqliteRows(file, QStringLiteral("SELECT name FROM sqlite_master WHERE name "
                                                 "IN ('PSGIRIS', 'PSICIL') ORDER BY name")),
                 QList<QStringList>({{"PSGIRIS"}, {"PSICIL"}}));
        // Cleans up, and fails if the database was not at the expected path.
        QVERIFY(QFile::remove(file));
    }

    // Qt keeps its connections in one process-wide list by name, and adding a name again replaces
    // the earlier connection. Two objects that share the name "DB" and the same file must
    // therefore still get different Qt names.
    void eachConnectionHasItsOwnQtConnection()
    {
        QTemporaryDir dir;
        const QString text =
            QStringLiteral("Provider=SQLite;Data Source=%1").arg(dir.filePath("p.db"));
        // Taken before either object exists, so the checks below do not depend on connections
        // other code may have added.
        const QStringList before = QSqlDatabase::connectionNames();
        auto first = std::make_unique<TADOConnection>(nullptr, QStringLiteral("DB"));
        auto second = std::make_unique<TADOConnection>(nullptr, QStringLiteral("DB"));
        first->setConnectionString(text);
        second->setConnectionString(text);
        first->Open();
        second->Open();
        QVERIFY(first->database().connectionName() != second->database().connectionName());
        QCOMPARE(QSqlDatabase::connectionNames().size(), before.size() + 2);
        first.reset();
        second.reset();
        // Destroying the objects must also take their names off the list, or each new connection
        // would leave an entry behind for the rest of the run.
        QCOMPARE(QSqlDatabase::connectionNames(), before);
    }

    void reconnectGivesAFreshConnection()
    {
        QTemporaryDir dir;
        TADOConnection connection(nullptr, QStringLiteral("DB"));
        connection.setConnectionString(
            QStringLiteral("Provider=SQLite;Data Source=%1").arg(dir.filePath("p.db")));
        // Made before the first Open(), so that the count below covers each change from the start.
        QSignalSpy changes(&connection, &TADOConnection::connectedChanged);
        connection.Open();
        connection.Open(); // already connected: nothing happens
        QCOMPARE(changes.size(), 1);
        connection.reconnect();
        QVERIFY(connection.connected());
        // One signal from the opening and two from the reconnect, which first reports false and
        // then true. Listeners thus learn that the old session ended, even though the connection
        // is up again when reconnect() returns.
        QCOMPARE(changes.size(), 3);
        QCOMPARE(changes.at(1).at(0).toBool(), false);
        QCOMPARE(changes.at(2).at(0).toBool(), true);
        connection.Close();
        QVERIFY(!connection.connected());
    }
};

// A QCoreApplication is enough for SQL drivers and signals, so the tests also run on a machine
// without a display.
QTEST_GUILESS_MAIN(TestDbConnection)
#include "tst_dbconnection.moc"

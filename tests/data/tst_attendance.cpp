// SPDX-License-Identifier: GPL-3.0-or-later
// The entry/exit list and the staff list against real databases: an SQLite file, PostgreSQL
// through Qt's PostgreSQL driver, and PostgreSQL through Qt's ODBC driver (the road that SQL
// Server takes). Each behaviour runs on every backend where it applies; the PostgreSQL rows are
// skipped only when no test server is configured (KAPIKARTI_PG_HOST).
#include "AttendanceDataSet.h"
#include "DatabaseError.h"
#include "EntryRecord.h"
#include "Field.h"
#include "OdbcDriverLogs.h"
#include "PgServer.h"
#include "Queries.h"
#include "RecordsList.h"
#include "StaffDataSet.h"
#include "TADOConnection.h"
#include "WallTime.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <ctime>

namespace {

// These names are the values of the "backend" column. A row's name picks the kind of database
// Fixture sets up and the connection string the Station opens it with, so one test body runs
// unchanged on each road.
const QString Sqlite = QStringLiteral("sqlite");
const QString Qpsql = QStringLiteral("qpsql");
const QString Odbc = QStringLiteral("odbc");

// Runs the action and turns a thrown std::exception into its text, read as UTF-8 so that Turkish
// letters survive. An empty result means that nothing was thrown, which lets a test compare the
// outcome with a plain string.
template <typename Action> QString errorOf(Action action)
{
    try {
        action();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Listening without a port number makes the system choose a free one. The server object is
// destroyed on return, so nobody listens on that port any more and a connection to it is refused.
int closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Parts left out are zero, so at(2024, 3, 5) is midnight. Times of day in these tests are given on
// 1899-12-30, the date the SAAT column carries beside the time.
QDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

// A backend may hand a date-time back as a QDateTime or as text. Both are brought to the same
// WallTime number, so one expected value serves all backends; text that does not parse gives -1.
qint64 wall(const QVariant &value)
{
    if (value.typeId() == QMetaType::QDateTime)
        return WallTime::fromDateTime(value.toDateTime());
    return WallTime::parse(value.toString()).value_or(-1);
}

// One database of one backend for one test: a new SQLite file in a temporary folder, or a new
// database on the PostgreSQL test server.
class Fixture
{
public:
    // PgServer is made for the two PostgreSQL roads only. A null m_pg therefore means SQLite, and
    // the methods below branch on that.
    explicit Fixture(const QString &backend) : m_backend(backend)
    {
        if (backend != Sqlite)
            m_pg = std::make_unique<PgServer>();
    }

    bool isPostgres() const { return m_backend != Sqlite; }
    // Empty means the test can run. SQLite needs nothing, so it is never held back; for PostgreSQL
    // an unset configuration gives a reason, and otherwise the text of PgServer::error() is passed
    // on, which skips the row too unless it is empty.
    QString skipReason() const
    {
        if (!m_pg)
            return {};
        if (!PgServer::configured())
            return QStringLiteral("no PostgreSQL test server (KAPIKARTI_PG_HOST unset)");
        return m_pg->error();
    }
    // Only a path: SQLite creates the file when a connection first opens it. The folder goes away
    // with the fixture, so no test sees another's rows.
    QString file() const { return m_dir.filePath(QStringLiteral("personel.db")); }

    // Qpsql and Odbc lead to the same PostgreSQL database and differ only in the driver named, so
    // a difference between those two rows of a test comes from the driver's side.
    QString connectionString() const
    {
        if (m_backend == Sqlite)
            return QStringLiteral("Provider=SQLite;Data Source=%1").arg(file());
        return m_pg->connectionString(m_backend == Qpsql ? PgServer::Access::Qpsql
                                                         : PgServer::Access::Odbc);
    }

    // The column types of each backend in one text: %SERIAL% and %DATETIME%.
    QString ddl(QString statement) const
    {
        // The statement is taken by value, so the replacing works on a copy and the shared CREATE
        // texts keep their markers. "PSGIRISID %SERIAL%" becomes "PSGIRISID SERIAL PRIMARY KEY" on
        // PostgreSQL and "PSGIRISID INTEGER PRIMARY KEY AUTOINCREMENT" on SQLite. Text without a
        // marker passes through unchanged.
        return statement
            .replace(QLatin1String("%SERIAL%"), isPostgres() ? QLatin1String("SERIAL PRIMARY KEY")
                                                             : QLatin1String("INTEGER PRIMARY KEY "
                                                                             "AUTOINCREMENT"))
            .replace(QLatin1String("%DATETIME%"),
                     isPostgres() ? QLatin1String("TIMESTAMP") : QLatin1String("DATETIME"));
    }

    // Runs statements as the database's owner; the first failure's text, empty on success.
    QString exec(const QStringList &statements) const
    {
        QStringList translated;
        for (const QString &statement : statements)
            translated << ddl(statement);
        if (m_pg)
            return m_pg->exec(translated);
        QString failure;
        {
            // The connection has a name of its own so that it does not replace one the station
            // opened. The inner block matters: the query and the database handle must be gone
            // before removeDatabase, or Qt warns that the connection is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "fixture");
            db.setDatabaseName(file());
            // A station may have the same file open while a test changes it from here, so a locked
            // file is waited for up to five seconds instead of failing at once.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
            db.open();
            for (const QString &statement : translated) {
                QSqlQuery query(db);
                if (!query.exec(statement)) {
                    failure = query.lastError().text();
                    // Statements before the failing one stay carried out, as no transaction is
                    // opened around the list; the rest are not tried.
                    break;
                }
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
        return failure;
    }

    // Reads whole rows past the code under test, so a test can compare what the database holds
    // with what the list shows. On SQLite a NULL becomes an invalid QVariant, to be told from an
    // empty text or a zero with isValid(), and a query that fails gives no rows.
    QList<QVariantList> rows(const QString &query) const
    {
        if (m_pg)
            return m_pg->rows(query);
        QList<QVariantList> result;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "fixture");
            db.setDatabaseName(file());
            db.open();
            QSqlQuery q(db);
            q.exec(query);
            while (q.next()) {
                QVariantList row;
                for (int i = 0; i < q.record().count(); ++i)
                    row << (q.isNull(i) ? QVariant() : q.value(i));
                result << row;
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
        return result;
    }

    // The written entry/exit records in the order they were inserted.
    QList<QVariantList> records() const
    {
        // Tests address these columns by position: 0 is ACIKLAMA, 1 TARIH, 2 SAAT and 3 PDKSNO. A
        // change of the order here has to be carried into them.
        return rows(
            QStringLiteral("SELECT ACIKLAMA, TARIH, SAAT, PDKSNO FROM PSGIRIS ORDER BY PSGIRISID"));
    }

    // Null on SQLite, so callers check isPostgres() first or run on a PostgreSQL fixture only. The
    // fixture keeps ownership.
    const PgServer *pg() const { return m_pg.get(); }

private:
    QString m_backend;
    QTemporaryDir m_dir;
    std::unique_ptr<PgServer> m_pg;
};

// One column of a CREATE TABLE statement. The type may hold a marker, which stays in the text
// until Fixture::ddl replaces it.
struct Column
{
    QString name;
    QString type;
};

// The key is numbered by the database, so the order of insertion can be read back from PSGIRISID.
// The types here are ones the list accepts; the binding tests swap single entries to provoke a
// refusal.
const QList<Column> PsgirisColumns = {
    {"PSGIRISID", "%SERIAL%"}, {"TARIH", "%DATETIME%"},     {"SAAT", "%DATETIME%"},
    {"SICILID", "INTEGER"},    {"MAKINENO", "INTEGER"},     {"SEKLI", "INTEGER"},
    {"TIP", "VARCHAR(5)"},     {"ACIKLAMA", "VARCHAR(50)"}, {"PDKSNO", "VARCHAR(20)"},
};
// The order counts: several tests insert staff with VALUES and no column names, as in (7, '7001',
// 'Şükriye Gülçin', 'Çağlayanöz', 1). SICILID is not a key here, which allows two staff rows with
// the same number.
const QList<Column> PsicilColumns = {
    {"SICILID", "INTEGER"},    {"PDKSNO", "VARCHAR(20)"}, {"ADI", "VARCHAR(50)"},
    {"SOYADI", "VARCHAR(50)"}, {"CALISIYOR", "INTEGER"},
};

// CREATE TABLE with some columns given another type (or left out, with an empty type).
QString createTable(const QString &table, const QList<Column> &columns,
                    const QHash<QString, QString> &changes = {})
{
    QStringList parts;
    for (const Column &column : columns) {
        // A column not named in the changes keeps its own type. With {"SICILID", "BIGINT"} the
        // part reads "SICILID BIGINT"; with {"TARIH", ""} the type is empty and no part is added.
        // A change that names no existing column has no effect.
        const QString type = changes.value(column.name, column.type);
        if (!type.isEmpty())
            parts << column.name + u' ' + type;
    }
    return QStringLiteral("CREATE TABLE %1 (%2)").arg(table, parts.join(QStringLiteral(", ")));
}

// Built from the column lists above, which must stay defined before these lines: constants in one
// source file are initialised in the order they are written.
const QString CreatePsgiris = createTable(QStringLiteral("PSGIRIS"), PsgirisColumns);
const QString CreatePsicil = createTable(QStringLiteral("PSICIL"), PsicilColumns);

// The window's database components, opened in the window's order.
struct Station
{
    // Only stores the connection string; nothing is opened before startUp(). Tests can therefore
    // attach signal spies first, or use the data sets while they are still closed.
    explicit Station(const QString &connectionString) : m_connectionString(connectionString)
    {
        DB.setConnectionString(connectionString);
    }

    // DB, then tGirisCikis (which opens tKartlar), then tKartlar unless open; each failure is
    // caught and collected as the window reports it. The list's read is waited for to its end.
    QStringList startUp()
    {
        QStringList errors;
        // Each step runs inside this wrapper, so a failure adds its text to the list and the next
        // step still runs. That is what lets a test count how many of the three steps failed.
        auto report = [&](auto action) {
            const QString error = errorOf(action);
            if (!error.isEmpty())
                errors << error;
        };
        report([&] { DB.Open(); });
        // RecordsList::open gets the connection string because it reads over a connection of its
        // own, and it returns its error as text, so it needs no wrapper.
        const QString listError = RecordsList::open(tGirisCikis, m_connectionString);
        if (!listError.isEmpty())
            errors << listError;
        // If the list already opened the staff, this does nothing. If the staff failed to open
        // there, the same attempt fails again here, so one fault in PSICIL appears twice in the
        // result.
        report([&] {
            if (!tKartlar.active())
                tKartlar.Open();
        });
        return errors;
    }

    // A card read's record written into PSGIRIS and appended to the list.
    void record(const QString &name, const QDateTime &tarih, const QDateTime &saat,
                const QString &card)
    {
        // The four values are the name for ACIKLAMA, the day for TARIH, the time for SAAT and the
        // card for PDKSNO. No SICILID is passed, so a row written here has no staff name. An
        // exception from the write goes through to the caller, which catches it with errorOf where
        // a refusal is expected.
        RecordsList::write(
            DB, tGirisCikis,
            {name, WallTime::fromDateTime(tarih), WallTime::fromDateTime(saat), card});
    }

    const QString m_connectionString;
    // The order of these members matters. The staff set points to DB and the list points to both,
    // so they are built in this order and destroyed in reverse, the list first and the connection
    // last.
    TADOConnection DB{nullptr, QStringLiteral("DB")};
    StaffDataSet tKartlar{nullptr, QStringLiteral("tKartlar"), &DB};
    AttendanceDataSet tGirisCikis{nullptr, QStringLiteral("tGirisCikis"), &DB, &tKartlar};
};

// Makes one row per backend, named after it. Tests that stop the server or need its password check
// pass {Qpsql, Odbc}, since SQLite has no server to refuse or restart.
void addBackendRows(const QStringList &backends = {Sqlite, Qpsql, Odbc})
{
    QTest::addColumn<QString>("backend");
    for (const QString &backend : backends)
        QTest::newRow(qPrintable(backend)) << backend;
}

// Where the list holds the row inserted k-th (from 0): it reads newest first.
int inserted(const AttendanceDataSet &list, int k)
{
    // With three rows read, the first inserted (k = 0) is at 2 and the last (k = 2) at 0. This
    // holds for a list just read from the database; a row the station records afterwards is
    // appended at the end instead.
    return list.recordCount() - 1 - k;
}

} // namespace

// A macro and not a function, because QFETCH has to declare backend in the test itself and QSKIP
// has to return from it. It leaves two variables behind, backend and the named fixture, and must
// come before the first use of the database.
#define FIXTURE(name)                                                                              \
    QFETCH(QString, backend);                                                                      \
    Fixture name(backend);                                                                         \
    if (!name.skipReason().isEmpty())                                                              \
        QSKIP(qPrintable(name.skipReason()));

// Most tests follow one path: a Fixture creates the tables and rows, a Station opens them through
// startUp(), and the test compares the list, its signals and the error texts with what the Fixture
// reads back on its own connection. Each test has a new database, so their order does not matter
// to the data. Tests that stop or pause the shared PostgreSQL server have to bring it back before
// they end, whatever happens.
class TestAttendance : public QObject
{
    Q_OBJECT

    // The ODBC driver's copy of the driver list, with its logs off, as the station makes at start.
    QTemporaryDir m_odbcFolder;

private slots:
    // QTest runs this before the first test, so the driver list is in place before an ODBC
    // connection is opened. If it fails, the tests are not run.
    void initTestCase() { QVERIFY(OdbcDriverLogs::keepOff(m_odbcFolder.path())); }
    void readsEveryRowWithItsValues_data() { addBackendRows(); }
    void readsEveryRowWithItsValues()
    {
        FIXTURE(fixture);
        // Three rows with falling content: one with each column filled, one with only the day,
        // time, name and card, and one with nothing but its key. Together they show a value and a
        // NULL for each column but the key. exec() returns an empty text on success, hence the
        // comparison with QString().
        QCOMPARE(fixture.exec({CreatePsgiris, CreatePsicil,
                               "INSERT INTO PSICIL VALUES (7, '7001', 'Şükriye Gülçin', "
                               "'Çağlayanöz', 1)",
                               "INSERT INTO PSGIRIS (TARIH, SAAT, SICILID, MAKINENO, SEKLI, TIP, "
                               "ACIKLAMA, PDKSNO) VALUES ('2024-03-05 00:00:00', "
                               "'1899-12-30 08:15:03.250', 7, 2, 1, 'G', 'Çağrı Öztürk', "
                               "'4294967295')",
                               "INSERT INTO PSGIRIS (TARIH, SAAT, ACIKLAMA, PDKSNO) VALUES "
                               "('2024-03-06', '1899-12-30 17:45:00', 'İsmail Işık', '12')",
                               "INSERT INTO PSGIRIS (TIP) VALUES (NULL)"}),
                 QString());
        if (fixture.isPostgres()) {
            // Created with unquoted names, the server keeps them in lower case.
            QCOMPARE(fixture.pg()->columnNames(QStringLiteral("psgiris")).first(),
                     QStringLiteral("psgirisid"));
        }

        Station station(fixture.connectionString());
        // Attached before startUp(), since the signal comes during the read. However many rows
        // arrive, views are to be told of one reset.
        QSignalSpy resets(&station.tGirisCikis, &DataSet::rowsReset);
        QCOMPARE(station.startUp(), QStringList());
        QCOMPARE(resets.size(), 1);
        AttendanceDataSet &list = station.tGirisCikis;
        QCOMPARE(list.state(), DataSet::State::Browse);
        QVERIFY(station.tKartlar.active());
        QCOMPARE(list.recordCount(), 3);
        // Read newest first (by PSGIRISID); the first row read is the current row.
        const int first = 2, second = 1, third = 0;
        QCOMPARE(list.currentRow(), third);
        QCOMPARE(list.rowValue(third, AttendanceDataSet::PSGIRISID), QVariant(3));

        using A = AttendanceDataSet;
        QCOMPARE(list.rowValue(first, A::SICILID), QVariant(7));
        QCOMPARE(list.rowValue(first, A::TARIH).toDateTime(), at(2024, 3, 5));
        QCOMPARE(list.rowValue(first, A::SAAT).toDateTime(), at(1899, 12, 30, 8, 15, 3, 250));
        QCOMPARE(list.rowValue(first, A::PERSONEL).toString(),
                 QStringLiteral("Şükriye Gülçin Çağla"));
        QCOMPARE(list.rowValue(first, A::TIP).toString(), QStringLiteral("G"));
        QCOMPARE(list.rowValue(first, A::ACIKLAMA).toString(), QStringLiteral("Çağrı Öztürk"));
        QCOMPARE(list.rowValue(first, A::PSGIRISID), QVariant(1));
        // 4294967295 is 2^32 - 1, too large for a signed 32-bit integer, so it comes back whole
        // only if the card number is carried as text.
        QCOMPARE(list.rowValue(first, A::PDKSNO).toString(), QStringLiteral("4294967295"));
        QCOMPARE(list.rowValue(first, A::MAKINENO), QVariant(2));
        QCOMPARE(list.rowValue(first, A::SEKLI), QVariant(1));
        QCOMPARE(list.tarihMs(first), WallTime::fromDate(QDate(2024, 3, 5)));
        QCOMPARE(list.saatMs(second), WallTime::fromDateTime(at(1899, 12, 30, 17, 45)));
        QCOMPARE(list.sicilId(first), 7);
        QCOMPARE(list.personel(first), list.rowValue(first, A::PERSONEL).toString());
        QCOMPARE(list.aciklama(second), QStringLiteral("İsmail Işık"));
        QCOMPARE(list.pdksNo(second), QStringLiteral("12"));
        // The current row's values go through the field objects.
        list.setCurrentRow(first);
        QCOMPARE(list.fieldByName(QStringLiteral("ACIKLAMA"))->asString(),
                 QStringLiteral("Çağrı Öztürk"));
        QCOMPARE(list.fieldByName(QStringLiteral("SAAT"))->displayFormat, QStringLiteral("hh:nn"));

        // PERSONEL is null here because it is looked up through SICILID, which this row leaves
        // empty.
        for (int field : {A::SICILID, A::PERSONEL, A::TIP, A::MAKINENO, A::SEKLI}) {
            QVERIFY(list.isNull(second, field));
            QVERIFY(!list.rowValue(second, field).isValid());
        }
        // Goes through the field indexes of the third row: only PSGIRISID may have a value,
        // because the database filled it in.
        for (int field = 0; field < A::FieldCount; ++field)
            QCOMPARE(list.isNull(third, field), field != A::PSGIRISID);
        // The typed readers turn a NULL into an empty text or a zero. Code that must tell a
        // missing value from a real zero has to ask isNull() as well.
        QCOMPARE(list.textValue(third, A::ACIKLAMA), QString());
        QCOMPARE(list.integerValue(third, A::TARIH), 0);

        // Field objects in the declared order, with the declared kinds.
        QStringList names;
        for (const TField *field : list.fields())
            names << field->fieldName();
        QCOMPARE(names, QStringList({"SICILID", "TARIH", "SAAT", "PERSONEL", "TIP", "ACIKLAMA",
                                     "PSGIRISID", "PDKSNO", "MAKINENO", "SEKLI"}));
        QVERIFY(list.fieldByName(QStringLiteral("PSGIRISID"))->readOnly);
        QCOMPARE(list.fieldByName(QStringLiteral("PERSONEL"))->kind(), TField::Kind::Lookup);
        QCOMPARE(list.fieldByName(QStringLiteral("PERSONEL"))->size(), 20);
        // The staff list holds the joined name in full, 25 characters. Only the PERSONEL field of
        // the attendance list cuts it to its size of 20, so the two are expected to differ.
        QCOMPARE(station.tKartlar.rowValue(0, StaffDataSet::ADSOYAD).toString(),
                 QStringLiteral("Şükriye Gülçin Çağlayanöz"));
        QCOMPARE(station.tKartlar.rowValue(0, StaffDataSet::PDKSNO).toString(),
                 QStringLiteral("7001"));
    }

    void emptyTableOpensEmptyAndTakesItsFirstRow_data() { addBackendRows(); }
    void emptyTableOpensEmptyAndTakesItsFirstRow()
    {
        FIXTURE(fixture);
        QCOMPARE(fixture.exec({CreatePsgiris, CreatePsicil}), QString());
        Station station(fixture.connectionString());
        QCOMPARE(station.startUp(), QStringList());
        AttendanceDataSet &list = station.tGirisCikis;
        QCOMPARE(list.recordCount(), 0);
        // An empty list has no current row, which is shown as -1; the first insert has to move it
        // to 0.
        QCOMPARE(list.currentRow(), -1);
        QCOMPARE(station.tKartlar.recordCount(), 0);

        // Attached after the opening, so only signals caused by the write are counted.
        QSignalSpy inserted(&list, &DataSet::rowInserted);
        QSignalSpy current(&list, &DataSet::currentRowChanged);
        station.record(QStringLiteral("Çağrı Öztürk"), at(2024, 3, 5),
                       at(1899, 12, 30, 8, 15, 3, 250), QStringLiteral("4294967295"));
        QCOMPARE(list.state(), DataSet::State::Browse);
        QCOMPARE(list.recordCount(), 1);
        QCOMPARE(list.currentRow(), 0);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.at(0).at(0).toInt(), 0);
        // Only the last signal is checked: the list may announce the current row more than once,
        // but it must end on row 0.
        QCOMPARE(current.last().at(0).toInt(), 0);
        QCOMPARE(list.aciklama(0), QStringLiteral("Çağrı Öztürk"));
        QCOMPARE(list.rowValue(0, AttendanceDataSet::SAAT).toDateTime(),
                 at(1899, 12, 30, 8, 15, 3, 250));
        // A row this station writes has no SICILID, so no name.
        QVERIFY(list.isNull(0, AttendanceDataSet::SICILID));
        QVERIFY(list.isNull(0, AttendanceDataSet::PERSONEL));

        const auto records = fixture.records();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.at(0).at(0).toString(), QStringLiteral("Çağrı Öztürk"));
        QCOMPARE(wall(records.at(0).at(1)), WallTime::fromDate(QDate(2024, 3, 5)));
        QCOMPARE(wall(records.at(0).at(2)),
                 WallTime::fromDateTime(at(1899, 12, 30, 8, 15, 3, 250)));
        QCOMPARE(records.at(0).at(3).toString(), QStringLiteral("4294967295"));
        // The columns not assigned were left to the database.
        const auto rest = fixture.rows(
            QStringLiteral("SELECT PSGIRISID, SICILID, TIP, MAKINENO, SEKLI FROM PSGIRIS"));
        QCOMPARE(rest.at(0).at(0).toInt(), 1);
        // Starts at 1 because column 0 is the key the database gave. The other four must be NULL
        // in the table itself, not zeros or empty texts written by the station.
        for (int i = 1; i < 5; ++i)
            QVERIFY(!rest.at(0).at(i).isValid());
    }

    void unreachableServerGivesThreeErrors_data() { addBackendRows(); }
    void unreachableServerGivesThreeErrors()
    {
        // Does not use FIXTURE: the failure is made with a closed port or a blocked path, so the
        // PostgreSQL rows run without a test server as well.
        QFETCH(QString, backend);
        QTemporaryDir dir;
        // A word that would not turn up in an error by chance, so finding it means that the
        // connection string leaked into the text.
        const QString password = QStringLiteral("Gizli-Parola-1");
        QString connectionString;
        if (backend == Sqlite) {
            // A folder that cannot exist: its name is taken by a file.
            QFile blocker(dir.filePath(QStringLiteral("dosya")));
            // Opening the file for writing creates it. The path "dosya/personel.db" then asks for
            // a folder where a plain file stands, so SQLite can neither find nor create the
            // database.
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            connectionString = QStringLiteral("Provider=SQLite;Data Source=%1/personel.db;"
                                              "Password=%2")
                                   .arg(blocker.fileName(), password);
        } else if (backend == Qpsql) {
            connectionString = QStringLiteral("Provider=PostgreSQL;Data Source=127.0.0.1:%1;"
                                              "Initial Catalog=personel;User ID=postgres;"
                                              "Password=%2")
                                   .arg(closedPort())
                                   .arg(password);
        } else {
            // Written in the SQL Server manner, with the port after a comma instead of a colon, so
            // the translation of that form into ODBC settings is covered too.
            connectionString = QStringLiteral("Provider=SQLOLEDB.1;Driver=PostgreSQL Unicode;"
                                              "Data Source=127.0.0.1,%1;Initial Catalog=personel;"
                                              "User ID=postgres;Password=%2")
                                   .arg(closedPort())
                                   .arg(password);
        }
        Station station(connectionString);
        const QStringList errors = station.startUp();
        // One error for each step of startUp(): the connection, the list and the staff. A first
        // failure must not hide the others or stop them from being tried.
        QCOMPARE(errors.size(), 3);
        for (const QString &error : errors) {
            QVERIFY(!error.isEmpty());
            QVERIFY2(!error.contains(password), qPrintable(error));
        }
        QVERIFY(!station.DB.connected());
        QVERIFY(!station.tGirisCikis.active());
        QVERIFY(!station.tKartlar.active());
        // With the connection gone, the list must refuse a row because it is closed, and stay
        // closed, rather than fail later in some other way.
        QCOMPARE(errorOf([&] { station.tGirisCikis.appendStored({}); }),
                 QStringLiteral("tGirisCikis: Cannot perform this operation on a closed dataset"));
        QCOMPARE(station.tGirisCikis.state(), DataSet::State::Closed);
    }

    void missingAttendanceTableFailsAlone_data() { addBackendRows(); }
    void missingAttendanceTableFailsAlone()
    {
        FIXTURE(fixture);
        QCOMPARE(fixture.exec({CreatePsicil, "INSERT INTO PSICIL VALUES (1, '1', 'A', 'B', 1)"}),
                 QString());
        Station station(fixture.connectionString());
        const QStringList errors = station.startUp();
        // One error only: the staff table is intact, so it opens even though the list cannot.
        QCOMPARE(errors.size(), 1);
        // Compared without regard to case, since PostgreSQL reports the table as psgiris and
        // SQLite may name it as the query writes it.
        QVERIFY2(errors.at(0).contains(QLatin1String("psgiris"), Qt::CaseInsensitive),
                 qPrintable(errors.at(0)));
        QVERIFY(station.DB.connected());
        QVERIFY(!station.tGirisCikis.active());
        QVERIFY(station.tKartlar.active());
        QCOMPARE(station.tKartlar.recordCount(), 1);
    }

    void missingStaffColumnClosesBothLists_data() { addBackendRows(); }
    void missingStaffColumnClosesBothLists()
    {
        FIXTURE(fixture);
        QCOMPARE(fixture.exec({CreatePsgiris,
                               createTable(QStringLiteral("PSICIL"), PsicilColumns, {{"ADI", ""}}),
                               "INSERT INTO PSGIRIS (ACIKLAMA) VALUES ('x')"}),
                 QString());
        Station station(fixture.connectionString());
        const QStringList errors = station.startUp();
        // The missing column is in the staff table, which the list needs for its names. The list
        // fails with the staff's error, then the staff's own opening fails with the same text,
        // hence two equal entries.
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors.at(0).contains(QLatin1String("adi"), Qt::CaseInsensitive),
                 qPrintable(errors.at(0)));
        QCOMPARE(errors.at(1), errors.at(0));
        QVERIFY(station.DB.connected());
        QVERIFY(!station.tGirisCikis.active());
        QVERIFY(!station.tKartlar.active());
        // The table does hold one row, so a zero here shows that a failed opening leaves no rows
        // behind in the list.
        QCOMPARE(station.tGirisCikis.recordCount(), 0);
    }

    void fieldsBindByNameAndKind_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("psgiris");
        QTest::addColumn<QString>("psicil");
        QTest::addColumn<QStringList>("errors");
        // True also where the list fails, because the last step of startUp() opens the staff
        // whether or not the list got that far. Only a fault in PSICIL itself makes it false.
        QTest::addColumn<bool>("staffOpen");
        for (const QString &backend : {Sqlite, Qpsql, Odbc}) {
            // The Unicode ODBC driver reports every text column as Unicode text.
            const QString text =
                backend == Odbc ? QStringLiteral("WideString") : QStringLiteral("String");
            // Starts a row named like "sqlite: TARIH as text" and fills in the backend. It returns
            // a pointer to the row's data, so the caller goes on with << for the two CREATE
            // statements, the expected errors and staffOpen, in the order of the columns declared
            // above.
            auto row = [&](const char *name) {
                return &(
                    QTest::newRow(qPrintable(backend + QLatin1String(": ") + QLatin1String(name)))
                    << backend);
            };
            *row("TARIH missing, before PERSONEL")
                << createTable("PSGIRIS", PsgirisColumns, {{"TARIH", ""}}) << CreatePsicil
                << QStringList{"tGirisCikis: Field 'TARIH' not found"} << true;
            *row("PDKSNO missing, after PERSONEL")
                << createTable("PSGIRIS", PsgirisColumns, {{"PDKSNO", ""}}) << CreatePsicil
                << QStringList{"tGirisCikis: Field 'PDKSNO' not found"} << true;
            *row("TARIH as text")
                << createTable("PSGIRIS", PsgirisColumns, {{"TARIH", "VARCHAR(20)"}})
                << CreatePsicil
                << QStringList{"tGirisCikis: Type mismatch for field 'TARIH', expecting: "
                               "DateTime actual: " +
                               text}
                << true;
            *row("SICILID as text")
                << createTable("PSGIRIS", PsgirisColumns, {{"SICILID", "VARCHAR(10)"}})
                << CreatePsicil
                << QStringList{"tGirisCikis: Type mismatch for field 'SICILID', expecting: "
                               "Integer actual: " +
                               text}
                << true;
            // A 64-bit column would have its values cut to the field's 32 bits.
            *row("SICILID as 64-bit integer")
                << createTable("PSGIRIS", PsgirisColumns, {{"SICILID", "BIGINT"}}) << CreatePsicil
                << QStringList{"tGirisCikis: Type mismatch for field 'SICILID', expecting: "
                               "Integer actual: LargeInt"}
                << true;
            *row("ACIKLAMA as number")
                << createTable("PSGIRIS", PsgirisColumns, {{"ACIKLAMA", "INTEGER"}}) << CreatePsicil
                << QStringList{"tGirisCikis: Type mismatch for field 'ACIKLAMA', expecting: "
                               "WideString actual: Integer"}
                << true;
            // Expected twice, once from the list that needs the staff and once from the staff's
            // own opening.
            const QString staffError = "tKartlar: Type mismatch for field 'SICILID', expecting: "
                                       "Integer actual: " +
                                       text;
            *row("staff SICILID as text")
                << CreatePsgiris
                << createTable("PSICIL", PsicilColumns, {{"SICILID", "VARCHAR(10)"}})
                << QStringList{staffError, staffError} << false;
            *row("extra column ignored")
                << createTable("PSGIRIS", PsgirisColumns + QList<Column>{{"NOTLAR", "VARCHAR(9)"}})
                << CreatePsicil << QStringList{} << true;
        }
    }
    void fieldsBindByNameAndKind()
    {
        FIXTURE(fixture);
        QFETCH(QString, psgiris);
        QFETCH(QString, psicil);
        QFETCH(QStringList, errors);
        QFETCH(bool, staffOpen);
        QCOMPARE(fixture.exec({psgiris, psicil,
                               "INSERT INTO PSICIL (SICILID, ADI, SOYADI, CALISIYOR) VALUES "
                               "(1, 'A', 'B', 1)"}),
                 QString());
        Station station(fixture.connectionString());
        // The whole list of errors is compared, so an additional message or a different order
        // fails as much as a missing one.
        QCOMPARE(station.startUp(), errors);
        // The list may be open only where no error is expected; a list that reports a mismatch and
        // opens all the same would fail here.
        QCOMPARE(station.tGirisCikis.active(), errors.isEmpty());
        QCOMPARE(station.tKartlar.active(), staffOpen);
    }

    // A write the database refuses (a trigger) throws its message and leaves the list as it was;
    // once the database takes rows again, the next write lands.
    void rejectedWriteLeavesTheListAsItWas_data() { addBackendRows(); }
    void rejectedWriteLeavesTheListAsItWas()
    {
        FIXTURE(fixture);
        // GATE holds a single number the trigger looks at. Changing it from 1 to 0 lets rows in
        // while the tables, the trigger and the station's open connection stay as they are.
        QStringList setup{CreatePsgiris, CreatePsicil, "CREATE TABLE GATE (BLOCKED INTEGER)",
                          "INSERT INTO GATE VALUES (1)"};
        // PostgreSQL needs a function that raises the exception and a trigger that calls it;
        // SQLite holds the condition and the RAISE in the trigger itself. Both give the same
        // message, with a dotless ı that also tests the way back for non-ASCII text.
        if (fixture.isPostgres()) {
            setup << "CREATE FUNCTION psgiris_gate() RETURNS trigger LANGUAGE plpgsql AS $$ "
                     "BEGIN IF (SELECT blocked FROM gate) = 1 THEN "
                     "RAISE EXCEPTION 'kayıt reddedildi'; END IF; RETURN NEW; END $$"
                  << "CREATE TRIGGER psgiris_gate BEFORE INSERT ON psgiris FOR EACH ROW "
                     "EXECUTE FUNCTION psgiris_gate()";
        } else {
            setup << "CREATE TRIGGER PSGIRIS_GATE BEFORE INSERT ON PSGIRIS "
                     "WHEN (SELECT BLOCKED FROM GATE) = 1 "
                     "BEGIN SELECT RAISE(ABORT, 'kayıt reddedildi'); END";
        }
        QCOMPARE(fixture.exec(setup), QString());
        Station station(fixture.connectionString());
        QCOMPARE(station.startUp(), QStringList());
        AttendanceDataSet &list = station.tGirisCikis;
        QSignalSpy inserted(&list, &DataSet::rowInserted);

        const QString refused = errorOf([&] {
            station.record(QStringLiteral("Birinci"), at(2024, 3, 5), at(1899, 12, 30, 8, 0),
                           QStringLiteral("1001"));
        });
        QVERIFY2(refused.contains(QStringLiteral("kayıt reddedildi")), qPrintable(refused));
        // After the refusal, the state, the row count, the signal and the table are each checked.
        // A row appended before the database accepted it would show up in the count or in the
        // signal.
        QCOMPARE(list.state(), DataSet::State::Browse);
        QCOMPARE(list.recordCount(), 0);
        QCOMPARE(inserted.size(), 0);
        QCOMPARE(fixture.records().size(), 0);

        // Runs on the fixture's connection while the station's stays open, so the next write shows
        // that the station recovers without being reopened.
        QCOMPARE(fixture.exec({"UPDATE GATE SET BLOCKED = 0"}), QString());
        station.record(QStringLiteral("İkinci"), at(2024, 3, 6), at(1899, 12, 30, 9, 30),
                       QStringLiteral("1002"));
        QCOMPARE(list.recordCount(), 1);
        QCOMPARE(inserted.size(), 1);
        // The new row is at 0, so the refused one left no gap in the list.
        QCOMPARE(inserted.at(0).at(0).toInt(), 0);

        const auto records = fixture.records();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.at(0).at(0).toString(), QStringLiteral("İkinci"));
        QCOMPARE(wall(records.at(0).at(1)), WallTime::fromDate(QDate(2024, 3, 6)));
        QCOMPARE(wall(records.at(0).at(2)), WallTime::fromDateTime(at(1899, 12, 30, 9, 30)));
        QCOMPARE(records.at(0).at(3).toString(), QStringLiteral("1002"));
    }

    // The list is read, never edited: closed it takes no row, and no field takes a value.
    void closedListRefusesWork()
    {
        // The braces are needed: with round brackets, Station station(QString()) would declare a
        // function and not create an object. An empty connection string is enough here because
        // nothing is opened.
        Station station{QString()};
        AttendanceDataSet &list = station.tGirisCikis;
        QCOMPARE(errorOf([&] { list.appendStored({}); }),
                 QStringLiteral("tGirisCikis: Cannot perform this operation on a closed dataset"));
        // Setting a value is refused for want of an edit mode, a different text from the one for
        // appending, so the two checks cannot be passed by one general error.
        QCOMPARE(errorOf([&] { list.fieldByName("ACIKLAMA")->setAsString("x"); }),
                 QStringLiteral("tGirisCikis: Dataset not in edit or insert mode"));
        QCOMPARE(errorOf([&] { list.fieldByName("YOK"); }),
                 QStringLiteral("tGirisCikis: Field 'YOK' not found"));
        QCOMPARE(list.state(), DataSet::State::Closed);
        QCOMPARE(list.recordCount(), 0);
    }

    // An open list is not edited through its fields either.
    void openListTakesNoFieldValue()
    {
        Fixture fixture(Sqlite);
        QCOMPARE(fixture.exec({CreatePsgiris, CreatePsicil,
                               "INSERT INTO PSGIRIS (ACIKLAMA) VALUES ('Ali Veli')"}),
                 QString());
        Station station(fixture.connectionString());
        QCOMPARE(station.startUp(), QStringList());
        AttendanceDataSet &list = station.tGirisCikis;
        // Goes through each field, among them the read-only key and the looked-up PERSONEL. The
        // answer is the same for all of them, so the mode is what refuses the value, not the
        // field's kind.
        for (TField *field : list.fields()) {
            QCOMPARE(errorOf([&] { field->setValue(QStringLiteral("1")); }),
                     QStringLiteral("tGirisCikis: Dataset not in edit or insert mode"));
        }
        QCOMPARE(list.state(), DataSet::State::Browse);
        QCOMPARE(list.aciklama(0), QStringLiteral("Ali Veli"));
        // A row written is held as the field's width keeps it.
        station.record(QString(60, u'ş'), at(2024, 3, 5), at(1899, 12, 30, 8, 15),
                       QStringLiteral("7001"));
        // SQLite does not enforce the 50 of VARCHAR(50), so the cut from 60 to 50 letters is the
        // list's work. The ş takes two bytes in UTF-8, so counting those bytes would have left 25.
        // The row is at 1 because written rows go after the ones read.
        QCOMPARE(list.aciklama(1), QString(50, u'ş'));
        QCOMPARE(list.rowValue(1, AttendanceDataSet::SAAT).toDateTime(), at(1899, 12, 30, 8, 15));
    }

    void personelIsTheStaffNameInTheCodePage_data() { addBackendRows(); }
    void personelIsTheStaffNameInTheCodePage()
    {
        FIXTURE(fixture);
        // The staff cover a long name, a letter outside the code page, a number used twice and a
        // person with CALISIYOR 0. The six entries refer to 7, 8, 9, 10, 11 and again 7, so
        // inserted(list, 0) to inserted(list, 5) follow that order; 11 belongs to nobody.
        QCOMPARE(fixture.exec({CreatePsgiris, CreatePsicil,
                               "INSERT INTO PSICIL VALUES (7, '7001', 'Şükriye Gülçin', "
                               "'Çağlayanöz', 1)",
                               "INSERT INTO PSICIL VALUES (8, '8001', 'Ωmega', 'Test', 1)",
                               "INSERT INTO PSICIL VALUES (9, '9001', 'İlk', 'Kayıt', 1)",
                               "INSERT INTO PSICIL VALUES (9, '9002', 'İkinci', 'Kayıt', 1)",
                               "INSERT INTO PSICIL VALUES (10, '1001', 'Ayrılmış', 'Kişi', 0)",
                               "INSERT INTO PSGIRIS (SICILID) VALUES (7)",
                               "INSERT INTO PSGIRIS (SICILID) VALUES (8)",
                               "INSERT INTO PSGIRIS (SICILID) VALUES (9)",
                               "INSERT INTO PSGIRIS (SICILID) VALUES (10)",
                               "INSERT INTO PSGIRIS (SICILID) VALUES (11)",
                               "INSERT INTO PSGIRIS (SICILID) VALUES (7)"}),
                 QString());
        Station station(fixture.connectionString());
        QCOMPARE(station.startUp(), QStringList());
        const AttendanceDataSet &list = station.tGirisCikis;
        QCOMPARE(list.recordCount(), 6);
        // 25 characters, cut to 20 bytes of windows-1254: one byte each.
        QCOMPARE(list.personel(inserted(list, 0)), QStringLiteral("Şükriye Gülçin Çağla"));
        // No windows-1254 byte for omega: the code page's replacement.
        QCOMPARE(list.personel(inserted(list, 1)), QStringLiteral("?mega Test"));
        // The first staff row with the SICILID.
        QCOMPARE(list.personel(inserted(list, 2)), QStringLiteral("İlk Kayıt"));
        // Staff no longer at work, and unknown staff: no name.
        QVERIFY(list.isNull(inserted(list, 3), AttendanceDataSet::PERSONEL));
        QVERIFY(list.isNull(inserted(list, 4), AttendanceDataSet::PERSONEL));
        QCOMPARE(list.personel(inserted(list, 5)), list.personel(inserted(list, 0)));
        // Five staff rows were inserted and the one with CALISIYOR 0 is left out. The remaining
        // rows are 7, 8, 9 and 9, so the search for 9 must stop at index 2 and not return 3, and
        // 10 is not found at all.
        QCOMPARE(station.tKartlar.recordCount(), 4);
        QCOMPARE(station.tKartlar.findSicilId(9), 2);
        QCOMPARE(station.tKartlar.findSicilId(10), -1);
    }

    void passwordNeverReachesAnErrorText_data() { addBackendRows({Qpsql, Odbc}); }
    void passwordNeverReachesAnErrorText()
    {
        FIXTURE(fixture);
        // The server's refusal names the word used as password here; it must come out masked.
        const QString password = QStringLiteral("authentication");
        // The connection string is built by hand to reach the fixture's database with the wrong
        // password; everything else in it is what the normal string has.
        Station station(PgServer::connectionString(backend == Qpsql ? PgServer::Access::Qpsql
                                                                    : PgServer::Access::Odbc,
                                                   fixture.pg()->databaseName(), password));
        const QStringList errors = station.startUp();
        QCOMPARE(errors.size(), 3);
        for (const QString &error : errors) {
            // The two checks belong together. The missing password alone would also hold for an
            // error that never mentioned it; the asterisks show that it was there and was
            // replaced. Letter case is ignored so that a differently written copy counts as a leak
            // too.
            QVERIFY2(!error.contains(password, Qt::CaseInsensitive), qPrintable(error));
            QVERIFY2(error.contains(QLatin1String("***")), qPrintable(error));
        }
        QVERIFY(!station.DB.redactedConnectionString().contains(password));
    }

    void lostConnectionIsMendedOnTheNextPost_data() { addBackendRows({Qpsql, Odbc}); }
    void lostConnectionIsMendedOnTheNextPost()
    {
        FIXTURE(fixture);
        QCOMPARE(fixture.exec({CreatePsgiris, CreatePsicil}), QString());
        Station station(fixture.connectionString());
        QCOMPARE(station.startUp(), QStringList());
        AttendanceDataSet &list = station.tGirisCikis;
        // The first card is written before the restart, so the station really has a working
        // connection to lose.
        station.record(QStringLiteral("Birinci"), at(2024, 3, 5), at(1899, 12, 30, 8, 0),
                       QStringLiteral("1"));

        // The server restarts between two cards: the post reconnects and writes.
        bool down = false;
        // A failed check returns from the test at once. While down is true, this guard starts the
        // server again on the way out, so that later tests still find one.
        auto restart = qScopeGuard([&down] {
            if (down)
                PgServer::start();
        });
        // The assignment inside QVERIFY is meant: down records that the server was stopped, and
        // the check looks at the same value. It is cleared only after start() has succeeded.
        QVERIFY(down = PgServer::stop());
        QVERIFY(PgServer::start());
        down = false;
        // Attached after the restart, so it counts only what the write itself sets off.
        QSignalSpy reconnects(&station.DB, &TADOConnection::connectedChanged);
        station.record(QStringLiteral("İkinci"), at(2024, 3, 5), at(1899, 12, 30, 8, 1),
                       QStringLiteral("2"));
        QCOMPARE(list.recordCount(), 2);
        // Two signals, the old connection going away and the new one coming up; the second must
        // carry true.
        QCOMPARE(reconnects.size(), 2);
        QCOMPARE(reconnects.at(1).at(0).toBool(), true);

        // The server is away during a card: the write fails with the provider's message and the
        // list stays as it was.
        QVERIFY(down = PgServer::stop());
        const QString error = errorOf([&] {
            station.record(QStringLiteral("Üçüncü"), at(2024, 3, 5), at(1899, 12, 30, 8, 2),
                           QStringLiteral("3"));
        });
        // The reconnect's refusal, in the driver's words.
        QVERIFY2(error.contains(QLatin1String("127.0.0.1")), qPrintable(error));
        // The message is in the driver's words and names the server's address, so the password is
        // looked for in it as well.
        QVERIFY2(!error.contains(PgServer::password()), qPrintable(error));
        QCOMPARE(list.state(), DataSet::State::Browse);
        QCOMPARE(list.recordCount(), 2);

        // Back again: the next card is written.
        QVERIFY(PgServer::start());
        down = false;
        station.record(QStringLiteral("Dördüncü"), at(2024, 3, 5), at(1899, 12, 30, 8, 3),
                       QStringLiteral("4"));
        QCOMPARE(list.recordCount(), 3);
        QCOMPARE(list.aciklama(2), QStringLiteral("Dördüncü"));
        QStringList written;
        for (const QVariantList &record : fixture.records())
            written << record.at(0).toString() + u'/' + record.at(3).toString();
        // The third card is missing on purpose: a write that failed is reported to the caller and
        // not repeated by a later one. The others must be there exactly once, which also rules out
        // a double insert on reconnecting.
        QCOMPARE(written, QStringList({"Birinci/1", "İkinci/2", "Dördüncü/4"}));
        QCOMPARE(wall(fixture.records().at(2).at(2)),
                 WallTime::fromDateTime(at(1899, 12, 30, 8, 3)));
    }

    // SQLite keeps any storage class in any column. A number in a date-time column is read as
    // SQLite's date functions read it (a Julian day number); a value that cannot be read as its
    // field's kind is shown empty and reported once per column, with the first row's PSGIRISID,
    // instead of turning empty without a word. A 64-bit value in an integer field is no
    // integer of 32 bits.
    void sqliteValuesOfAnUnexpectedStorageClass()
    {
        Fixture fixture(Sqlite);
        // 2415018.5 is 1899-12-30 at midnight, and a third of a day is eight hours. A Julian day
        // begins at noon, so 2460375 is half a day after 2460374.5: 2024-03-05 12:00. As a Julian
        // day, 45356 lies thousands of years before our era and counts as unreadable. 5000000000
        // is beyond 2147483647, the largest 32-bit integer.
        QCOMPARE(fixture.exec({CreatePsgiris, CreatePsicil,
                               // Julian days: 2024-03-05 00:00 and 1899-12-30 08:00.
                               "INSERT INTO PSGIRIS (PSGIRISID, TARIH, SAAT, SICILID, MAKINENO, "
                               "SEKLI, PDKSNO) VALUES (11, 2460374.5, 2415018.5 + 1.0 / 3, 7, "
                               "'2', 3.0, 'bir')",
                               // An integer Julian day is noon.
                               "INSERT INTO PSGIRIS (PSGIRISID, TARIH, SAAT, PDKSNO) VALUES "
                               "(12, 2460375, '1899-12-30 17:45', 'iki')",
                               "INSERT INTO PSGIRIS (PSGIRISID, TARIH, SAAT, SICILID, MAKINENO, "
                               "SEKLI, PDKSNO) VALUES (13, 'yarın', 45356, 'abc', 5000000000, "
                               "1.5, 'üç')",
                               "INSERT INTO PSGIRIS (PSGIRISID, TARIH, SICILID, PDKSNO) VALUES "
                               "(14, x'00', x'01', 'dört')"}),
                 QString());
        Station station(fixture.connectionString());
        // Attached before startUp(), because the reports are sent while the list is being read.
        QSignalSpy reports(&station.tGirisCikis, &AttendanceDataSet::unreadableValues);
        QCOMPARE(station.startUp(), QStringList());
        const AttendanceDataSet &list = station.tGirisCikis;
        QCOMPARE(list.recordCount(), 4);
        using A = AttendanceDataSet;
        QCOMPARE(list.tarihMs(inserted(list, 0)), WallTime::fromDate(QDate(2024, 3, 5)));
        QCOMPARE(list.saatMs(inserted(list, 0)), WallTime::fromDateTime(at(1899, 12, 30, 8, 0)));
        QCOMPARE(list.sicilId(inserted(list, 0)), 7);
        // The text '2' and the number 3.0 went into INTEGER columns, where SQLite itself turns
        // them into the integers 2 and 3. They are readable values and must not be reported.
        QCOMPARE(list.rowValue(inserted(list, 0), A::MAKINENO), QVariant(2));
        QCOMPARE(list.rowValue(inserted(list, 0), A::SEKLI), QVariant(3));
        QCOMPARE(list.tarihMs(inserted(list, 1)), WallTime::fromDateTime(at(2024, 3, 5, 12, 0)));
        for (int field : {A::TARIH, A::SAAT, A::SICILID, A::MAKINENO, A::SEKLI})
            QVERIFY(list.isNull(inserted(list, 2), field));
        QVERIFY(list.isNull(inserted(list, 3), A::TARIH));
        QVERIFY(list.isNull(inserted(list, 3), A::SICILID));

        QStringList lines;
        for (const QList<QVariant> &report : reports)
            lines << report.at(0).toString();
        // The first such row read: the list is read newest first.
        const QString line =
            QStringLiteral("***** PSGIRIS.%1: %2 değer alanın türünde okunamadı, boş gösteriliyor "
                           "(ilk satır PSGIRISID %3) *****");
        // SICILID and TARIH are unreadable in rows 13 and 14, so each counts 2 and names 14, which
        // is read first. The other three are bad only in row 13; row 14 leaves them NULL, which is
        // no unreadable value. The lines come in the list's field order, not in the order the
        // columns have in the table.
        QCOMPARE(lines,
                 QStringList({line.arg("SICILID").arg(2).arg(14), line.arg("TARIH").arg(2).arg(14),
                              line.arg("SAAT").arg(1).arg(13), line.arg("MAKINENO").arg(1).arg(13),
                              line.arg("SEKLI").arg(1).arg(13)}));
    }

    // timestamptz columns keep the station's wall clock exactly, whatever the server's zone: a
    // row written, held in memory, read back after a restart, and the instant the server holds
    // (checked by the server itself). A row another program wrote in the server's zone reads
    // as that instant on the station's clock.
    void timestamptzKeepsTheStationsWallClock_data()
    {
        // The station's zone is set in this process, the server's on the test database. The rows
        // take the station ahead of the server, behind it, and on the far side of the date line's
        // day.
        QTest::addColumn<QString>("station");
        QTest::addColumn<QString>("server");
        QTest::newRow("station Istanbul, server UTC") << "Europe/Istanbul"
                                                      << "UTC";
        QTest::newRow("station UTC, server Istanbul") << "UTC"
                                                      << "Europe/Istanbul";
        QTest::newRow("station New York, server Tokyo") << "America/New_York"
                                                        << "Asia/Tokyo";
    }
    void timestamptzKeepsTheStationsWallClock()
    {
        QFETCH(QString, station);
        QFETCH(QString, server);
        // Made by hand because the rows carry zones and no backend, which FIXTURE would try to
        // fetch. The column type is PostgreSQL's own.
        Fixture fixture(Qpsql);
        if (!fixture.skipReason().isEmpty())
            QSKIP(qPrintable(fixture.skipReason()));
        // The zone belongs to the whole process, so the guard puts it back even when a check fails
        // halfway; tests that follow compare local times. tzset() makes the C library read the
        // changed variable.
        const QByteArray zoneBefore = qgetenv("TZ");
        auto restoreZone = qScopeGuard([&zoneBefore] {
            qputenv("TZ", zoneBefore);
            tzset();
        });
        qputenv("TZ", station.toUtf8());
        tzset();
        const QString database = fixture.pg()->databaseName();
        QCOMPARE(fixture.exec({createTable("PSGIRIS", PsgirisColumns,
                                           {{"TARIH", "TIMESTAMPTZ"}, {"SAAT", "TIMESTAMPTZ"}}),
                               CreatePsicil,
                               QStringLiteral("ALTER DATABASE \"%1\" SET timezone TO '%2'")
                                   .arg(database, server)}),
                 QString());
        // Another program's row, in the server's zone (a new session has the database's zone).
        QCOMPARE(fixture.exec({"INSERT INTO PSGIRIS (TARIH, SAAT, PDKSNO) VALUES "
                               "('2024-03-05 08:00', '1899-12-30 08:00', 'server')"}),
                 QString());

        // The first moment of the day, an ordinary time, and the last millisecond. In 1899
        // Istanbul's offset from UTC was not a whole number of minutes, so rounding an offset on
        // the way to the server or back would show up in these values.
        const QList<QPair<QString, QDateTime>> written = {
            {"1", at(1899, 12, 30, 0, 0)},
            {"2", at(1899, 12, 30, 8, 0)},
            {"3", at(1899, 12, 30, 23, 59, 59, 999)},
        };
        {
            Station first(fixture.connectionString());
            QCOMPARE(first.startUp(), QStringList());
            for (const auto &[card, saat] : written)
                first.record(QStringLiteral("Ad"), at(2024, 3, 5), saat, card);
            const AttendanceDataSet &list = first.tGirisCikis;
            // Starts at 1 because row 0 is the other program's entry, read at the opening. The
            // cards were appended after it, so row 1 belongs to written[0].
            for (int row = 1; row < list.recordCount(); ++row) {
                QCOMPARE(list.tarihMs(row), WallTime::fromDate(QDate(2024, 3, 5)));
                QCOMPARE(list.saatMs(row), WallTime::fromDateTime(written[row - 1].second));
            }
        }

        // Start again: the list read from the server.
        Station again(fixture.connectionString());
        QCOMPARE(again.startUp(), QStringList());
        const AttendanceDataSet &list = again.tGirisCikis;
        QCOMPARE(list.recordCount(), 4);
        // Lets the server convert the stored instant to the station's zone and send it as text, so
        // neither the driver nor the list takes part in the conversion. A card that does not have
        // exactly one row gives -1.
        auto serverWallClock = [&](const QString &column, const QString &card) {
            const QList<QVariantList> rows = fixture.pg()->rows(
                QStringLiteral(
                    "SELECT (%1 AT TIME ZONE '%2')::text FROM PSGIRIS WHERE PDKSNO = '%3'")
                    .arg(column, station, card));
            return rows.size() == 1 ? WallTime::parse(rows[0][0].toString()).value_or(-1) : -1;
        };
        // After reading again, the newest row is first, so inserted() is used to walk in the order
        // of writing: k = 0 is the server's row and k = 1 is written[0].
        for (int k = 0; k < list.recordCount(); ++k) {
            const int row = inserted(list, k);
            const QString card = list.pdksNo(row);
            QCOMPARE(list.tarihMs(row), serverWallClock(QStringLiteral("TARIH"), card));
            QCOMPARE(list.saatMs(row), serverWallClock(QStringLiteral("SAAT"), card));
            // The other program's row has no fixed expectation here; it has only been compared
            // with the server's own conversion above.
            if (k == 0) {
                QCOMPARE(card, QStringLiteral("server"));
                continue;
            }
            QCOMPARE(card, written[k - 1].first);
            QCOMPARE(list.tarihMs(row), WallTime::fromDate(QDate(2024, 3, 5)));
            QCOMPARE(list.saatMs(row), WallTime::fromDateTime(written[k - 1].second));
        }
        // The other program's 08:00 in the server's zone, on the station's clock.
        if (station != server)
            QVERIFY(list.tarihMs(0) != WallTime::fromDateTime(at(2024, 3, 5, 8, 0)));
    }

    // The file replaced under the open connection (moved away, a copy put in its place) leaves
    // that connection read-only while SELECT 1 still answers: the post takes a fresh connection
    // and writes into the file now at the path.
    void aFileReplacedUnderThePostIsWrittenOnAFreshConnection()
    {
        Fixture fixture(Sqlite);
        QCOMPARE(fixture.exec({CreatePsgiris, CreatePsicil}), QString());
        Station station(fixture.connectionString());
        QCOMPARE(station.startUp(), QStringList());
        station.record(QStringLiteral("Bir"), at(2024, 3, 5), at(1899, 12, 30, 8, 1),
                       QStringLiteral("1"));
        // The open connection follows the file to its new name, while the copy at the old path
        // already holds the tables and the first card.
        QVERIFY(QFile::rename(fixture.file(), fixture.file() + QStringLiteral(".old")));
        QVERIFY(QFile::copy(fixture.file() + QStringLiteral(".old"), fixture.file()));
        QSignalSpy reconnects(&station.DB, &TADOConnection::connectedChanged);
        station.record(QStringLiteral("İki"), at(2024, 3, 5), at(1899, 12, 30, 8, 2),
                       QStringLiteral("2"));
        // One signal for giving up the old connection and one for the new; without them the card
        // would have gone into the moved file or nowhere.
        QCOMPARE(reconnects.size(), 2);
        QCOMPARE(station.tGirisCikis.state(), DataSet::State::Browse);
        QStringList written;
        for (const QVariantList &record : fixture.records())
            written << record.at(3).toString();
        // The fixture opens the path afresh, so it reads the file now in place. Card 1 came with
        // the copy, and card 2 shows that the write landed there.
        QCOMPARE(written, QStringList({"1", "2"}));
    }

    // A server that hangs keeps the link open and answers nothing (the kernel still
    // acknowledges, so keepalives do not see it): every call ends with an error within the
    // stated bound instead of waiting for the server. Each call: the start-up read (a result of
    // several rows, on connections of its own), a write on the open connection (which then tries
    // one fresh connection, bounded by the connect time-out) and the delivery's single insert,
    // which names the stall.
    void aHungServerEndsEachCallWithinItsBound_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("boundSeconds");
        // The limits are taken from DriverSetup, so a change of the time-outs moves the expected
        // bounds with it.
        const int stall = DriverSetup::RequestStallSeconds;
        // The streamed read connects on its own: bounded by the connect time-out, then the stall.
        QTest::newRow("start-up read") << "read" << stall + DriverSetup::ConnectTimeoutSeconds;
        // The stall on the open connection is followed by one attempt to connect again, so both
        // times add up.
        QTest::newRow("post") << "post" << stall + DriverSetup::ConnectTimeoutSeconds;
        // Only the stall counts, because executeOnce does not try a second connection.
        QTest::newRow("delivery insert") << "insert" << stall;
    }
    void aHungServerEndsEachCallWithinItsBound()
    {
        QFETCH(QString, call);
        QFETCH(int, boundSeconds);
        Fixture fixture(Qpsql);
        if (!fixture.skipReason().isEmpty())
            QSKIP(qPrintable(fixture.skipReason()));
        QCOMPARE(fixture.exec({CreatePsgiris, CreatePsicil}), QString());
        QStringList rows;
        // Both places of %1 take the same number, so row 7 is 'Ad 7' with card '7'. The rows go in
        // as one statement, and their number, 500, is used below to see that a list is complete or
        // unchanged.
        for (int i = 0; i < 500; ++i)
            rows << QStringLiteral("('2024-03-05', '1899-12-30 08:00', 'Ad %1', '%1')").arg(i);
        QCOMPARE(fixture.exec({"INSERT INTO PSGIRIS (TARIH, SAAT, ACIKLAMA, PDKSNO) VALUES " +
                               rows.join(u',')}),
                 QString());
        Station station(fixture.connectionString());
        // For the read, only the connection is opened and the list stays closed, since its opening
        // is the call to be timed. The other two calls need a station that is fully up.
        if (call == QLatin1String("read"))
            station.DB.Open();
        else
            QCOMPARE(station.startUp(), QStringList());

        // Set up before the server is paused, so that no failed check can leave it hanging. Being
        // declared after the fixture and the station, it also runs before they are destroyed.
        auto resume = qScopeGuard([] { PgServer::resume(); });
        QVERIFY(PgServer::pause());
        // Started only once the server is paused; the preparation must not count against the
        // bound.
        QElapsedTimer waited;
        waited.start();
        QString error;
        if (call == QLatin1String("read")) {
            error = RecordsList::open(station.tGirisCikis, fixture.connectionString());
            QVERIFY(!station.tGirisCikis.active());
        } else if (call == QLatin1String("post")) {
            error = errorOf([&] {
                station.record(QStringLiteral("Beş"), at(2024, 3, 5), at(1899, 12, 30, 8, 5),
                               QStringLiteral("5"));
            });
            // The write failed, so the list still holds just the 500 rows it read.
            QCOMPARE(station.tGirisCikis.recordCount(), 500);
        } else {
            // executeOnce hands its failure back as a QSqlError and throws nothing, so the type
            // can be checked directly. It has to be a connection error, and the connection has to
            // be closed, so that the next call opens a new one and does not wait on the dead one.
            const QSqlError failure = station.DB.executeOnce(
                Queries::attendanceInsert({QStringLiteral("PDKSNO")}), {QStringLiteral("5")});
            QCOMPARE(failure.type(), QSqlError::ConnectionError);
            error = station.DB.message(failure);
            QVERIFY(!station.DB.connected());
        }
        // The division drops the fraction: 12900 ms count as 12 seconds.
        const qint64 seconds = waited.elapsed() / 1000;
        QVERIFY2(!error.isEmpty(), "the call succeeded with the server stopped");
        qInfo("%s: ended after %lld s (bound %d s): %s", qPrintable(call), seconds, boundSeconds,
              qPrintable(error));
        // Whole seconds: the watchdog looks every 100 ms, and the machine may be busy.
        QVERIFY2(seconds <= boundSeconds + 2, qPrintable(QString::number(seconds)));
        if (call == QLatin1String("insert"))
            QVERIFY2(error.contains(QStringLiteral("saniyedir yanıt vermiyor")), qPrintable(error));

        // Once the server answers again, the next call connects afresh and works.
        QVERIFY(PgServer::resume());
        if (call == QLatin1String("read")) {
            QCOMPARE(RecordsList::open(station.tGirisCikis, fixture.connectionString()), QString());
            QCOMPARE(station.tGirisCikis.recordCount(), 500);
        } else {
            // Card 9006 is outside the numbers 0 to 499 inserted at the start, so the query below
            // can only find this row. Exactly one must be there, which shows that the write was
            // not sent twice.
            station.record(QStringLiteral("Altı"), at(2024, 3, 5), at(1899, 12, 30, 8, 6),
                           QStringLiteral("9006"));
            QCOMPARE(
                fixture.rows(QStringLiteral("SELECT PDKSNO FROM PSGIRIS WHERE PDKSNO = '9006'"))
                    .size(),
                1);
        }
    }

    // No table is created beforehand: the path names a file that does not exist, and startUp() has
    // to make a database that the list can use. The time written is the last millisecond of a day,
    // so rounding would carry it into the next one.
    void newEmbeddedFileRoundTrip()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("yeni.db"));
        const QString connectionString = QStringLiteral("Provider=SQLite;Data Source=%1").arg(file);
        {
            // The block ends the first station, and with it its connection, before the second one
            // opens the file. What the second shows therefore comes from the disk.
            Station station(connectionString);
            QCOMPARE(station.startUp(), QStringList());
            QCOMPARE(station.tGirisCikis.recordCount(), 0);
            station.record(QStringLiteral("Çağrı"), at(2024, 12, 31),
                           at(1899, 12, 30, 23, 59, 59, 999), QStringLiteral("77"));
        }
        Station again(connectionString);
        QCOMPARE(again.startUp(), QStringList());
        QCOMPARE(again.tGirisCikis.recordCount(), 1);
        QCOMPARE(again.tGirisCikis.rowValue(0, AttendanceDataSet::PSGIRISID), QVariant(1));
        QCOMPARE(again.tGirisCikis.rowValue(0, AttendanceDataSet::SAAT).toDateTime(),
                 at(1899, 12, 30, 23, 59, 59, 999));
        // Stored as ISO text, readable by any SQLite tool.
        Fixture view(Sqlite);
        // A plain connection under its own name reads the stored form without the station's
        // conversions in between.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "raw");
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery raw(db);
        QVERIFY(raw.exec(QStringLiteral("SELECT TARIH, SAAT, typeof(TARIH) FROM PSGIRIS")));
        QVERIFY(raw.next());
        // Time and milliseconds are written out even at midnight. Texts of this fixed width sort
        // in the order of time, and typeof shows that they really are stored as text.
        QCOMPARE(raw.value(0).toString(), QStringLiteral("2024-12-31 00:00:00.000"));
        QCOMPARE(raw.value(1).toString(), QStringLiteral("1899-12-30 23:59:59.999"));
        QCOMPARE(raw.value(2).toString(), QStringLiteral("text"));
        // The query and the handle are emptied first, because removeDatabase expects that nothing
        // uses the connection any more.
        raw = QSqlQuery();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    }
};

// Runs the tests with a QCoreApplication and no window system. The moc file is included after it
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestAttendance)
#include "tst_attendance.moc"

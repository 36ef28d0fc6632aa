// SPDX-License-Identifier: GPL-3.0-or-later
// From a card at the reader to a row in PSGIRIS: the window, the simulator over TCP and a
// real database.
#include "AttendanceDataSet.h"
#include "CardNumber.h"
#include "Clock.h"
#include "ErrorReporter.h"
#include "Field.h"
#include "Journal.h"
#include "Main.h"
#include "MemData.h"
#include "PgServer.h"
#include "Queries.h"
#include "Simulator.h"
#include "SqliteFile.h"
#include "Startup.h"
#include "WindowFixture.h"
#include "WindowStation.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Plays a card read from end to end: a simulator process stands in for the device, the window's
// station takes the read, and the result is looked up in the database. A station test starts the
// device first, because the station's settings need its port, then picks a database, starts the
// station and sends reads. It then checks the log, the lines the simulator printed, the journal
// and the rows, which storedRows() fetches as StoredRow without going through the window's data
// set. Rows are written some time after the read is handled, so tests poll for the row count
// before they look at the content.
struct StoredRow
{
    QString aciklama;
    // The card number as unsigned decimal text: a read of -1 is stored as 4294967295.
    QString pdksno;
    // The day of the read with the time at midnight: a read at 2026-12-14 23:59:59.999 gives
    // 2026-12-14 00:00.
    QDateTime tarih;
    // The time of day on the fixed date 1899-12-30. The moment of the read is the date of tarih
    // joined with the time of saat.
    QDateTime saat;
};

} // namespace

// The database members choose where storedRows() looks: the PostgreSQL server if m_pg is set,
// otherwise the file m_sqliteFile. A test therefore calls sqlite() or postgresWithTables() before
// startStation(), and cleanup() clears both so that the choice does not carry over.
class CardReadingTest : public WindowFixture
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each data row too, so every row of a data-driven
    // test starts with a fresh journal.
    void init();
    void cleanup();

    void cardNumberText_data();
    void cardNumberText();
    void firstReadLoadsUsersThenRecords_data();
    void firstReadLoadsUsersThenRecords();
    void theRecordNamesTheHolderOfTheCardRead();
    void controlCharactersInADeviceNameReachNoStatement_data();
    void controlCharactersInADeviceNameReachNoStatement();
    void unknownCardOnlyLogs();
    void sameCardTwiceGivesTwoRows();
    void deviceWithoutUsersLoadsAtEveryRead();
    void userAddedAfterTheLoadIsFoundOnceTheListIsOlderThan10s();
    void aDeviceClockThatIsOffIsSetAtConnect_data();
    void aDeviceClockThatIsOffIsSetAtConnect();
    void theRecordCarriesTheDeviceTimeOfTheRead_data();
    void theRecordCarriesTheDeviceTimeOfTheRead();
    void cardsAreRecordedWhileTheRecordsComeIn();

private:
    // Waits for the records unless recordsComingIn: then the read is held after its first batch.
    void startStation(const QString &connectionString, bool recordsComingIn = false);
    QString sqlite(const QString &fileName);
    // A database of the private PostgreSQL server with the two tables.
    QString postgresWithTables();
    // Takes the text the simulator understands: a card number, or a number with the device time of
    // the read, as in "123 at 2026-12-15T00:00:00.000".
    void readCard(const QString &card);
    QList<StoredRow> storedRows() const;

    // A journal of its own for each test, kept across restarts within it.
    QString m_journalPath;
    // Null while a test runs on SQLite.
    std::unique_ptr<PgServer> m_pg;
    QString m_sqliteFile;
    QString m_connectionString;
};

void CardReadingTest::init()
{
    WindowFixture::init();
    // Static, so it counts on through the whole run: journal-1.db, journal-2.db and so on. A
    // journal shared between tests would bring along undecided reads and the last delivered
    // number, which tests compare with exact values.
    static int serial = 0;
    m_journalPath = m_dir.filePath(QStringLiteral("journal-%1.db").arg(++serial));
}

void CardReadingTest::cleanup()
{
    WindowFixture::cleanup();
    // Dropped only after the base cleanup, which still finds the server there. A null m_pg also
    // sends the next test's storedRows() back to SQLite.
    m_pg.reset();
    m_sqliteFile.clear();
    // Takes out a clock that a test put in, so that the next one does not run on its time.
    Clock::set({});
}

// Only sets the path and builds the connection string. A test that needs rows in the file
// beforehand must create the tables itself before the station starts.
QString CardReadingTest::sqlite(const QString &fileName)
{
    m_sqliteFile = m_dir.filePath(fileName);
    return QStringLiteral("Provider=SQLite;Data Source=") + m_sqliteFile;
}

// Needs a started device, whose port goes into the settings. A failed check here returns from this
// helper only; the calling test goes on with the failure recorded.
void CardReadingTest::startStation(const QString &connectionString, bool recordsComingIn)
{
    m_connectionString = connectionString;
    QVERIFY(startWindow({.port = QString::number(m_device->port()),
                         .connectionString = connectionString,
                         .journalPath = m_journalPath},
                        recordsComingIn ? Opening::HoldAfterFirstBatch : Opening::Wait));
    // Checked before connecting, so that trouble while opening the database is not mistaken for
    // trouble with the device.
    QVERIFY2(m_reports.isEmpty(), qPrintable(reportsText()));
    QVERIFY(WindowStation::pressConnect(*m_window));
}

// When this returns, the log and the user list already show the read, and tests check them at
// once. The database row may still be on its way.
void CardReadingTest::readCard(const QString &card)
{
    QVERIFY(WindowStation::readCard(*m_device, *m_window, card));
}

// Gives the rows in the order of their ids, oldest first. On SQLite a file that cannot be opened
// or a query that fails gives an empty list, which a polling caller takes as "not written yet".
QList<StoredRow> CardReadingTest::storedRows() const
{
    const QString sql =
        QStringLiteral("SELECT ACIKLAMA, PDKSNO, TARIH, SAAT FROM PSGIRIS ORDER BY PSGIRISID");
    QList<QVariantList> values;
    if (m_pg) {
        values = m_pg->rows(sql);
    } else {
        // A connection under its own name leaves the default one alone. It is opened anew at each
        // call, and it is declared inside this block so that it and the query are gone before the
        // connection is removed below; Qt warns about a connection still in use otherwise.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "check");
        db.setDatabaseName(m_sqliteFile);
        db.open();
        QSqlQuery query(db);
        query.exec(sql);
        while (query.next())
            values.append({query.value(0), query.value(1), query.value(2), query.value(3)});
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    // Brings both backends to QDateTime, so that the tests can compare one type whatever the
    // database returned.
    auto dateTime = [](const QVariant &value) {
        // SQLite keeps date-times as ISO text.
        return value.typeId() == QMetaType::QString
                   ? QDateTime::fromString(value.toString(), Qt::ISODateWithMs)
                   : value.toDateTime();
    };
    QList<StoredRow> rows;
    // The indexes follow the column order of the SELECT above; a change there must be made here
    // too.
    for (const QVariantList &row : values)
        rows.append({row[0].toString(), row[1].toString(), dateTime(row[2]), dateTime(row[3])});
    return rows;
}

// The window is up and records cards while years of records come in: the read is held after its
// first batch, a card is read, then the rest comes; the record stands once, at the top.
void CardReadingTest::cardsAreRecordedWhileTheRecordsComeIn()
{
    startDevice(QStringList{QStringLiteral("123;Ayşe Yılmaz")});
    const QString connectionString = sqlite(QStringLiteral("years.db"));
    // The station must find the old records when it opens, so the tables and rows are made before
    // it starts. An empty string from the helper means success.
    for (const QString &statement : Queries::sqliteSchema())
        QCOMPARE(execOnSqliteFile(m_sqliteFile, statement), QString());
    // The recursive query counts i from 1 to 20000 and writes one row for each, with i as its card
    // number. The shared name "Eski" tells old rows from the new one.
    QCOMPARE(
        execOnSqliteFile(m_sqliteFile,
                         QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                        "FROM n WHERE i < 20000) INSERT INTO PSGIRIS (TARIH, "
                                        "SAAT, ACIKLAMA, PDKSNO) SELECT '2025-01-01 "
                                        "00:00:00.000', '1899-12-30 08:00:00.000', 'Eski', "
                                        "CAST(i AS TEXT) FROM n")),
        QString());
    startStation(connectionString, true);
    // Some rows are in but the opening is not done: this is the state the hold is meant to keep,
    // and the checks below make sure of it before the card is read.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->tGirisCikis->recordCount() > 0, 30000);
    QVERIFY(!m_window->openingDone());
    QVERIFY(m_window->tGirisCikis->loading());
    QVERIFY(!m_window->lblKayitlar->isHidden());
    // Any number is accepted as the percentage, since it depends on how large the first batch is.
    QVERIFY2(QRegularExpression(QStringLiteral("^Kayıtlar yükleniyor: %\\d+$"))
                 .match(m_window->lblKayitlar->text())
                 .hasMatch(),
             qPrintable(m_window->lblKayitlar->text()));

    readCard(QStringLiteral("123"));
    // Row 0 is the new record although the older rows are still coming in.
    QCOMPARE(m_window->DBG->model()->index(0, AttendanceDataSet::ACIKLAMA).data().toString(),
             QStringLiteral("Ayşe Yılmaz"));
    // Lets the held read go on; without this the opening would not finish.
    m_window->tGirisCikis->holdOpenReports(false);
    QVERIFY(QTest::qWaitFor([&] { return m_window->openingDone(); }, 60'000));

    QVERIFY(m_window->lblKayitlar->isHidden());
    const QAbstractItemModel &view = *m_window->DBG->model();
    // 20000 old rows and the new one. 20002 would mean that the new record was also taken from the
    // database as a second row, 20000 that it was lost when the rest came.
    QCOMPARE(view.rowCount(), 20001);
    QCOMPARE(view.index(0, AttendanceDataSet::ACIKLAMA).data().toString(),
             QStringLiteral("Ayşe Yılmaz"));
    QCOMPARE(view.index(1, AttendanceDataSet::ACIKLAMA).data().toString(), QStringLiteral("Eski"));
    // The rows that came in later have not moved the selection away from the newest record.
    QCOMPARE(m_window->DBG->currentIndex().row(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(storedRows().size(), 20001, 10000);
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join(QLatin1Char('\n'))));
}

void CardReadingTest::cardNumberText_data()
{
    // The device's number is a signed 32-bit value and the text is the same bits read as unsigned:
    // -1 becomes 4294967296 - 1 = 4294967295, and the smallest, -2147483648, becomes 2147483648.
    // Zero and positive numbers stay as they are.
    QTest::addColumn<qint32>("cardNumber");
    QTest::addColumn<QString>("text");
    QTest::newRow("-1") << qint32(-1) << "4294967295";
    QTest::newRow("smallest") << std::numeric_limits<qint32>::min() << "2147483648";
    QTest::newRow("123") << qint32(123) << "123";
    QTest::newRow("0") << qint32(0) << "0";
}

void CardReadingTest::cardNumberText()
{
    QFETCH(qint32, cardNumber);
    QFETCH(QString, text);
    // The leading :: is needed, since the test slot of the same name hides the free function.
    QCOMPARE(::cardNumberText(cardNumber), text);
}

// Returns an empty string after a warning when the server or its tables cannot be had, and callers
// check for that. QVERIFY cannot be used here, because its bare return does not fit a function
// that returns a QString.
QString CardReadingTest::postgresWithTables()
{
    m_pg = std::make_unique<PgServer>();
    if (!m_pg->error().isEmpty()) {
        qWarning("%s", qPrintable(m_pg->error()));
        return {};
    }
    const QString error = m_pg->createStationTables();
    if (!error.isEmpty()) {
        qWarning("%s", qPrintable(error));
        return {};
    }
    return m_pg->connectionString(PgServer::Access::Qpsql);
}

void CardReadingTest::firstReadLoadsUsersThenRecords_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("SQLite") << "SQLite";
    QTest::newRow("PostgreSQL") << "PostgreSQL";
}

void CardReadingTest::firstReadLoadsUsersThenRecords()
{
    QFETCH(QString, backend);
    QString connectionString;
    if (backend == QLatin1String("SQLite")) {
        connectionString = sqlite(QStringLiteral("first.db"));
    } else {
        // Without a configured server only this data row is skipped; the SQLite row still runs.
        if (!PgServer::configured())
            QSKIP("no PostgreSQL server (KAPIKARTI_PG_HOST unset)");
        connectionString = postgresWithTables();
        QVERIFY(!connectionString.isEmpty());
    }
    // The second user's card is the unsigned text of the -1 sent below, so the lookup succeeds
    // only if both are brought to the same form.
    startDevice(
        QStringList{QStringLiteral("123;Ayşe Yılmaz"), QStringLiteral("4294967295;Çağrı Öztürk")});
    startStation(connectionString);
    // Leaves the lines printed while connecting out of the comparisons below.
    const int linesBefore = m_device->lines().size();
    // What the device had been asked when the log line came: each device call returns only
    // after the simulator printed its line.
    std::optional<QStringList> askedBeforeTheLogLine;
    // -1 means that the log line never came, which differs from the expected 0, an empty list.
    int cardListRowsAtTheLogLine = -1;
    // Runs inside the change of the log, so it catches the state at that very moment. The optional
    // also serves as the "already taken" mark: later log lines do not overwrite the first picture.
    connect(m_window->Memo1, &QPlainTextEdit::textChanged, this, [&] {
        if (askedBeforeTheLogLine ||
            !logLines().contains(QStringLiteral("Okunan Kart > 4294967295")))
            return;
        askedBeforeTheLogLine = m_device->lines().mid(linesBefore);
        cardListRowsAtTheLogLine = m_window->pKartlar->recordCount();
    });

    const QDateTime before = QDateTime::currentDateTime();
    readCard(QStringLiteral("-1"));
    const QDateTime after = QDateTime::currentDateTime();
    // The lambda holds references to locals of this test, so it must not outlive them.
    disconnect(m_window->Memo1, &QPlainTextEdit::textChanged, this, nullptr);

    QCOMPARE(logLines().last(), QStringLiteral("Okunan Kart > 4294967295"));
    // The log line first, then disable, read, enable.
    QVERIFY(askedBeforeTheLogLine);
    QVERIFY2(askedBeforeTheLogLine->filter(QStringLiteral("EnableDevice")).isEmpty() &&
                 !askedBeforeTheLogLine->contains(QStringLiteral("ReadAllUserID 0")),
             qPrintable(askedBeforeTheLogLine->join('|')));
    QCOMPARE(cardListRowsAtTheLogLine, 0);
    const QStringList exchange = m_device->lines().mid(linesBefore);
    const qsizetype disable = exchange.indexOf(QStringLiteral("EnableDevice 0 false"));
    const qsizetype read = exchange.indexOf(QStringLiteral("ReadAllUserID 0"));
    const qsizetype enable = exchange.indexOf(QStringLiteral("EnableDevice 0 true"));
    // indexOf gives -1 for a missing line. Requiring disable >= 0 and a strictly rising order thus
    // also fails when the read or the enable is missing.
    QVERIFY2(disable >= 0 && disable < read && read < enable, qPrintable(exchange.join('|')));
    // The whole list is loaded, not just the holder of the card that was read.
    QCOMPARE(m_window->pKartlar->recordCount(), 2);

    QTRY_COMPARE_WITH_TIMEOUT(storedRows().size(), 1, 10000);
    const QList<StoredRow> rows = storedRows();
    QCOMPARE(rows[0].aciklama, QStringLiteral("Çağrı Öztürk"));
    QCOMPARE(rows[0].pdksno, QStringLiteral("4294967295"));
    QCOMPARE(rows[0].tarih.time(), QTime(0, 0));
    QCOMPARE(rows[0].saat.date(), QDate(1899, 12, 30));
    // Date and time of day together, so that a read just after midnight compares right.
    const QDateTime readAt(rows[0].tarih.date(), rows[0].saat.time());
    // One second of slack on either side of the moments taken around the read.
    QVERIFY2(readAt >= before.addSecs(-1) && readAt <= after.addSecs(1),
             qPrintable(readAt.toString(Qt::ISODateWithMs)));
    QVERIFY(m_reports.isEmpty());
}

// Each card read is one whose row is not the list's current row when it comes, so a name taken
// from the current row before the lookup would be another holder's.
void CardReadingTest::theRecordNamesTheHolderOfTheCardRead()
{
    startDevice(QStringList{QStringLiteral("123;Ayşe Yılmaz"), QStringLiteral("456;Mehmet Öz"),
                            QStringLiteral("789;Can Ak")});
    startStation(sqlite(QStringLiteral("names.db")));
    // No card comes twice in a row, and each of the first two comes back later, once the list has
    // been loaded and its current row may be elsewhere.
    const QStringList cards{"456", "123", "789", "456", "123"};
    for (const QString &card : cards) {
        // Negative while there is no current row, as with a list not yet loaded; there is nothing
        // to compare then.
        const int current = m_window->pKartlar->currentRow();
        if (current >= 0)
            QVERIFY(m_window->pKartlar->rowValue(current, m_window->pKartlarKartNo->index())
                        .toString() != card);
        readCard(card);
    }
    QTRY_COMPARE_WITH_TIMEOUT(storedRows().size(), int(cards.size()), 10000);
    QStringList names;
    for (const StoredRow &row : storedRows())
        names.append(row.aciklama);
    QCOMPARE(names,
             QStringList({"Mehmet Öz", "Ayşe Yılmaz", "Can Ak", "Mehmet Öz", "Ayşe Yılmaz"}));
    QVERIFY(m_reports.isEmpty());
}

void CardReadingTest::unknownCardOnlyLogs()
{
    startDevice(QStringList{QStringLiteral("123;Ayşe Yılmaz")});
    startStation(sqlite(QStringLiteral("unknown.db")));
    // Set up before the read, so that no signal can slip by unseen.
    QSignalSpy kept(&m_window->station(), &Station::recordsKept);
    readCard(QStringLiteral("999"));
    // The list was read after the read came: nobody holds the card, said once.
    QCOMPARE(logLines().mid(logLines().size() - 2),
             QStringList({QStringLiteral("Okunan Kart > 999"),
                          QStringLiteral("Kart 999 cihazdaki hiçbir kullanıcıya tanımlı değil, "
                                         "kayıt yazılmadı: kartı cihazda bir kullanıcıya "
                                         "tanımlayın")}));
    // The journal, written at once: the read was taken (the device may forget it), no record.
    QCOMPARE(kept.count(), 0);
    // Opens the same journal file beside the running station, which shows that the state is on
    // disk and not just in memory.
    Journal journal(m_journalPath);
    QCOMPARE(journal.lastDelivered(m_window->station().device()->queueId()), quint64(1));
    QVERIFY(journal.unsent().isEmpty());
    QVERIFY(m_reports.isEmpty());
}

void CardReadingTest::sameCardTwiceGivesTwoRows()
{
    startDevice(QStringList{QStringLiteral("123;Ayşe Yılmaz")});
    startStation(sqlite(QStringLiteral("twice.db")));
    readCard(QStringLiteral("123"));
    readCard(QStringLiteral("123"));
    QTRY_COMPARE_WITH_TIMEOUT(storedRows().size(), 2, 10000);
    const QList<StoredRow> rows = storedRows();
    QCOMPARE(rows[1].aciklama, QStringLiteral("Ayşe Yılmaz"));
    // Equal times are allowed, as both reads may fall within the same millisecond.
    QVERIFY(rows[0].saat <= rows[1].saat);
    // The list was loaded once.
    QCOMPARE(m_device->lines().count(QStringLiteral("ReadAllUserID 0")), 1);
}

// An empty list does not count as loaded: the second read asks for the users again, however recent
// the first attempt was. The device must also be enabled again after each load that brought
// nobody.
void CardReadingTest::deviceWithoutUsersLoadsAtEveryRead()
{
    startDevice(QStringList{});
    startStation(sqlite(QStringLiteral("nousers.db")));
    readCard(QStringLiteral("123"));
    readCard(QStringLiteral("123"));
    QCOMPARE(m_device->lines().count(QStringLiteral("ReadAllUserID 0")), 2);
    QCOMPARE(m_device->lines().count(QStringLiteral("EnableDevice 0 true")), 2);
    QCOMPARE(m_window->pKartlar->recordCount(), 0);
    QVERIFY(storedRows().isEmpty());
}

void CardReadingTest::userAddedAfterTheLoadIsFoundOnceTheListIsOlderThan10s()
{
    QDateTime now = QDateTime::currentDateTime();
    // The lambda refers to now, so each assignment below moves the station's clock without any
    // waiting. The steps are: users loaded at 0 s, user added at 1 s, card read at 3 s, timer at 8
    // s and again at 11 s.
    Clock::set([&now] { return now; });
    startDevice(QStringList{QStringLiteral("123;Ayşe Yılmaz")});
    startStation(sqlite(QStringLiteral("added.db")));
    readCard(QStringLiteral("123"));
    QTRY_COMPARE_WITH_TIMEOUT(storedRows().size(), 1, 10000);

    // Enrolled 2 s before its read, 3 s after the last read of the users: the list is older
    // than the read, but too fresh to read again. The read is kept undecided in the journal
    // (logged once) and the device forgets it: nothing behind it waits.
    now = now.addSecs(1);
    m_device->send(QStringLiteral("add 777;Yeni Kişi"));
    // Waits until the simulator has the user; otherwise the read could overtake the enrolment.
    QVERIFY(!m_device->waitForLine(QStringLiteral("added user")).isEmpty());
    now = now.addSecs(2);
    readCard(QStringLiteral("777"));
    now = now.addSecs(5);
    // Calls the timer's handler directly, since the real timer does not follow the test's clock.
    // At 8 s the list is still under ten seconds old, so the count of user reads stays at 1.
    m_window->Timer1Timer(m_window->Timer1);
    QCOMPARE(m_device->lines().count(QStringLiteral("ReadAllUserID 0")), 1);
    m_device->send(QStringLiteral("queue"));
    // Number 1 was the read of card 123, number 2 that of 777: both are acknowledged although the
    // second has no record yet.
    QCOMPARE(m_device->waitForLine(QStringLiteral("queue ")),
             QStringLiteral("queue 0 waiting, acknowledged up to 2"));
    QCOMPARE(Journal(m_journalPath).undecided().size(), 1);

    // Ten seconds after the last read the users are read again and the read is recorded.
    now = now.addSecs(3);
    m_window->Timer1Timer(m_window->Timer1);
    QCOMPARE(m_device->lines().count(QStringLiteral("ReadAllUserID 0")), 2);
    QCOMPARE(m_device->lines().count(QStringLiteral("EnableDevice 0 true")), 2);
    // Only the new user was added; the first stays once.
    QCOMPARE(m_window->pKartlar->recordCount(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(storedRows().size(), 2, 10000);
    QCOMPARE(storedRows().back().aciklama, QStringLiteral("Yeni Kişi"));
    // Deciding the read later does not log it a second time.
    QCOMPARE(logLines().count(QStringLiteral("Okunan Kart > 777")), 1);
    QVERIFY(Journal(m_journalPath).undecided().isEmpty());

    // Known now: no further read of the users.
    now = now.addSecs(60);
    readCard(QStringLiteral("777"));
    QCOMPARE(m_device->lines().count(QStringLiteral("ReadAllUserID 0")), 2);
    QTRY_COMPARE_WITH_TIMEOUT(storedRows().size(), 3, 10000);
}

// shift is what the device clock is moved by, logged the correction with the opposite sign: -90
// gives +90. An empty logged marks the row where no correction is expected.
void CardReadingTest::aDeviceClockThatIsOffIsSetAtConnect_data()
{
    QTest::addColumn<QString>("shift");
    QTest::addColumn<QString>("logged");
    QTest::newRow("90 s behind") << "-90"
                                 << "Cihaz saati düzeltildi (+90 sn)";
    QTest::newRow("an hour ahead") << "+3600"
                                   << "Cihaz saati düzeltildi (-3600 sn)";
    QTest::newRow("a second ahead: left alone") << "+1" << QString();
}

void CardReadingTest::aDeviceClockThatIsOffIsSetAtConnect()
{
    QFETCH(QString, shift);
    QFETCH(QString, logged);
    startDevice(QStringList{QStringLiteral("123;Ayşe Yılmaz")});
    // Moved before the station starts, because the station compares the clocks when it connects.
    m_device->send(QStringLiteral("clock ") + shift);
    QVERIFY(!m_device->waitForLine(QStringLiteral("clock")).isEmpty());
    startStation(sqlite(QStringLiteral("clock-%1.db").arg(QTest::currentDataTag())));
    // Once the simulator has printed this line, the station has asked for the clock.
    QVERIFY(!m_device->waitForLine(QStringLiteral("ReadClock 0")).isEmpty());
    QCOMPARE(logLines().contains(logged), !logged.isEmpty());
    if (!logged.isEmpty())
        QVERIFY(!m_device->waitForLine(QStringLiteral("SetClock 0")).isEmpty());

    // The next read carries the station's time.
    const QDateTime before = QDateTime::currentDateTime();
    readCard(QStringLiteral("123"));
    QTRY_COMPARE_WITH_TIMEOUT(storedRows().size(), 1, 10000);
    const StoredRow row = storedRows().front();
    const QDateTime readAt(row.tarih.date(), row.saat.time());
    // The limit has to exceed one second, because the device that is a second ahead is left so and
    // its read carries that second. A shift of 90 s or an hour left uncorrected would still fail.
    QVERIFY2(qAbs(before.msecsTo(readAt)) < 2500, qPrintable(readAt.toString(Qt::ISODateWithMs)));
    // Lines come in order: by the read's own line every request of the connect was printed.
    QCOMPARE(m_device->lines().filter(QStringLiteral("SetClock 0")).size(),
             logged.isEmpty() ? 0 : 1);
}

void CardReadingTest::theRecordCarriesTheDeviceTimeOfTheRead_data()
{
    QTest::addColumn<QDateTime>("readAt");
    const QDate today = QDate::currentDate();
    // The last millisecond of a day: rounding up would move the record to the 15th.
    QTest::newRow("just before midnight") << QDateTime(QDate(2026, 12, 14), QTime(23, 59, 59, 999));
    QTest::newRow("midnight") << QDateTime(QDate(2026, 12, 15), QTime(0, 0));
    // Taken from today's date, so the read is a week old whenever the test runs. The 250 ms show
    // that fractions of a second are kept.
    QTest::newRow("a week ago, kept by the device")
        << QDateTime(today.addDays(-7), QTime(8, 30, 15, 250));
}

void CardReadingTest::theRecordCarriesTheDeviceTimeOfTheRead()
{
    QFETCH(QDateTime, readAt);
    startDevice(QStringList{QStringLiteral("123;Ayşe Yılmaz")});
    startStation(sqlite(QStringLiteral("readtime-%1.db").arg(QTest::currentDataTag())));
    readCard(QStringLiteral("123 at ") + readAt.toString(Qt::ISODateWithMs));
    QTRY_COMPARE_WITH_TIMEOUT(storedRows().size(), 1, 10000);
    const StoredRow row = storedRows().front();
    // For 2026-12-14 23:59:59.999, tarih must be 2026-12-14 00:00 and the next check wants saat as
    // 1899-12-30 23:59:59.999. A record stamped on arrival would fail both.
    QCOMPARE(row.tarih, QDateTime(readAt.date(), QTime(0, 0)));
    QCOMPARE(row.saat, QDateTime(QDate(1899, 12, 30), readAt.time()));
}

void CardReadingTest::controlCharactersInADeviceNameReachNoStatement_data()
{
    // Borrows the same backend rows, so a backend added there is tested here as well.
    firstReadLoadsUsersThenRecords_data();
}

// A user name with a NUL, a tab and an escape on the device: the record carries spaces in their
// place and is written like any other, with no box.
void CardReadingTest::controlCharactersInADeviceNameReachNoStatement()
{
    QFETCH(QString, backend);
    QString connectionString;
    if (backend == QLatin1String("SQLite")) {
        connectionString = sqlite(QStringLiteral("control.db"));
    } else {
        if (!PgServer::configured())
            QSKIP("no PostgreSQL server (KAPIKARTI_PG_HOST unset)");
        connectionString = postgresWithTables();
        QVERIFY(!connectionString.isEmpty());
    }
    QString name = QStringLiteral("Ali_Veli\tÇelik\x1b");
    // The underscore only holds the place of the NUL. The name is then Ali, NUL, Veli, tab, Çelik,
    // escape, and each of the three control characters becomes one space; the last one stays as a
    // trailing space, so the name is not trimmed.
    name[3] = QChar(0);
    startDevice(QStringList{QStringLiteral("123;") + name});
    startStation(connectionString);
    readCard(QStringLiteral("123"));
    QTRY_COMPARE_WITH_TIMEOUT(storedRows().size(), 1, 10000);
    QCOMPARE(storedRows()[0].aciklama, QStringLiteral("Ali Veli Çelik "));
    // The row can be visible in the database a moment before the data set stops counting it as
    // pending, hence the wait here as well.
    QTRY_COMPARE(m_window->tGirisCikis->pendingRowCount(), 0);
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join(u'|')));
}

QTEST_MAIN(CardReadingTest)
#include "tst_cardreading.moc"

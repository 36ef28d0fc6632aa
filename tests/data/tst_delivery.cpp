// SPDX-License-Identifier: GPL-3.0-or-later
// The delivery's check that a record whose insert had no known outcome is in PSGIRIS already:
// right with other stations inserting meanwhile, one range of the key's index at any table size,
// and never left running on the server when it is cut. On the PostgreSQL server of the test
// script (skipped only when none is configured, KAPIKARTI_PG_HOST) and on an SQLite file.
#include "DriverSetup.h"
#include "Journal.h"
#include "JournalDelivery.h"
#include "JournalFeed.h"
#include "PgServer.h"
#include "Queries.h"
#include "SqliteFile.h"
#include "TADOConnection.h"
#include "WallTime.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr auto Card = "42";

EntryRecord readAt(int second)
{
    return EntryRecord::fromRead(
        QStringLiteral("Ayşe Yılmaz"), QString::fromLatin1(Card),
        QDateTime(QDate(2026, 12, 14), QTime(8, 0, second % 60, 250)).toMSecsSinceEpoch() +
            qint64(second / 60) * 60'000);
}

// The rows of a test site: a PostgreSQL database of the test server or an SQLite file.
class Site
{
public:
    explicit Site(bool postgres, const QString &folder)
    {
        if (postgres) {
            m_pg = std::make_unique<PgServer>();
            m_connection = m_pg->connectionString(PgServer::Access::Qpsql);
        } else {
            m_connection = QStringLiteral("Provider=SQLite;Data Source=%1/personel.db").arg(folder);
        }
    }
    QString setUp()
    {
        if (m_pg)
            return m_pg->error().isEmpty() ? m_pg->createStationTables() : m_pg->error();
        try {
            TADOConnection creates(nullptr, QStringLiteral("setup"));
            creates.setConnectionString(m_connection);
            creates.Open(); // a new file gets its tables
        } catch (const std::exception &error) {
            return QString::fromUtf8(error.what());
        }
        return {};
    }
    const QString &connection() const { return m_connection; }
    PgServer *pg() const { return m_pg.get(); }

private:
    std::unique_ptr<PgServer> m_pg;
    QString m_connection;
};

// A connection of the site as another station has it.
class Station
{
public:
    explicit Station(const QString &connection) : m_db(nullptr, QStringLiteral("other"))
    {
        m_db.setConnectionString(connection);
        m_db.Open();
    }
    void insert(const EntryRecord &record)
    {
        m_db.execute(Queries::attendanceInsert({QStringLiteral("ACIKLAMA"), QStringLiteral("TARIH"),
                                                QStringLiteral("SAAT"), QStringLiteral("PDKSNO")}),
                     {record.aciklama, m_db.dateTimeParameter(record.tarihMs),
                      m_db.dateTimeParameter(record.saatMs), record.pdksNo});
    }
    qint64 highestId()
    {
        QSqlQuery query = m_db.select(Queries::attendanceHighestId());
        return query.next() && !query.value(0).isNull() ? query.value(0).toLongLong()
                                                        : Journal::EmptyTable;
    }
    // Rows of the record's card and name (each test's record has a name of its own).
    int rowsOf(const EntryRecord &record)
    {
        QSqlQuery query = m_db.selectWith(
            QStringLiteral("SELECT COUNT(*) FROM PSGIRIS WHERE PDKSNO = ? AND ACIKLAMA = ?"),
            {record.pdksNo, record.aciklama});
        return query.next() ? query.value(0).toInt() : -1;
    }

private:
    TADOConnection m_db;
};

// A session of the test server held open: a transaction, a lock.
class HeldSession
{
public:
    explicit HeldSession(const PgServer &pg) : m_name(QStringLiteral("held"))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        db.setHostName(PgServer::host());
        db.setPort(PgServer::port());
        db.setUserName(PgServer::user());
        db.setPassword(PgServer::password());
        db.setDatabaseName(pg.databaseName());
        db.open();
    }
    ~HeldSession()
    {
        QSqlDatabase::database(m_name).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool run(const QString &sql)
    {
        QSqlQuery query(QSqlDatabase::database(m_name));
        const bool done = query.exec(sql);
        if (!done)
            qWarning() << query.lastError().text();
        return done;
    }

private:
    QString m_name;
};

// Server processes of the database working on a statement (other than the asking one): the
// delivery's, while a test's other sessions are idle.
QList<QVariantList> working(const PgServer &pg)
{
    return pg.rows(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE state = 'active' "
                                  "AND datname = current_database() AND pid <> pg_backend_pid()"));
}

QString plan(const PgServer &pg, const QString &statement)
{
    QStringList lines;
    for (const QVariantList &row : pg.rows(QStringLiteral("EXPLAIN ") + statement))
        lines << row.value(0).toString();
    return lines.join(u'\n');
}

// PSGIRIS with about as many rows as given, 200 a card as years of a site's reads, PDKSNO not
// indexed.
QString fill(const PgServer &pg, int rows)
{
    return pg.exec({QStringLiteral("INSERT INTO PSGIRIS (TARIH, SAAT, PDKSNO, ACIKLAMA) "
                                   "SELECT DATE '2016-01-01' + i / 500, "
                                   "TIMESTAMP '1899-12-30' + (i % 86400) * INTERVAL '1 second', "
                                   "(i % %1)::text, 'Eski' FROM generate_series(1, %2) i")
                        .arg(std::max(1, rows / 200))
                        .arg(rows),
                    QStringLiteral("ANALYZE PSGIRIS")});
}

// Starts the feed and keeps one record for it: when this returns without a failure the record is
// delivered and the journal has its first floor.
void deliverFirstRecord(JournalFeed &feed, Journal &journal, const QSignalSpy &delivered)
{
    feed.start(false);
    journal.keepEvent(1, 1, readAt(1));
    feed.wake();
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 1, 30'000);
}

} // namespace

class DeliveryTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void theCheckFindsOnlyWhatLanded_data();
    void theCheckFindsOnlyWhatLanded();
    void anOlderJournalIsCheckedInFull_data();
    void anOlderJournalIsCheckedInFull();
    void aPunchLogRecordIsLookedForInEveryRange();
    void theCheckReadsTheKeyAtAnySize();
    void aCutCheckEndsOnTheServer();
    void theFloorFollowsTheKey();
    void afterAFailureOnlyWhatWasSentIsChecked();

private:
    QString m_journalPath;
    std::unique_ptr<QTemporaryDir> m_folder;
};

void DeliveryTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    m_journalPath = m_folder->filePath(QStringLiteral("journal.db"));
}

void DeliveryTest::theCheckFindsOnlyWhatLanded_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<bool>("landed");
    // PostgreSQL: another station's transaction holds an id below ours, uncommitted when the
    // highest id is read, and commits after our insert.
    QTest::addColumn<bool>("lowerIdCommitsLater");
    // A power loss took the record's mark back: only the floor kept before it was sent is left.
    QTest::addColumn<bool>("markLost");
    QTest::newRow("PostgreSQL, landed") << true << true << false << false;
    QTest::newRow("PostgreSQL, not landed") << true << false << false << false;
    QTest::newRow("PostgreSQL, landed, a lower id commits later") << true << true << true << false;
    QTest::newRow("PostgreSQL, not landed, a lower id commits later")
        << true << false << true << false;
    QTest::newRow("PostgreSQL, landed, mark lost") << true << true << false << true;
    QTest::newRow("PostgreSQL, not landed, mark lost") << true << false << false << true;
    QTest::newRow("SQLite, landed") << false << true << false << false;
    QTest::newRow("SQLite, not landed") << false << false << false << false;
    QTest::newRow("SQLite, landed, mark lost") << false << true << false << true;
}

void DeliveryTest::theCheckFindsOnlyWhatLanded()
{
    QFETCH(bool, postgres);
    QFETCH(bool, landed);
    QFETCH(bool, lowerIdCommitsLater);
    QFETCH(bool, markLost);
    if (postgres && !PgServer::configured())
        QSKIP("no PostgreSQL test server (KAPIKARTI_PG_HOST unset)");
    Site site(postgres, m_folder->path());
    const QString setUp = site.setUp();
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
    Station others(site.connection());
    for (int second = 0; second < 20; ++second)
        others.insert(readAt(second));

    std::unique_ptr<HeldSession> slow;
    if (lowerIdCommitsLater) {
        slow = std::make_unique<HeldSession>(*site.pg());
        QVERIFY(slow->run(QStringLiteral("BEGIN")));
        QVERIFY(slow->run(QStringLiteral("INSERT INTO PSGIRIS (PDKSNO, ACIKLAMA) "
                                         "VALUES ('7', 'Yavaş')")));
    }
    // The delivery's steps of an attempt: the mark, then the insert, whose answer is lost.
    EntryRecord attempted = readAt(30);
    attempted.aciklama = QStringLiteral("Deneme");
    Journal journal(m_journalPath);
    const qint64 id = journal.keepEvent(1, 1, attempted);
    if (markLost)
        journal.keepDeliveryFloor(others.highestId());
    else
        journal.markAttempted(id, others.highestId());
    others.insert(readAt(21)); // another station, between the mark and the insert
    if (landed)
        others.insert(attempted);
    // Other stations go on: the same card at other instants, other cards at the same instant.
    for (int second = 31; second < 40; ++second)
        others.insert(readAt(second));
    EntryRecord otherCard = attempted;
    otherCard.pdksNo = QStringLiteral("43");
    others.insert(otherCard);
    if (slow)
        QVERIFY(slow->run(QStringLiteral("COMMIT")));

    JournalFeed feed(m_journalPath, site.connection());
    QSignalSpy delivered(feed.delivery(), &JournalDelivery::delivered);
    QSignalSpy failed(feed.delivery(), &JournalDelivery::failed);
    feed.start(false);
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 1, 30'000);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
    QCOMPARE(delivered[0][1].toBool(), landed);
    QCOMPARE(others.rowsOf(attempted), 1);
    QCOMPARE(journal.pendingCount(), 0);
}

void DeliveryTest::anOlderJournalIsCheckedInFull_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("PostgreSQL") << true;
    QTest::newRow("SQLite") << false;
}

// A journal kept before the marks: its attempted records carry none, and it has no floor. Each
// record whose row is in PSGIRIS, however far below the newest rows, is found, attempted or not
// (a power loss took its mark back); the first one not there is sent.
void DeliveryTest::anOlderJournalIsCheckedInFull()
{
    QFETCH(bool, postgres);
    if (postgres && !PgServer::configured())
        QSKIP("no PostgreSQL test server (KAPIKARTI_PG_HOST unset)");
    Site site(postgres, m_folder->path());
    const QString setUp = site.setUp();
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
    const QStringList olderSchema{
        QStringLiteral("CREATE TABLE records (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "queue_id TEXT NOT NULL, event_id INTEGER NOT NULL, kept_at TEXT NOT NULL, "
                       "aciklama TEXT NOT NULL, tarih TEXT NOT NULL, saat TEXT NOT NULL, "
                       "pdksno TEXT NOT NULL, attempted INTEGER NOT NULL DEFAULT 0, "
                       "refused_at TEXT, refusal TEXT)"),
        QStringLiteral("CREATE TABLE delivered (queue_id TEXT PRIMARY KEY, "
                       "last_event_id INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE recorded_reads (pdksno TEXT NOT NULL, tarih TEXT NOT NULL, "
                       "saat TEXT NOT NULL, PRIMARY KEY (pdksno, tarih, saat)) WITHOUT ROWID"),
        QStringLiteral("CREATE TABLE transfers (log_id TEXT PRIMARY KEY, "
                       "position INTEGER NOT NULL)"),
        QStringLiteral("PRAGMA user_version=2"),
    };
    for (const QString &statement : olderSchema) {
        const QString failure = execOnSqliteFile(m_journalPath, statement);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    Station others(site.connection());
    QList<EntryRecord> kept;
    for (int second : {1, 2, 3}) {
        EntryRecord record = readAt(second);
        record.aciklama = QStringLiteral("Deneme %1").arg(second);
        kept << record;
        const QString failure = execOnSqliteFile(
            m_journalPath,
            QStringLiteral("INSERT INTO records (queue_id, event_id, kept_at, aciklama, tarih, "
                           "saat, pdksno, attempted) VALUES ('1', %1, '', '%2', '%3', '%4', "
                           "'%5', %6)")
                .arg(second)
                .arg(record.aciklama, WallTime::toIsoText(record.tarihMs),
                     WallTime::toIsoText(record.saatMs), record.pdksNo)
                .arg(second == 1 ? 1 : 0));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    // The first (attempted) and the second (its mark lost) landed; many rows came after them.
    others.insert(kept[0]);
    others.insert(kept[1]);
    for (int second = 10; second < 40; ++second)
        others.insert(readAt(second));

    JournalFeed feed(m_journalPath, site.connection());
    QSignalSpy delivered(feed.delivery(), &JournalDelivery::delivered);
    QSignalSpy failed(feed.delivery(), &JournalDelivery::failed);
    feed.start(false);
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 3, 30'000);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
    QList<bool> alreadyStored;
    for (const QList<QVariant> &signal : delivered)
        alreadyStored << signal[1].toBool();
    QCOMPARE(alreadyStored, QList<bool>({true, true, false}));
    for (const EntryRecord &record : kept)
        QCOMPARE(others.rowsOf(record), 1);
}

// A record of the device's punch log may be in PSGIRIS from any time: it is looked for range by
// range of the key, down to the oldest row.
void DeliveryTest::aPunchLogRecordIsLookedForInEveryRange()
{
    if (!PgServer::configured())
        QSKIP("no PostgreSQL test server (KAPIKARTI_PG_HOST unset)");
    PgServer pg;
    QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
    QString failure = pg.createStationTables();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    Station others(pg.connectionString(PgServer::Access::Qpsql));
    QList<EntryRecord> punches;
    for (int second : {1, 2, 3}) {
        EntryRecord punch = readAt(second);
        punch.aciklama = QStringLiteral("Aktarılan %1").arg(second);
        punches << punch;
    }
    // The first among the oldest rows, the second in the middle, the third never stored; more
    // than two ranges of ids in all.
    others.insert(punches[0]);
    QVERIFY2((failure = fill(pg, 300'000)).isEmpty(), qPrintable(failure));
    others.insert(punches[1]);
    QVERIFY2((failure = fill(pg, 300'000)).isEmpty(), qPrintable(failure));
    {
        Journal journal(m_journalPath);
        QCOMPARE(journal.keepTransferred(1, 3, punches).entries.size(), 3);
    }

    JournalFeed feed(m_journalPath, pg.connectionString(PgServer::Access::Qpsql));
    QSignalSpy delivered(feed.delivery(), &JournalDelivery::delivered);
    QSignalSpy failed(feed.delivery(), &JournalDelivery::failed);
    feed.start(false);
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 3, 60'000);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
    QList<bool> alreadyStored;
    for (const QList<QVariant> &signal : delivered)
        alreadyStored << signal[1].toBool();
    QCOMPARE(alreadyStored, QList<bool>({true, true, false}));
    for (const EntryRecord &punch : punches)
        QCOMPARE(others.rowsOf(punch), 1);
}

// At 1,000,000 rows the check takes no longer than at 1,000 (same run): it reads the key's index
// above the mark, not the card's rows of the whole table.
void DeliveryTest::theCheckReadsTheKeyAtAnySize()
{
    if (!PgServer::configured())
        QSKIP("no PostgreSQL test server (KAPIKARTI_PG_HOST unset)");
    constexpr int Records = 20;
    auto checksTake = [&](int rows, qint64 &elapsedMs) {
        PgServer pg;
        QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
        QString failure = pg.createStationTables();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        failure = fill(pg, rows);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString connection = pg.connectionString(PgServer::Access::Qpsql);
        Station others(connection);
        const QString journalPath = m_folder->filePath(QStringLiteral("journal-%1.db").arg(rows));
        Journal journal(journalPath);
        const qint64 mark = others.highestId();
        for (int second = 0; second < Records; ++second) {
            const EntryRecord landed = readAt(second);
            journal.markAttempted(journal.keepEvent(1, quint64(second) + 1, landed), mark);
            others.insert(landed);
        }

        const QString check =
            Queries::attendanceTimesOfCard(mark).replace(u'?', QStringLiteral("'%1'").arg(Card));
        const QString checkPlan = plan(pg, check);
        qInfo("%d rows: %s", rows, qPrintable(checkPlan));
        QVERIFY2(checkPlan.contains(QLatin1String("Index Scan using psgiris_pkey")),
                 qPrintable(checkPlan));
        QVERIFY2(!checkPlan.contains(QLatin1String("Seq Scan")), qPrintable(checkPlan));
        const QString highestPlan = plan(pg, Queries::attendanceHighestId());
        QVERIFY2(highestPlan.contains(QLatin1String("Index Only Scan Backward using psgiris_pkey")),
                 qPrintable(highestPlan));

        JournalFeed feed(journalPath, connection);
        QSignalSpy delivered(feed.delivery(), &JournalDelivery::delivered);
        QElapsedTimer clock;
        clock.start();
        feed.start(false);
        QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), Records, 120'000);
        elapsedMs = clock.elapsed();
        for (const QList<QVariant> &signal : delivered)
            QVERIFY(signal[1].toBool()); // found, not sent again
    };
    qint64 smallMs = 0;
    qint64 largeMs = 0;
    checksTake(1'000, smallMs);
    if (QTest::currentTestFailed())
        return;
    checksTake(1'000'000, largeMs);
    if (QTest::currentTestFailed())
        return;
    qInfo("%d checks: %lld ms at 1,000 rows, %lld ms at 1,000,000 rows", Records, smallMs, largeMs);
    QVERIFY2(largeMs <= 10 * smallMs + 500,
             qPrintable(QStringLiteral("%1 ms against %2 ms").arg(largeMs).arg(smallMs)));
}

// A check the server cannot answer (the table locked by another session) ends on the server
// within the stall bound: no server process goes on with it after the station gave it up.
void DeliveryTest::aCutCheckEndsOnTheServer()
{
    if (!PgServer::configured())
        QSKIP("no PostgreSQL test server (KAPIKARTI_PG_HOST unset)");
    PgServer pg;
    QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
    const QString failure = pg.createStationTables();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString connection = pg.connectionString(PgServer::Access::Qpsql);
    Station others(connection);
    EntryRecord attempted = readAt(1);
    attempted.aciklama = QStringLiteral("Deneme");
    {
        Journal journal(m_journalPath);
        journal.markAttempted(journal.keepEvent(1, 1, attempted), others.highestId());
    }
    HeldSession locker(pg);
    QVERIFY(locker.run(QStringLiteral("BEGIN")));
    QVERIFY(locker.run(QStringLiteral("LOCK TABLE PSGIRIS IN ACCESS EXCLUSIVE MODE")));

    auto feed = std::make_unique<JournalFeed>(m_journalPath, connection);
    QSignalSpy delivered(feed->delivery(), &JournalDelivery::delivered);
    feed->start(false);
    // The check waits for the lock.
    QTRY_COMPARE_WITH_TIMEOUT(working(pg).size(), 1, 10'000);
    const int pid = working(pg)[0][0].toInt();
    QElapsedTimer clock;
    clock.start();
    auto stillWorking = [&] { return working(pg).contains(QVariantList{pid}); };
    const int boundMs = DriverSetup::RequestStallSeconds * 1000;
    QTRY_VERIFY_WITH_TIMEOUT(!stillWorking(), 3 * boundMs);
    qInfo("the server ended the check after %lld ms (stall bound %d ms)", clock.elapsed(), boundMs);
    QVERIFY2(clock.elapsed() <= boundMs + 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(delivered.isEmpty());

    QVERIFY(locker.run(QStringLiteral("ROLLBACK")));
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 1, 30'000);
    QCOMPARE(others.rowsOf(attempted), 1);
}

// A station that delivers for months while the site's other doors fill PSGIRIS keeps its floor
// near the top of the key: the check of its unmarked records at the next start (after a power
// loss) reads only the rows since, not all the months' rows above a floor of its first day.
void DeliveryTest::theFloorFollowsTheKey()
{
    if (!PgServer::configured())
        QSKIP("no PostgreSQL test server (KAPIKARTI_PG_HOST unset)");
    PgServer pg;
    QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
    QString failure = pg.createStationTables();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString connection = pg.connectionString(PgServer::Access::Qpsql);
    Station others(connection);
    Journal journal(m_journalPath);
    JournalFeed feed(m_journalPath, connection);
    QSignalSpy delivered(feed.delivery(), &JournalDelivery::delivered);
    deliverFirstRecord(feed, journal, delivered);
    if (QTest::currentTestFailed())
        return;
    const std::optional<qint64> firstFloor = journal.deliveryFloor();
    QVERIFY(firstFloor);

    failure = fill(pg, 300'000); // more than the step after which the floor is kept again
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const qint64 top = others.highestId();
    journal.keepEvent(1, 2, readAt(2));
    feed.wake();
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 2, 30'000);
    const std::optional<qint64> floor = journal.deliveryFloor();
    qInfo("floor %lld after the first record, %lld after 300,000 other rows (top %lld)",
          *firstFloor, floor.value_or(-1), top);
    QVERIFY(floor && *floor >= top);
}

// A failure within a running station (here a statement held past the stall bound) leaves every
// mark it wrote in the journal: the records it never sent are not looked for again, so the next
// attempt does not read the rows that other doors added above an old floor.
void DeliveryTest::afterAFailureOnlyWhatWasSentIsChecked()
{
    if (!PgServer::configured())
        QSKIP("no PostgreSQL test server (KAPIKARTI_PG_HOST unset)");
    PgServer pg;
    QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
    QString failure = pg.createStationTables();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString connection = pg.connectionString(PgServer::Access::Qpsql);
    Station others(connection);
    Journal journal(m_journalPath);
    auto feed = std::make_unique<JournalFeed>(m_journalPath, connection);
    QSignalSpy delivered(feed->delivery(), &JournalDelivery::delivered);
    QSignalSpy failed(feed->delivery(), &JournalDelivery::failed);
    deliverFirstRecord(*feed, journal, delivered);
    if (QTest::currentTestFailed())
        return;
    failure = fill(pg, 200'000);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    HeldSession locker(pg);
    QVERIFY(locker.run(QStringLiteral("BEGIN")));
    QVERIFY(locker.run(QStringLiteral("LOCK TABLE PSGIRIS IN ACCESS EXCLUSIVE MODE")));
    EntryRecord unsent = readAt(2);
    unsent.aciklama = QStringLiteral("Deneme");
    journal.keepEvent(1, 2, unsent);
    feed->wake();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 3 * DriverSetup::RequestStallSeconds * 1000);
    auto heapRowsRead = [&] {
        const QList<QVariantList> rows =
            pg.rows(QStringLiteral("SELECT coalesce(idx_tup_fetch, 0) + coalesce(seq_tup_read, 0) "
                                   "FROM pg_stat_user_tables WHERE relname = 'psgiris'"));
        return rows.isEmpty() ? qint64(-1) : rows[0].value(0).toLongLong();
    };
    QVERIFY(locker.run(QStringLiteral("ROLLBACK")));
    const qint64 before = heapRowsRead();
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 2, 30'000);
    QCOMPARE(delivered[1][1].toBool(), false);
    // The delivery's server process reports what it read when it ends.
    auto sessions = [&] {
        return pg
            .rows(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = "
                                 "current_database() AND backend_type = 'client backend'"))
            .size();
    };
    const qsizetype withTheDelivery = sessions();
    feed.reset();
    QTRY_COMPARE_WITH_TIMEOUT(sessions(), withTheDelivery - 1, 10'000);
    const qint64 read = heapRowsRead() - before;
    qInfo("rows of PSGIRIS read after the failure: %lld (200,000 above the floor)", read);
    QVERIFY2(read < 10'000, qPrintable(QString::number(read)));
    QCOMPARE(others.rowsOf(unsent), 1);
}

QTEST_GUILESS_MAIN(DeliveryTest)
#include "tst_delivery.moc"

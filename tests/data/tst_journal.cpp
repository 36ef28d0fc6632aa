// SPDX-License-Identifier: GPL-3.0-or-later
// The station's journal: a card event and its record kept together, records set aside when the
// database refuses them, and the codes that tell a refusal from a failing server.
#include "Journal.h"
#include "JournalDelivery.h"
#include "JournalFeed.h"
#include "Queries.h"
#include "SqliteFile.h"
#include "TADOConnection.h"
#include "WallTime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

EntryRecord record(const QString &card, int second)
{
    return EntryRecord::fromRead(
        QStringLiteral("Ayşe Yılmaz"), card,
        QDateTime(QDate(2026, 12, 14), QTime(8, 0, second, 250)).toMSecsSinceEpoch());
}

// PDKSNO of every PSGIRIS row of an SQLite file, in insert order.
QStringList cardsIn(const QString &file)
{
    QStringList cards;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "cards");
        db.setDatabaseName(file);
        QSqlQuery query(db);
        if (db.open() &&
            query.exec(QStringLiteral("SELECT PDKSNO FROM PSGIRIS ORDER BY PSGIRISID"))) {
            while (query.next())
                cards << query.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("cards"));
    return cards;
}

EntryRecord readAt(const QString &card, const QDateTime &when)
{
    return EntryRecord::fromRead(QStringLiteral("Ayşe Yılmaz"), card, when.toMSecsSinceEpoch());
}

// Runs a command; false when it could not run or failed.
bool runs(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

QList<qint64> ids(const QList<JournalEntry> &entries)
{
    QList<qint64> list;
    for (const JournalEntry &entry : entries)
        list.append(entry.id);
    return list;
}

} // namespace

class JournalTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void anEventIsKeptWithItsRecord();
    void aPollsReadsAreKeptTogetherOrNotAtAll();
    void anUndecidedReadIsKeptUntilItIsDecidedOnce();
    void aJournalTheDeliveryCannotWriteIsNotADatabaseFailure();
    void aFailedKeepKeepsNothing();
    void refusedRecordsStepAsideUntilResent();
    void whatIsKeptSurvivesAReopen();
    void aReadIsRecordedOnceLiveOrTransferred();
    void aReadIsRecordedOnceWhateverTheDeviceClockSays_data();
    void aReadIsRecordedOnceWhateverTheDeviceClockSays();
    void aReadIsForgottenByTheStationsClock();
    void anOlderJournalRemembersItsReadsFromNowOn();
    void theWriteAheadFileStaysSmallAndAFullDiskLosesNothing();
    void recordRefusals_data();
    void recordRefusals();
    void aFaultOfTheDatabaseKeepsTheRecordWaiting_data();
    void aFaultOfTheDatabaseKeepsTheRecordWaiting();

private:
    QTemporaryDir m_dir;
    QString m_path;
};

void JournalTest::init()
{
    static int serial = 0;
    m_path = m_dir.filePath(QStringLiteral("journal-%1.db").arg(++serial));
}

void JournalTest::anEventIsKeptWithItsRecord()
{
    Journal journal(m_path);
    const quint64 queue = 0xfedcba9876543210; // above the signed range
    const qint64 id = journal.keepEvent(queue, 1, record(QStringLiteral("123"), 1));
    QVERIFY(id > 0);
    QCOMPARE(journal.lastDelivered(queue), quint64(1));
    // An unknown card: the position moves, no record.
    QCOMPARE(journal.keepEvent(queue, 2, std::nullopt), qint64(0));
    QCOMPARE(journal.lastDelivered(queue), quint64(2));
    // A position never moves back; queues are apart.
    journal.keepEvent(queue, 1, std::nullopt);
    QCOMPARE(journal.lastDelivered(queue), quint64(2));
    QCOMPARE(journal.lastDelivered(7), quint64(0));

    const QList<JournalEntry> pending = journal.pending(10);
    QCOMPARE(pending.size(), 1);
    QCOMPARE(pending[0].id, id);
    QCOMPARE(pending[0].record, record(QStringLiteral("123"), 1));
    QCOMPARE(WallTime::toIsoText(pending[0].record.saatMs),
             QStringLiteral("1899-12-30 08:00:01.250"));
    QVERIFY(!pending[0].attempted);
    QCOMPARE(journal.pendingCount(), 1);
}

// One poll's reads in one commit: ids in the reads' order, none for an unknown card or the same
// read twice, the position of the last event; a failure anywhere keeps none of them.
void JournalTest::aPollsReadsAreKeptTogetherOrNotAtAll()
{
    Journal journal(m_path);
    const QList<Journal::KeptRead> reads{{1, record(QStringLiteral("1"), 1)},
                                         {2, std::nullopt},
                                         {3, record(QStringLiteral("3"), 3)},
                                         {4, record(QStringLiteral("1"), 1)}};
    const QList<qint64> ids = journal.keepEvents(9, reads);
    QCOMPARE(ids.size(), 4);
    QVERIFY(ids[0] > 0 && ids[2] > ids[0]);
    QCOMPARE(ids[1], qint64(0));
    QCOMPARE(ids[3], qint64(0));
    QCOMPARE(journal.lastDelivered(9), quint64(4));
    QCOMPARE(journal.pendingCount(), 2);

    QCOMPARE(
        execOnSqliteFile(m_path, QStringLiteral("CREATE TRIGGER full BEFORE INSERT ON records "
                                                "WHEN NEW.pdksno = '6' "
                                                "BEGIN SELECT RAISE(ABORT, 'disk full'); END")),
        QString());
    QVERIFY_THROWS_EXCEPTION(JournalError,
                             journal.keepEvents(9, {{5, record(QStringLiteral("5"), 5)},
                                                    {6, record(QStringLiteral("6"), 6)}}));
    QCOMPARE(journal.pendingCount(), 2);
    QCOMPARE(journal.lastDelivered(9), quint64(4));
    QCOMPARE(execOnSqliteFile(m_path, QStringLiteral("DROP TRIGGER full")), QString());
    // The first read of the failed group was not remembered either.
    QVERIFY(journal.keepEvents(9, {{5, record(QStringLiteral("5"), 5)}}).constFirst() > 0);
}

// A read whose holder is not known yet is kept with the poll's position, survives a reopen and
// is decided once: nobody's leaves no record; a holder's record is kept, unless the same read was
// recorded meanwhile (from the device's punch log).
void JournalTest::anUndecidedReadIsKeptUntilItIsDecidedOnce()
{
    const EntryRecord transferred = record(QStringLiteral("22"), 2);
    {
        Journal journal(m_path);
        QList<Journal::KeptRead> reads{{1, record(QStringLiteral("10"), 1), std::nullopt},
                                       {2, std::nullopt,
                                        Journal::UndecidedRead{.queueId = 9,
                                                               .eventId = 2,
                                                               .card = QStringLiteral("22"),
                                                               .readAtMs = 20,
                                                               .arrivedMs = 200}},
                                       {3, std::nullopt,
                                        Journal::UndecidedRead{.queueId = 9,
                                                               .eventId = 3,
                                                               .card = QStringLiteral("33"),
                                                               .readAtMs = 30,
                                                               .arrivedMs = 300}},
                                       {4, std::nullopt,
                                        Journal::UndecidedRead{.queueId = 9,
                                                               .eventId = 4,
                                                               .card = QStringLiteral("44"),
                                                               .readAtMs = 40,
                                                               .arrivedMs = 400}}};
        const QList<qint64> recordIds = journal.keepEvents(9, reads);
        QCOMPARE(recordIds.size(), 4);
        QCOMPARE(recordIds.mid(1), QList<qint64>({0, 0, 0}));
        QVERIFY(reads[1].undecided->id > 0 && reads[2].undecided->id > reads[1].undecided->id);
        QCOMPARE(journal.lastDelivered(9), quint64(4));
        QCOMPARE(journal.pendingCount(), 1);
        QCOMPARE(journal.keepTransferred(5, 1, {transferred}).entries.size(), 1);
    }
    Journal journal(m_path);
    const QList<Journal::UndecidedRead> undecided = journal.undecided();
    QCOMPARE(undecided.size(), 3);
    QCOMPARE(undecided[0].queueId, quint64(9));
    QCOMPARE(undecided[0].eventId, quint64(2));
    QCOMPARE(undecided[0].card, QStringLiteral("22"));
    QCOMPARE(undecided[0].readAtMs, qint64(20));
    QCOMPARE(undecided[0].arrivedMs, qint64(200));

    // 22 was recorded from the punch log; 33 is nobody's; 44 is Kişi 44's.
    const EntryRecord found = record(QStringLiteral("44"), 4);
    const QList<qint64> decidedIds = journal.decide(
        {{undecided[0], transferred}, {undecided[1], std::nullopt}, {undecided[2], found}});
    QCOMPARE(decidedIds.mid(0, 2), QList<qint64>({0, 0}));
    QVERIFY(decidedIds[2] > 0);
    QVERIFY(journal.undecided().isEmpty());
    QCOMPARE(journal.pendingCount(), 3);
    // Decided already: a second decision keeps nothing.
    QCOMPARE(journal.decide({{undecided[2], found}}), QList<qint64>({0}));
    QCOMPARE(journal.pendingCount(), 3);
}

// The delivery's journal refuses its marks: a failure of the journal, not of the database; the
// record is delivered once the journal takes writes again.
void JournalTest::aJournalTheDeliveryCannotWriteIsNotADatabaseFailure()
{
    const QString connection =
        QStringLiteral("Provider=SQLite;Data Source=") + m_path + QStringLiteral(".personel.db");
    Journal journal(m_path);
    QVERIFY(journal.keepEvent(1, 1, record(QStringLiteral("1"), 1)) > 0);
    QCOMPARE(execOnSqliteFile(m_path, QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON "
                                                     "records BEGIN SELECT RAISE(ABORT, "
                                                     "'no room'); END")),
             QString());
    JournalFeed feed(m_path, connection);
    QSignalSpy delivered(feed.delivery(), &JournalDelivery::delivered);
    QSignalSpy failed(feed.delivery(), &JournalDelivery::failed);
    QSignalSpy journalFailed(feed.delivery(), &JournalDelivery::journalFailed);
    QSignalSpy restored(feed.delivery(), &JournalDelivery::restored);
    feed.start(false);
    QTRY_VERIFY_WITH_TIMEOUT(!journalFailed.isEmpty(), 30'000);
    QVERIFY(journalFailed.constFirst().constFirst().toString().contains(QStringLiteral("no room")));
    QCOMPARE(delivered.size(), 0);
    QCOMPARE(execOnSqliteFile(m_path, QStringLiteral("DROP TRIGGER refuse")), QString());
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 1, 30'000);
    QTRY_COMPARE(restored.size(), 1);
    QCOMPARE(failed.size(), 0);
}

void JournalTest::aFailedKeepKeepsNothing()
{
    Journal journal(m_path);
    journal.keepEvent(5, 1, record(QStringLiteral("1"), 1));
    QCOMPARE(
        execOnSqliteFile(m_path, QStringLiteral("CREATE TRIGGER full BEFORE UPDATE ON delivered "
                                                "BEGIN SELECT RAISE(ABORT, 'disk full'); END")),
        QString());
    QVERIFY_THROWS_EXCEPTION(JournalError, journal.keepEvent(5, 2, record(QStringLiteral("2"), 2)));
    QCOMPARE(journal.pendingCount(), 1);
    QCOMPARE(journal.lastDelivered(5), quint64(1));
    QCOMPARE(execOnSqliteFile(m_path, QStringLiteral("DROP TRIGGER full")), QString());
    journal.keepEvent(5, 2, record(QStringLiteral("2"), 2));
    QCOMPARE(journal.pendingCount(), 2);
}

void JournalTest::refusedRecordsStepAsideUntilResent()
{
    Journal journal(m_path);
    QList<qint64> kept;
    for (int i = 1; i <= 3; ++i)
        kept.append(journal.keepEvent(1, quint64(i), record(QString::number(i), i)));
    journal.markAttempted(kept[0]);
    journal.markAttempted(kept[1]);
    journal.markRefused(kept[1], QStringLiteral("violates check constraint"));
    QCOMPARE(ids(journal.pending(10)), (QList<qint64>{kept[0], kept[2]}));
    QVERIFY(journal.pending(10)[0].attempted);
    QCOMPARE(journal.pendingCount(), 2);
    const QList<JournalEntry> refused = journal.refused();
    QCOMPARE(ids(refused), QList<qint64>{kept[1]});
    QCOMPARE(refused[0].refusal, QStringLiteral("violates check constraint"));
    // A refused record is known not to be in the database.
    QVERIFY(!refused[0].attempted);
    QCOMPARE(ids(journal.unsent()), kept);

    QCOMPARE(journal.resendRefused(), 1);
    journal.remove(kept[0]);
    QCOMPARE(ids(journal.pending(10)), (QList<qint64>{kept[1], kept[2]}));
    QCOMPARE(ids(journal.pending(1)), QList<qint64>{kept[1]});
}

void JournalTest::whatIsKeptSurvivesAReopen()
{
    qint64 id = 0;
    {
        Journal journal(m_path);
        id = journal.keepEvent(9, 41, record(QStringLiteral("77"), 7));
        journal.markAttempted(id);
    }
    Journal journal(m_path);
    QCOMPARE(journal.lastDelivered(9), quint64(41));
    QCOMPARE(ids(journal.pending(10)), QList<qint64>{id});
    QVERIFY(journal.pending(10)[0].attempted);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "mode");
    db.setDatabaseName(m_path);
    QVERIFY(db.open());
    QSqlQuery mode(db);
    QVERIFY(mode.exec(QStringLiteral("PRAGMA journal_mode")) && mode.next());
    QCOMPARE(mode.value(0).toString(), QStringLiteral("wal"));
    mode = QSqlQuery();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("mode"));
}

void JournalTest::recordRefusals_data()
{
    QTest::addColumn<Queries::Dialect>("dialect");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("refusal");
    using D = Queries::Dialect;
    QTest::newRow("PostgreSQL check") << D::PostgreSQL << "23514" << true;
    QTest::newRow("PostgreSQL value too long") << D::PostgreSQL << "22001" << true;
    QTest::newRow("PostgreSQL trigger RAISE") << D::PostgreSQL << "P0001" << true;
    QTest::newRow("PostgreSQL statement timeout") << D::PostgreSQL << "57014" << false;
    QTest::newRow("PostgreSQL missing table") << D::PostgreSQL << "42P01" << false;
    QTest::newRow("PostgreSQL read-only") << D::PostgreSQL << "25006" << false;
    QTest::newRow("SQLite CHECK (extended)") << D::SQLite << "275" << true;
    QTest::newRow("SQLite constraint") << D::SQLite << "19" << true;
    QTest::newRow("SQLite busy") << D::SQLite << "5" << false;
    QTest::newRow("SQLite read-only file") << D::SQLite << "8" << false;
    QTest::newRow("SQLite disk full") << D::SQLite << "13" << false;
    QTest::newRow("SQL Server constraint") << D::SqlServer << "547" << true;
    QTest::newRow("SQL Server deadlock") << D::SqlServer << "1205" << false;
    QTest::newRow("ODBC link failure") << D::SqlServer << "08S01" << false;
}

void JournalTest::recordRefusals()
{
    QFETCH(Queries::Dialect, dialect);
    QFETCH(QString, code);
    QFETCH(bool, refusal);
    QCOMPARE(Queries::isRecordRefusal(dialect, code), refusal);
}

// A write that fails for the state of the database, not for the record, is an outage: the
// record stays waiting (never set aside as refused) and goes in on a fresh connection once the
// database takes writes again. Both faults hit a connection that still answers SELECT 1, and
// both fail as root too (unlike a chmod):
// - the file replaced under the running station (moved away, a copy put in its place): the
//   open connection is read-only from then on (SQLite's READONLY_DBMOVED); only a new connection
//   writes again;
// - the file locked by another process (BEGIN EXCLUSIVE) for longer than the busy time-out.
void JournalTest::aFaultOfTheDatabaseKeepsTheRecordWaiting_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("file replaced") << "replaced";
    QTest::newRow("file locked") << "locked";
}

void JournalTest::aFaultOfTheDatabaseKeepsTheRecordWaiting()
{
    QFETCH(QString, fault);
    const QString file = m_path + QStringLiteral(".personel.db");
    const QString connection = QStringLiteral("Provider=SQLite;Data Source=") + file;
    {
        TADOConnection creates(nullptr, QStringLiteral("setup"));
        creates.setConnectionString(connection);
        creates.Open(); // a new file gets its tables
    }
    Journal journal(m_path);
    QVERIFY(journal.keepEvent(1, 1, record(QStringLiteral("1"), 1)) > 0);
    JournalFeed feed(m_path, connection);
    QSignalSpy delivered(feed.delivery(), &JournalDelivery::delivered);
    QSignalSpy failed(feed.delivery(), &JournalDelivery::failed);
    QSignalSpy refused(feed.delivery(), &JournalDelivery::refused);
    feed.start(false);
    QTRY_COMPARE(delivered.size(), 1);

    const QString locker = QStringLiteral("locker");
    if (fault == QLatin1String("replaced")) {
        QVERIFY(QFile::rename(file, file + QStringLiteral(".old")));
        QVERIFY(QFile::copy(file + QStringLiteral(".old"), file));
    } else {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), locker);
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("BEGIN EXCLUSIVE")));
    }
    QVERIFY(journal.keepEvent(1, 2, record(QStringLiteral("2"), 2)) > 0);
    feed.wake();

    if (fault == QLatin1String("locked")) {
        // Busy past the time-out on the connection and on a fresh one: an outage.
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 30'000);
        QCOMPARE(delivered.size(), 1);
        QCOMPARE(journal.pendingCount(), 1);
        {
            QSqlDatabase db = QSqlDatabase::database(locker);
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("ROLLBACK")));
            db.close();
        }
        QSqlDatabase::removeDatabase(locker);
    }
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 2, 30'000);
    QVERIFY2(refused.isEmpty(), qPrintable(refused.value(0).value(1).toString()));
    QCOMPARE(journal.pendingCount(), 0);
    // Each record once, in the file now at the path.
    QCOMPARE(cardsIn(file), QStringList({"1", "2"}));
}

// The same card at the same instant, live or from the device's punch log, is one record; a read
// far older than the newest one is forgotten after a transfer.
void JournalTest::aReadIsRecordedOnceLiveOrTransferred()
{
    Journal journal(m_path);
    QVERIFY(journal.keepEvent(1, 1, record(QStringLiteral("5"), 1)) > 0);
    const Journal::Transferred first = journal.keepTransferred(
        0xabc, 40, {record(QStringLiteral("5"), 1), record(QStringLiteral("6"), 1)});
    QCOMPARE(first.alreadyRecorded, 1);
    QCOMPARE(first.entries.size(), 1);
    QVERIFY(first.entries[0].attempted); // checked against the database first
    QCOMPARE(journal.transferredUpTo(0xabc), 40u);
    QCOMPARE(journal.transferredUpTo(0xabd), 0u);
    // The live event of a read the transfer recorded: taken, with no second record.
    QCOMPARE(journal.keepEvent(1, 2, record(QStringLiteral("6"), 1)), qint64(0));
    QCOMPARE(journal.lastDelivered(1), 2u);
    QCOMPARE(journal.pendingCount(), 2);
}

void JournalTest::aReadIsRecordedOnceWhateverTheDeviceClockSays_data()
{
    const QDateTime now = QDateTime::currentDateTime();
    QTest::addColumn<QDateTime>("checkedAt"); // the device's time of the read checked
    QTest::addColumn<QDateTime>("othersAt");  // the device's time of the many reads after it
    QTest::newRow("a read of today, then reads 100 days ahead") << now << now.addDays(100);
    QTest::newRow("100 days ahead, then still later reads") << now.addDays(100) << now.addDays(300);
    QTest::newRow("100 days back") << now.addDays(-100) << now;
    QTest::newRow("400 days back") << now.addDays(-400) << now;
    QTest::newRow("the clock reset to 1 January 2000")
        << QDateTime(QDate(2000, 1, 1), QTime(0, 0, 12)) << now;
}

// The read comes live and again from the device's punch log, with many reads between them and
// the memory of recorded reads tidied in between: it is recorded once, with the device's time.
void JournalTest::aReadIsRecordedOnceWhateverTheDeviceClockSays()
{
    QFETCH(QDateTime, checkedAt);
    QFETCH(QDateTime, othersAt);
    Journal journal(m_path);
    const EntryRecord read = readAt(QStringLiteral("4242"), checkedAt);
    QVERIFY(journal.keepEvent(1, 1, read) > 0);
    QList<EntryRecord> others;
    for (int second = 0; second < 200; ++second)
        others.append(readAt(QString::number(second), othersAt.addSecs(second)));
    QCOMPARE(journal.keepTransferred(0xabc, 200, others).entries.size(), others.size());
    journal.forgetOldReads();

    const Journal::Transferred again = journal.keepTransferred(0xabc, 201, {read});
    QCOMPARE(again.alreadyRecorded, 1);
    QVERIFY(again.entries.isEmpty());
    QCOMPARE(journal.keepEvent(1, 2, read), qint64(0));
    QCOMPARE(journal.pendingCount(), 1 + others.size());
    QCOMPARE(journal.pending(1).at(0).record, read);
}

// Only how long ago the station recorded a read lets it go: 90 days by the station's clock.
void JournalTest::aReadIsForgottenByTheStationsClock()
{
    Journal journal(m_path);
    const QDateTime now = QDateTime::currentDateTime();
    const EntryRecord longAgo = readAt(QStringLiteral("1"), now.addDays(100));
    const EntryRecord lately = readAt(QStringLiteral("2"), now.addDays(-400));
    journal.keepEvent(1, 1, longAgo);
    journal.keepEvent(1, 2, lately);
    // As if the station had recorded them 91 and 89 days ago.
    QCOMPARE(execOnSqliteFile(m_path, QStringLiteral("UPDATE recorded_reads SET recorded_at = "
                                                     "strftime('%Y-%m-%d %H:%M:%f', 'now', "
                                                     "'-91 days') WHERE pdksno = '1'")),
             QString());
    QCOMPARE(execOnSqliteFile(m_path, QStringLiteral("UPDATE recorded_reads SET recorded_at = "
                                                     "strftime('%Y-%m-%d %H:%M:%f', 'now', "
                                                     "'-89 days') WHERE pdksno = '2'")),
             QString());
    journal.forgetOldReads();
    QCOMPARE(journal.keepEvent(1, 3, lately), qint64(0));
    QVERIFY(journal.keepEvent(1, 4, longAgo) > 0);
}

// A journal of the version before: its remembered reads count from the time it is opened.
void JournalTest::anOlderJournalRemembersItsReadsFromNowOn()
{
    for (const QString &statement :
         {QStringLiteral("CREATE TABLE recorded_reads (pdksno TEXT NOT NULL, tarih TEXT NOT "
                         "NULL, saat TEXT NOT NULL, PRIMARY KEY (pdksno, tarih, saat)) "
                         "WITHOUT ROWID"),
          QStringLiteral("INSERT INTO recorded_reads VALUES ('9', '1999-01-01 00:00:00.000', "
                         "'1899-12-30 07:00:00.000')"),
          QStringLiteral("PRAGMA user_version=2")})
        QCOMPARE(execOnSqliteFile(m_path, statement), QString());
    Journal journal(m_path);
    journal.forgetOldReads();
    const EntryRecord old = readAt(QStringLiteral("9"), QDateTime(QDate(1999, 1, 1), QTime(7, 0)));
    QCOMPARE(journal.keepEvent(1, 1, old), qint64(0));
    QVERIFY(journal.keepEvent(1, 2, readAt(QStringLiteral("9"), QDateTime::currentDateTime())) > 0);
}

// The journal on a 2 MiB file system: 1,000 reads kept and delivered (removed by a second
// connection, as the delivery thread does) keep the write-ahead file under its bound; a full disk
// refuses a keep whole, so the read waits in the device, and the journal goes on once there is
// room again.
void JournalTest::theWriteAheadFileStaysSmallAndAFullDiskLosesNothing()
{
    const QString mountPoint = m_dir.filePath(QStringLiteral("small-disk"));
    QVERIFY(QDir().mkpath(mountPoint));
    if (!runs(QStringLiteral("mount"),
              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
               QStringLiteral("size=2m"), QStringLiteral("tmpfs"), mountPoint}))
        QSKIP("mounting a small file system is not permitted here");
    const auto unmount = qScopeGuard([&] { runs(QStringLiteral("umount"), {mountPoint}); });
    const QString path = mountPoint + QStringLiteral("/journal.db");
    qint64 largestWal = 0;
    {
        Journal station(path);
        Journal delivery(path, Journal::Sync::Normal);
        const QDateTime start = QDateTime::currentDateTime();
        for (int read = 1; read <= 1000; ++read) {
            station.keepEvent(1, read, readAt(QString::number(read), start.addSecs(read)));
            if (read % 10 == 0) {
                for (const JournalEntry &entry : delivery.pending(10))
                    delivery.remove(entry.id);
            }
            largestWal = std::max(largestWal, station.walSize());
        }
        qInfo("Largest write-ahead file over 1,000 reads: %lld bytes (bound %lld)", largestWal,
              Journal::walLimit());
        QVERIFY(largestWal <= Journal::walLimit() + 64 * 1024);
        QCOMPARE(station.lastDelivered(1), 1000u);
        QCOMPARE(station.pendingCount(), 0);

        // Filled to the last byte by another file.
        QFile filler(mountPoint + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        int refused = 0;
        // The write-ahead file's room is used up first, then a keep fails whole.
        for (int read = 1001; read <= 20000; ++read) {
            try {
                station.keepEvent(1, read, readAt(QString::number(read), start.addSecs(read)));
                QCOMPARE(station.lastDelivered(1), quint64(read));
            } catch (const JournalError &error) {
                ++refused;
                QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("full")),
                         error.what());
                // Not acknowledged: the device hands out 1001 again.
                QVERIFY(station.lastDelivered(1) < quint64(read));
                break;
            }
        }
        QCOMPARE(refused, 1);
        const quint64 keptWhileFilling = station.lastDelivered(1);
        qInfo("Reads kept after the disk was filled: %llu", keptWhileFilling - 1000);

        QVERIFY(filler.remove());
        const quint64 last = keptWhileFilling + 100;
        for (quint64 read = keptWhileFilling + 1; read <= last; ++read)
            station.keepEvent(1, read, readAt(QString::number(read), start.addSecs(qint64(read))));
        QCOMPARE(station.lastDelivered(1), last);
        QCOMPARE(station.pendingCount(), int(last - 1000));
    }
    QVERIFY(QFileInfo(path + QStringLiteral("-wal")).size() <= Journal::walLimit());
}

QTEST_GUILESS_MAIN(JournalTest)
#include "tst_journal.moc"

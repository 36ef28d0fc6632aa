// SPDX-License-Identifier: GPL-3.0-or-later
// Every card read recorded exactly once, with the device's time of the read, whatever the
// database does: the real window, the simulator over TCP and the real PostgreSQL server of the
// test run, which these tests stop, hang and start again.
#include "AttendanceDataSet.h"
#include "Clock.h"
#include "ErrorReporter.h"
#include "Journal.h"
#include "Main.h"
#include "PgServer.h"
#include "Simulator.h"
#include "Startup.h"
#include "WallTime.h"
#include "WindowFixture.h"
#include "WindowStation.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

constexpr int DeliveryWaitMs = 30'000;

// A read as the database must hold it: the card and the device's time of the read.
struct Read
{
    QString card;
    QDateTime at;
    bool operator==(const Read &) const = default;
};

QString readCommand(const Read &read)
{
    return QStringLiteral("card %1 at %2").arg(read.card, read.at.toString(Qt::ISODateWithMs));
}

// Continues a paused server whatever happens to the test.
struct ResumeServer
{
    ~ResumeServer() { PgServer::resume(); }
};

} // namespace

class ReliabilityTest : public WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void serverDownAtStartRecordsArriveOnceItIsUp();
    void serverStoppedMidRunLosesNothing();
    void aReadOfTheRecordsThatBreaksOffIsMadeAgain();
    void aHungServerHoldsNoTick();
    void aCloseRightAfterAReadGivesOneRow_data();
    void aCloseRightAfterAReadGivesOneRow();
    void aReadMadeWhileNoStationWasConnectedKeepsItsTime();
    void aRefusedRecordDoesNotHoldBackTheNext();
    void anInsertOfUnknownOutcomeIsCheckedFirst_data();
    void anInsertOfUnknownOutcomeIsCheckedFirst();

private:
    // holdAfterFirstBatch: the read of the records is held once its first batch is in.
    void startStation(bool holdAfterFirstBatch = false);
    void connectDevice();
    // Holds the reads to the reader and polls once, as a tick does.
    void read(const QList<Read> &reads);
    QList<Read> reads(int count, int firstCard = 1001);
    QList<Read> storedReads(QString *error = nullptr) const;
    int pending() const;

    QString m_journalPath;
    std::unique_ptr<PgServer> m_pg;
    QDateTime m_nextReadAt;
};

void ReliabilityTest::initTestCase()
{
    if (!PgServer::configured())
        QSKIP("no PostgreSQL server (KAPIKARTI_PG_HOST unset)");
    WindowFixture::initTestCase();
}

void ReliabilityTest::init()
{
    WindowFixture::init();
    static int serial = 0;
    m_journalPath = m_dir.filePath(QStringLiteral("journal-%1.db").arg(++serial));
    m_pg = std::make_unique<PgServer>();
    QVERIFY2(m_pg->error().isEmpty(), qPrintable(m_pg->error()));
    QStringList users;
    for (int card = 1001; card <= 1060; ++card)
        users << QStringLiteral("%1;Kişi %1").arg(card);
    users << QStringLiteral("666;Şüpheli Kayıt");
    startDevice(users);
    m_nextReadAt = QDateTime(QDate::currentDate().addDays(-1), QTime(7, 30, 0, 5));
}

void ReliabilityTest::cleanup()
{
    PgServer::resume();
    PgServer::start();
    WindowFixture::cleanup();
    m_pg.reset();
    Clock::set({});
}

void ReliabilityTest::startStation(bool holdAfterFirstBatch)
{
    QVERIFY(startWindow({.port = QString::number(m_device->port()),
                         .connectionString = m_pg->connectionString(PgServer::Access::Qpsql),
                         .journalPath = m_journalPath},
                        holdAfterFirstBatch ? Opening::HoldAfterFirstBatch : Opening::Wait));
}

void ReliabilityTest::connectDevice()
{
    QVERIFY(WindowStation::pressConnect(*m_window));
}

QList<Read> ReliabilityTest::reads(int count, int firstCard)
{
    QList<Read> list;
    for (int i = 0; i < count; ++i) {
        list.append({QString::number(firstCard + i % 60), m_nextReadAt});
        m_nextReadAt = m_nextReadAt.addMSecs(1250);
    }
    return list;
}

void ReliabilityTest::read(const QList<Read> &reads)
{
    for (const Read &read : reads)
        m_device->send(readCommand(read));
    for (qsizetype i = 0; i < reads.size(); ++i)
        QVERIFY(!m_device->waitForLine(QStringLiteral("queued event")).isEmpty());
    m_window->Timer1Timer(m_window->Timer1);
}

QList<Read> ReliabilityTest::storedReads(QString *error) const
{
    QList<Read> stored;
    const QList<QVariantList> rows = m_pg->rows(
        QStringLiteral("SELECT PDKSNO, TARIH, SAAT FROM PSGIRIS ORDER BY PSGIRISID"), error);
    for (const QVariantList &row : rows)
        stored.append(
            {row[0].toString(), QDateTime(row[1].toDateTime().date(), row[2].toDateTime().time())});
    return stored;
}

int ReliabilityTest::pending() const
{
    Journal journal(m_journalPath);
    return journal.pendingCount();
}

void ReliabilityTest::serverDownAtStartRecordsArriveOnceItIsUp()
{
    QCOMPARE(m_pg->createStationTables(), QString());
    QVERIFY(PgServer::stop());
    startStation();
    // The connection and both lists fail as before, each in its box.
    QCOMPARE(m_reports.size(), 3);
    QVERIFY(!m_window->tGirisCikis->active());
    connectDevice();

    const QList<Read> expected = reads(50);
    read(expected);
    // A tick hands out what its budget allows; the window's own timer takes the rest.
    QTRY_COMPARE_WITH_TIMEOUT(pending(), 50, DeliveryWaitMs);
    QVERIFY(m_window->lblBekleyenKayit->isVisibleTo(m_window.get()));
    QCOMPARE(m_window->lblBekleyenKayit->text(), QStringLiteral("Bekleyen kayıt: 50"));
    QCOMPARE(m_window->Memo1->toPlainText().count(QStringLiteral("Okunan Kart > ")), 50);

    QVERIFY(PgServer::start());
    QTRY_COMPARE_WITH_TIMEOUT(storedReads().size(), 50, DeliveryWaitMs);
    QCOMPARE(storedReads(), expected);
    // No restart: the lists opened by themselves and show every record once, none pending.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->tGirisCikis->active(), DeliveryWaitMs);
    QTRY_COMPARE(m_window->tGirisCikis->pendingRowCount(), 0);
    QCOMPARE(m_window->tGirisCikis->recordCount(), 50);
    QVERIFY(!m_window->lblBekleyenKayit->isVisibleTo(m_window.get()));
    // Further failures of the outage went to the log only.
    QCOMPARE(m_reports.size(), 3);
}

void ReliabilityTest::serverStoppedMidRunLosesNothing()
{
    QCOMPARE(m_pg->createStationTables(), QString());
    startStation();
    QVERIFY(m_reports.isEmpty());
    connectDevice();
    QList<Read> expected = reads(10);
    read(expected);
    QTRY_COMPARE_WITH_TIMEOUT(storedReads().size(), 10, DeliveryWaitMs);

    QVERIFY(PgServer::stop());
    for (int round = 0; round < 4; ++round) {
        const QList<Read> more = reads(10, 1011 + round * 10);
        read(more);
        expected += more;
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_reports.size(), 1, DeliveryWaitMs);
    QCOMPARE(m_window->tGirisCikis->recordCount(), 50);
    QCOMPARE(m_window->tGirisCikis->pendingRowCount(), 40);

    QVERIFY(PgServer::start());
    QTRY_COMPARE_WITH_TIMEOUT(storedReads().size(), 50, DeliveryWaitMs);
    // Each once, in the order of the reads.
    QCOMPARE(storedReads(), expected);
    QTRY_COMPARE(m_window->tGirisCikis->pendingRowCount(), 0);
    QCOMPARE(m_window->tGirisCikis->recordCount(), 50);
    QCOMPARE(m_reports.size(), 1);
    QVERIFY(m_window->Memo1->toPlainText().contains(QStringLiteral("Veritabanına yeniden")));
}

// The connections that read the records are cut in the middle of the read: the box and the log
// say so, the list closes, cards are still recorded, and the list is read anew once the database
// answers.
void ReliabilityTest::aReadOfTheRecordsThatBreaksOffIsMadeAgain()
{
    QCOMPARE(m_pg->createStationTables(), QString());
    QCOMPARE(m_pg->exec({QStringLiteral(
                 "INSERT INTO PSGIRIS (TARIH, SAAT, ACIKLAMA, PDKSNO) SELECT '2025-01-02', "
                 "'1899-12-30 08:00', 'Eski', i::text FROM generate_series(1, 200000) i")}),
             QString());
    startStation(true);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->tGirisCikis->recordCount() > 0, DeliveryWaitMs);
    QVERIFY(m_window->tGirisCikis->loading());
    // The readers wait for the window a few chunks ahead (the last of 200,000 ids is not read
    // yet); every connection goes.
    QCOMPARE(m_pg->exec({QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                        "WHERE datname = current_database() AND pid <> "
                                        "pg_backend_pid()")}),
             QString());
    m_window->tGirisCikis->holdOpenReports(false);
    QTRY_COMPARE_WITH_TIMEOUT(m_reports.size(), 1, DeliveryWaitMs);
    QVERIFY(!m_window->tGirisCikis->active());
    QVERIFY(m_window->lblKayitlar->isHidden());
    QVERIFY2(m_window->Memo1->toPlainText().contains(
                 QStringLiteral("***** Veritabanı listeleri açılamadı: ")),
             qPrintable(m_window->Memo1->toPlainText()));

    connectDevice();
    const QList<Read> expected = reads(3);
    read(expected);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->tGirisCikis->active() && !m_window->tGirisCikis->loading(),
                             3 * DeliveryWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_pg->rows(QStringLiteral("SELECT COUNT(*) FROM PSGIRIS")).value(0).value(0).toInt(),
        200003, DeliveryWaitMs);
    QTRY_COMPARE(m_window->tGirisCikis->pendingRowCount(), 0);
    QCOMPARE(m_window->tGirisCikis->recordCount(), 200003);
    QVERIFY(m_window->Memo1->toPlainText().contains(QStringLiteral("Veritabanı listeleri açıldı")));
    QCOMPARE(m_reports.size(), 1);
}

// The server stops answering without closing its connections: the window polls on at its pace
// and keeps every read meanwhile; they reach the database once it answers again.
void ReliabilityTest::aHungServerHoldsNoTick()
{
    QCOMPARE(m_pg->createStationTables(), QString());
    startStation();
    connectDevice();
    QList<Read> expected = reads(1);
    read(expected);
    QTRY_COMPARE_WITH_TIMEOUT(storedReads().size(), 1, DeliveryWaitMs);

    QElapsedTimer clock;
    clock.start();
    QList<qint64> ticks;
    connect(m_window->Timer1, &QTimer::timeout, m_window.get(),
            [&] { ticks.append(clock.elapsed()); });
    ResumeServer resume;
    QVERIFY(PgServer::pause());
    // The window is watched over 20 ticks of a hung server, two a round, for the gaps between
    // them; each round's reads are taken before the next round.
    for (int round = 0; round < 10; ++round) {
        const QList<Read> more = reads(2, 1002 + round * 2);
        for (const Read &one : more)
            m_device->send(readCommand(one));
        expected += more;
        const qsizetype ticksBefore = ticks.size();
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= ticksBefore + 2 &&
                                     m_window->Memo1->toPlainText().count(
                                         QStringLiteral("Okunan Kart > ")) == expected.size(),
                                 DeliveryWaitMs);
    }
    QVERIFY(PgServer::resume());
    qint64 longestGap = 0;
    for (qsizetype i = 1; i < ticks.size(); ++i)
        longestGap = std::max(longestGap, ticks[i] - ticks[i - 1]);
    qInfo("while the server hung: %lld ticks, the longest gap between two %lld ms",
          qint64(ticks.size()), longestGap);
    QVERIFY2(ticks.size() >= 17, qPrintable(QString::number(ticks.size())));
    QVERIFY2(longestGap < 2000, qPrintable(QString::number(longestGap)));
    // Every read was taken while the server hung.
    QCOMPARE(m_window->Memo1->toPlainText().count(QStringLiteral("Okunan Kart > ")), 21);

    QTRY_COMPARE_WITH_TIMEOUT(storedReads().size(), 21, DeliveryWaitMs);
    QCOMPARE(storedReads(), expected);
}

void ReliabilityTest::aCloseRightAfterAReadGivesOneRow_data()
{
    QTest::addColumn<bool>("linkGoneFirst");
    QTest::newRow("closed with the link up") << false;
    // Nothing can tell the device at the close: the journal alone keeps the read from a second
    // delivery.
    QTest::newRow("link gone before the close") << true;
}

void ReliabilityTest::aCloseRightAfterAReadGivesOneRow()
{
    QFETCH(bool, linkGoneFirst);
    QCOMPARE(m_pg->createStationTables(), QString());
    startStation();
    connectDevice();
    const QList<Read> expected = reads(1);
    read(expected);
    if (linkGoneFirst) {
        m_device->send(QStringLiteral("drop"));
        QVERIFY(!m_device->waitForLine(QStringLiteral("dropped")).isEmpty());
    }
    m_window.reset();

    startStation();
    connectDevice();
    m_window->Timer1Timer(m_window->Timer1);
    m_window->Timer1Timer(m_window->Timer1);
    // Once the journal holds nothing undelivered, no further row can come.
    QTRY_COMPARE_WITH_TIMEOUT(pending(), 0, DeliveryWaitMs);
    QCOMPARE(storedReads(), expected);
    QVERIFY(!m_window->Memo1->toPlainText().contains(QStringLiteral("Okunan Kart")));
    m_device->send(QStringLiteral("queue"));
    QVERIFY(!m_device->waitForLine(QStringLiteral("queue 0 waiting")).isEmpty());
}

void ReliabilityTest::aReadMadeWhileNoStationWasConnectedKeepsItsTime()
{
    QCOMPARE(m_pg->createStationTables(), QString());
    startStation();
    m_device->send(QStringLiteral("card 1001"));
    QVERIFY(!m_device->waitForLine(QStringLiteral("queued event")).isEmpty());
    const QDateTime queued = QDateTime::currentDateTime();
    // The station's clock an hour on between the read and the connect: a read stamped at its
    // delivery would show it.
    Clock::set([] { return QDateTime::currentDateTime().addSecs(3600); });
    connectDevice();
    m_window->Timer1Timer(m_window->Timer1);
    QTRY_COMPARE_WITH_TIMEOUT(storedReads().size(), 1, DeliveryWaitMs);
    const qint64 lag = storedReads().front().at.msecsTo(queued);
    QVERIFY2(lag >= 0 && lag < 500, qPrintable(QString::number(lag)));
}

void ReliabilityTest::aRefusedRecordDoesNotHoldBackTheNext()
{
    QCOMPARE(
        m_pg->createStationTables(QStringLiteral(", CONSTRAINT no_666 CHECK (PDKSNO <> '666')")),
        QString());
    startStation();
    connectDevice();
    QList<Read> refused = reads(1, 666);
    refused[0].card = QStringLiteral("666");
    const QList<Read> accepted = reads(2);
    read(refused + accepted);
    QTRY_COMPARE_WITH_TIMEOUT(storedReads().size(), 2, DeliveryWaitMs);
    QCOMPARE(storedReads(), accepted);

    QTRY_COMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports[0].contains(QStringLiteral("no_666")), qPrintable(m_reports[0]));
    Journal journal(m_journalPath);
    const QList<JournalEntry> kept = journal.refused();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept[0].record.pdksNo, QStringLiteral("666"));
    QVERIFY(kept[0].refusal.contains(QStringLiteral("no_666")));
    QVERIFY(m_window->Memo1->toPlainText().contains(QStringLiteral("Kayıt veritabanına")));
    QVERIFY(!m_window->lblBekleyenKayit->isVisibleTo(m_window.get()));
    // Still shown apart: the database does not have it.
    QCOMPARE(m_window->tGirisCikis->pendingRowCount(), 1);

    // The next read after it is not held back either, and the refusal is not reported again.
    const QList<Read> later = reads(1, 1010);
    read(later);
    QTRY_COMPARE_WITH_TIMEOUT(storedReads().size(), 3, DeliveryWaitMs);
    QCOMPARE(m_reports.size(), 1);
}

void ReliabilityTest::anInsertOfUnknownOutcomeIsCheckedFirst_data()
{
    QTest::addColumn<QTime>("storedSaat");
    QTest::addColumn<int>("rows");
    const QTime read(8, 0, 1, 995);
    QTest::newRow("the database has it") << read << 1;
    // A datetime column keeps 1/300 s: .995 comes back as .997.
    QTest::newRow("the database has it, rounded") << QTime(8, 0, 1, 997) << 1;
    QTest::newRow("another read, 4 ms before") << QTime(8, 0, 1, 991) << 2;
    QTest::newRow("the database does not have it") << QTime() << 1;
}

void ReliabilityTest::anInsertOfUnknownOutcomeIsCheckedFirst()
{
    QFETCH(QTime, storedSaat);
    QFETCH(int, rows);
    QCOMPARE(m_pg->createStationTables(), QString());
    const QDate day(2026, 12, 14);
    const EntryRecord record =
        EntryRecord::fromRead(QStringLiteral("Kişi 1001"), QStringLiteral("1001"),
                              QDateTime(day, QTime(8, 0, 1, 995)).toMSecsSinceEpoch());
    {
        // A run that ended while its insert was on the way.
        Journal journal(m_journalPath);
        journal.markAttempted(journal.keepEvent(1, 1, record));
    }
    if (storedSaat.isValid())
        QCOMPARE(m_pg->exec({QStringLiteral("INSERT INTO PSGIRIS (ACIKLAMA, PDKSNO, TARIH, SAAT) "
                                            "VALUES ('Kişi 1001', '1001', '%1', '1899-12-30 %2')")
                                 .arg(day.toString(Qt::ISODate),
                                      storedSaat.toString(QStringLiteral("HH:mm:ss.zzz")))}),
                 QString());
    startStation();
    QTRY_COMPARE_WITH_TIMEOUT(pending(), 0, DeliveryWaitMs);
    QCOMPARE(storedReads().size(), rows);
    // The read's own time is stored unless the database held it rounded already.
    const bool rounded = storedSaat.isValid() && storedSaat.msec() == 997;
    QCOMPARE(storedReads().count({QStringLiteral("1001"), QDateTime(day, QTime(8, 0, 1, 995))}),
             rounded ? 0 : 1);
    // The window shows each stored record once, none pending.
    QTRY_COMPARE(m_window->tGirisCikis->recordCount(), rows);
    QCOMPARE(m_window->tGirisCikis->pendingRowCount(), 0);
}

QTEST_MAIN(ReliabilityTest)
#include "tst_reliability.moc"

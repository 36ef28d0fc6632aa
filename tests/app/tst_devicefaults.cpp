// SPDX-License-Identifier: GPL-3.0-or-later
// The window against a device that breaks the protocol: each fault of the simulator is named
// in the log tab, holds nothing, and the station connects again and goes on recording; a flood
// of 10,000 reads is worked off over several ticks, each read recorded once.
#include "AttendanceDataSet.h"
#include "DeviceFault.h"
#include "DevicePoll.h"
#include "ErrorReporter.h"
#include "LoopProbe.h"
#include "Main.h"
#include "MemData.h"
#include "Simulator.h"
#include "SqliteFile.h"
#include "Startup.h"
#include "Station.h"
#include "TCZKEM.h"
#include "WindowFixture.h"
#include "WindowStation.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What the window needs at most between two turns of its event loop; on a busy machine the
// bound grows with the idle baseline measured in the same run (LoopProbe::boundMs).
constexpr double LongestHoldMs = 50;
// The reply time-out set on the station's device control once it exists, so that a silent
// device costs half a second instead of the default three (the logged line names the default).
constexpr int ShortReplyMs = 500;
// One tick delivers for 200 ms; what one read takes beyond that on a loaded machine with the
// sanitizers. Far below the minute a tick took before it had a bound.
constexpr double LongestFloodHoldMs = 1000;
constexpr int FloodReads = 10000;
constexpr int FloodWaitMs = 280000;

} // namespace

class DeviceFaultsTest : public WindowFixture
{
    Q_OBJECT

private slots:
    void eachFaultIsLoggedAndTheStationConnectsAgain_data();
    void eachFaultIsLoggedAndTheStationConnectsAgain();
    void eachCauseHasItsLine_data();
    void eachCauseHasItsLine();
    void aDeliveryStopsAtItsBudgetAndTheNextGoesOn();
    void aFloodIsWorkedOffOverTicksEachReadOnce();
    void aPollsReadsReachTheDeviceOnlyOnceKept();

private:
    void startStation(quint16 port);
    int storedReads(int *distinct) const;

    QString m_database;
    QString m_journal;
};

void DeviceFaultsTest::startStation(quint16 port)
{
    const StationSettings settings = newSqliteStation(port);
    m_database = databasePath();
    m_journal = settings.journalPath;
    QVERIFY(startWindow(settings));
    m_window->show();
}

// The rows of PSGIRIS, and how many distinct reads (card and instant) they hold.
int DeviceFaultsTest::storedReads(int *distinct) const
{
    QSet<QString> reads;
    int rows = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "check");
        db.setDatabaseName(m_database);
        db.open();
        QSqlQuery query(QStringLiteral("SELECT PDKSNO, TARIH, SAAT FROM PSGIRIS"), db);
        while (query.next()) {
            ++rows;
            reads.insert(query.value(0).toString() + u' ' + query.value(1).toString() + u' ' +
                         query.value(2).toString());
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    *distinct = int(reads.size());
    return rows;
}

void DeviceFaultsTest::eachFaultIsLoggedAndTheStationConnectsAgain_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("line");
    QTest::newRow("garbage") << "garbage"
                             << "***** Cihaz bağlantısı koptu: cihazdan bozuk veri geldi *****";
    QTest::newRow("stall") << "stall"
                           << "***** Cihaz bağlantısı koptu: cihaz 3 saniye içinde yanıt "
                              "vermedi *****";
    QTest::newRow("truncate") << "truncate"
                              << "***** Cihaz bağlantısı koptu: cihaz yanıtın ortasında "
                                 "bağlantıyı kapattı *****";
    QTest::newRow("drip") << "drip"
                          << "***** Cihaz bağlantısı koptu: cihaz 3 saniye içinde yanıt "
                             "vermedi *****";
}

void DeviceFaultsTest::eachFaultIsLoggedAndTheStationConnectsAgain()
{
    QFETCH(QString, command);
    QFETCH(QString, line);

    Simulator device({QStringLiteral("123;Ayşe Yılmaz")});
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    startStation(device.port());
    m_window->btnBaglan->click();
    QVERIFY(!m_window->btnBaglan->isEnabled());
    TCZKEM &control = *m_window->station().device();
    control.setTimeouts(TCZKEM::ConnectTimeoutMs, ShortReplyMs);
    device.send(command);
    QVERIFY(!device
                 .waitForLine(QRegularExpression(QStringLiteral("^(sent|stalled|truncating|"
                                                                "dripping) ")))
                 .isEmpty());

    const double baselineMs = LoopProbe::idleBaselineMs();
    LoopProbe probe;
    m_window->Timer1Timer(m_window->Timer1);
    QVERIFY(m_window->btnBaglan->isEnabled());
    QCOMPARE(logLines(), (QStringList{QStringLiteral("Cihaza Bağlandı"), line}));
    const double boundMs = LoopProbe::boundMs(LongestHoldMs, baselineMs);
    qInfo("%s: longest hold of the event loop %.1f ms over %d firings (bound %.1f ms, idle "
          "baseline %.1f ms)",
          qPrintable(command), probe.longestGapMs(), probe.firings(), boundMs, baselineMs);
    QVERIFY2(probe.longestGapMs() <= boundMs,
             qPrintable(QString::number(probe.longestGapMs(), 'f', 1)));

    control.setTimeouts(TCZKEM::ConnectTimeoutMs, TCZKEM::ReplyTimeoutMs);
    m_window->btnBaglan->click();
    QVERIFY(!m_window->btnBaglan->isEnabled());
    device.send(QStringLiteral("card 123"));
    QVERIFY(!device.waitForLine(QStringLiteral("queued event")).isEmpty());
    m_window->Timer1Timer(m_window->Timer1);
    QTRY_COMPARE(m_window->tGirisCikis->recordCount(), 1);
    QVERIFY(m_reports.isEmpty());
}

Q_DECLARE_METATYPE(TCZKEM::LinkFault)

void DeviceFaultsTest::eachCauseHasItsLine_data()
{
    QTest::addColumn<TCZKEM::LinkFault>("fault");
    QTest::addColumn<QString>("line");
    using Fault = TCZKEM::LinkFault;
    const QString lost = QStringLiteral("***** Cihaz bağlantısı koptu: %1 *****");
    // A device that just closed keeps the plain "Cihaz bağlantısı koptu".
    QTest::newRow("closed") << Fault::Closed << QString();
    QTest::newRow("closed mid-reply")
        << Fault::ClosedMidReply << lost.arg("cihaz yanıtın ortasında bağlantıyı kapattı");
    QTest::newRow("no reply") << Fault::NoReply << lost.arg("cihaz 3 saniye içinde yanıt vermedi");
    QTest::newRow("bad data") << Fault::BadData << lost.arg("cihazdan bozuk veri geldi");
    QTest::newRow("too many users")
        << Fault::TooManyUsers
        << lost.arg("cihazdaki kullanıcı listesi 1.000.000 kullanıcı sınırını aşıyor");
    QTest::newRow("refused") << Fault::Refused << lost.arg("cihaz bağlantıyı reddetti");
    QTest::newRow("network error") << Fault::NetworkError << lost.arg("ağ hatası");
}

void DeviceFaultsTest::eachCauseHasItsLine()
{
    QFETCH(TCZKEM::LinkFault, fault);
    QFETCH(QString, line);
    QCOMPARE(DeviceFault::logLine(fault).value_or(QString()), line);
}

// With no time to spend, a delivery hands out one event and leaves the rest fetched; the next
// ones go on from there, and each event comes exactly once.
void DeviceFaultsTest::aDeliveryStopsAtItsBudgetAndTheNextGoesOn()
{
    Simulator simulator({QStringLiteral("1;A"), QStringLiteral("2;B"), QStringLiteral("3;C")});
    QVERIFY2(simulator.isListening(), qPrintable(simulator.startError()));
    simulator.send(QStringLiteral("flood 30"));
    QVERIFY(!simulator.waitForLine(QStringLiteral("queued events")).isEmpty());
    TCZKEM device;
    device.setManualAcknowledge(true);
    QList<quint64> ids;
    device.OnHIDNum = [&](QObject *, qint32) {
        ids.append(device.currentEvent()->id);
        device.acknowledge(device.currentEvent()->id);
    };
    QVERIFY(device.Connect_Net(QStringLiteral("127.0.0.1"), simulator.port()));
    for (int tick = 1; tick <= 30; ++tick) {
        QVERIFY(device.ReadRTLog(0));
        DevicePoll::deliver(device, 0, 0);
        QCOMPARE(ids.size(), tick);
    }
    QVERIFY(device.ReadRTLog(0));
    DevicePoll::deliver(device, 0, 0);
    QCOMPARE(ids.size(), 30);
    for (int i = 0; i < 30; ++i)
        QCOMPARE(ids[i], quint64(i + 1));
    simulator.send(QStringLiteral("queue"));
    QCOMPARE(simulator.waitForLine(QStringLiteral("queue")),
             QStringLiteral("queue 0 waiting, acknowledged up to 30"));
}

// flood 10000: the backlog goes over many ticks, none holding the window beyond its budget
// and a read; every read of a known card becomes one row.
void DeviceFaultsTest::aFloodIsWorkedOffOverTicksEachReadOnce()
{
    QStringList users;
    for (int i = 1; i <= 100; ++i)
        users << QStringLiteral("%1;Kişi %1").arg(5000 + i);
    Simulator device(users, QStringLiteral("127.0.0.1:0"), {QStringLiteral("--quiet-polls")});
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    startStation(device.port());
    m_window->btnBaglan->click();
    QVERIFY(!m_window->btnBaglan->isEnabled());
    // The station's own timer polls too; a tick that comes while one runs does nothing.
    device.send(QStringLiteral("flood %1").arg(FloodReads));
    QCOMPARE(device.waitForLine(QStringLiteral("queued events")),
             QStringLiteral("queued events 1 to %1").arg(FloodReads));

    const double baselineMs = LoopProbe::idleBaselineMs();
    LoopProbe probe;
    QElapsedTimer clock;
    clock.start();
    int ticks = 0;
    auto kept = [this] {
        return int(m_window->Memo1->toPlainText().count(QStringLiteral("Okunan Kart > ")));
    };
    // Ticks as fast as the event loop turns: not a wait on an event but the load under which
    // the hold is measured (QTest::qWaitFor would sleep 10 ms between turns and hide it). The
    // comparison after the loop fails when the deadline ends it.
    while (kept() < FloodReads && clock.elapsed() < FloodWaitMs) {
        m_window->Timer1Timer(m_window->Timer1);
        ++ticks;
        QTest::qWait(1);
    }
    QCOMPARE(kept(), FloodReads);
    const double boundMs = LoopProbe::boundMs(LongestFloodHoldMs, baselineMs);
    qInfo("%d reads over %d ticks in %lld ms: longest hold of the event loop %.1f ms (bound %.1f "
          "ms, idle baseline %.1f ms)",
          FloodReads, ticks, clock.elapsed(), probe.longestGapMs(), boundMs, baselineMs);
    QVERIFY2(probe.longestGapMs() <= boundMs,
             qPrintable(QString::number(probe.longestGapMs(), 'f', 1)));

    int distinct = 0;
    QTRY_COMPARE_WITH_TIMEOUT(storedReads(&distinct), FloodReads, FloodWaitMs);
    QCOMPARE(distinct, FloodReads);
    QTRY_COMPARE(m_window->tGirisCikis->pendingRowCount(), 0);
    QCOMPARE(m_window->tGirisCikis->recordCount(), FloodReads);
    QVERIFY(m_reports.isEmpty());
}

// The reads of one poll are kept in one commit. A journal that refuses one of them keeps none,
// and the device is told of none: all come again and are kept, each once, when it works again.
void DeviceFaultsTest::aPollsReadsReachTheDeviceOnlyOnceKept()
{
    constexpr int Reads = 20;
    QStringList users;
    for (int i = 1; i <= Reads; ++i)
        users << QStringLiteral("%1;Kişi %1").arg(i);
    Simulator device(users, QStringLiteral("127.0.0.1:0"), {QStringLiteral("--quiet-polls")});
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    startStation(device.port());
    QVERIFY(WindowStation::pressConnect(*m_window));
    m_window->Timer1->stop();
    QCOMPARE(execOnSqliteFile(m_journal,
                              QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON records WHEN "
                                             "NEW.pdksno = '15' BEGIN SELECT RAISE(ABORT, "
                                             "'disk full'); END")),
             QString());
    device.send(QStringLiteral("flood %1").arg(Reads));
    QVERIFY(!device.waitForLine(QStringLiteral("queued events")).isEmpty());
    m_window->Timer1Timer(m_window->Timer1);
    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports[0].contains(QStringLiteral("disk full")), qPrintable(m_reports[0]));
    QCOMPARE(m_window->station().pendingCount(), 0);
    // The next poll would carry an acknowledgement: nothing was kept, so it carries none.
    m_window->Timer1Timer(m_window->Timer1);
    device.send(QStringLiteral("queue"));
    QCOMPARE(device.waitForLine(QStringLiteral("queue ")),
             QStringLiteral("queue %1 waiting, acknowledged up to 0").arg(Reads));

    QCOMPARE(execOnSqliteFile(m_journal, QStringLiteral("DROP TRIGGER refuse")), QString());
    m_window->Timer1Timer(m_window->Timer1);
    QTRY_COMPARE(m_window->tGirisCikis->recordCount(), Reads);
    m_window->Timer1Timer(m_window->Timer1);
    device.send(QStringLiteral("queue"));
    QCOMPARE(device.waitForLine(QStringLiteral("queue ")),
             QStringLiteral("queue 0 waiting, acknowledged up to %1").arg(Reads));
    int distinct = 0;
    QTRY_COMPARE(storedReads(&distinct), Reads);
    QCOMPARE(distinct, Reads);
    QTRY_COMPARE(m_window->tGirisCikis->pendingRowCount(), 0);
    QCOMPARE(m_reports.size(), 1);
}

QTEST_MAIN(DeviceFaultsTest)
#include "tst_devicefaults.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// The record path under the faults a site meets, with the real programs: the window
// (kapikarti, offscreen) and the service (kapikarti --service), the simulator over TCP and the
// private PostgreSQL server. Each case runs for both faces of the station.
#include "PgServer.h"
#include "Simulator.h"
#include "StationRun.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int WaitMs = 60'000;
constexpr qint64 CloseBoundMs = StationRun::CloseBoundMs;

// count users, the known cards 1001 to 1003 among the last ones, so that a cut read lacks them.
QStringList manyUsers(int count)
{
    QStringList users;
    users.reserve(count);
    for (int i = 0; i < count - 3; ++i)
        users.append(QStringLiteral("%1;Kullanıcı %2").arg(500000 + i).arg(i));
    users << QStringLiteral("1001;Ayşe Yılmaz") << QStringLiteral("1002;İsmail Ağaoğlu")
          << QStringLiteral("1003;Işık Öztürk");
    return users;
}

// The device holds no read that waits for the station's acknowledgement (sent at its polls).
bool deviceForgotEveryRead(Simulator &device)
{
    device.send(QStringLiteral("queue"));
    return device.waitForLine(QStringLiteral("queue "))
        .startsWith(QStringLiteral("queue 0 waiting"));
}

QString at(const QDateTime &time)
{
    return time.toString(Qt::ISODateWithMs);
}

} // namespace

class RecordPathTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void aUserListCutByALostLinkLosesNoRead_data();
    void aUserListCutByALostLinkLosesNoRead();
    void aStopDuringAUserReadIsBoundedAndLosesNothing_data();
    void aStopDuringAUserReadIsBoundedAndLosesNothing();

private:
    QStringList storedReads() const;

    QTemporaryDir m_dir;
    std::unique_ptr<PgServer> m_pg;
    QDateTime m_day;
};

void RecordPathTest::initTestCase()
{
    if (!PgServer::configured())
        QSKIP("no PostgreSQL server (scripts/test starts one)");
    if (qEnvironmentVariableIsEmpty("KAPIKARTI_STATION"))
        QSKIP("KAPIKARTI_STATION names no station program");
    m_day = QDate::currentDate().addDays(-1).startOfDay();
}

void RecordPathTest::init()
{
    m_pg = std::make_unique<PgServer>();
    QVERIFY2(m_pg->error().isEmpty(), qPrintable(m_pg->error()));
    QCOMPARE(m_pg->createStationTables(), QString());
}

QStringList RecordPathTest::storedReads() const
{
    return m_pg->storedRecords(QStringLiteral("TARIH, SAAT, PDKSNO"));
}

void RecordPathTest::aUserListCutByALostLinkLosesNoRead_data()
{
    QTest::addColumn<bool>("window");
    QTest::newRow("service") << false;
    QTest::newRow("window") << true;
}

// The link drops after the first page of a long user list and comes back at once: the list is
// not taken as read, so the punch stored while no station ran and the live read are both
// recorded, once, with their own times.
void RecordPathTest::aUserListCutByALostLinkLosesNoRead()
{
    QFETCH(bool, window);
    Simulator device(manyUsers(200'000));
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    const QDateTime stored = m_day.addSecs(8 * 3600);
    device.send(QStringLiteral("offline 1001 at %1").arg(at(stored)));
    QVERIFY(!device.waitForLine(QStringLiteral("stored punch 1")).isEmpty());

    QTemporaryDir state;
    StationRun station(state.path(), window, device.port(),
                       m_pg->connectionString(PgServer::Access::Qpsql));
    QVERIFY(station.started());
    QVERIFY(!device.waitForLine(QStringLiteral("ReadAllUserID 0"), WaitMs).isEmpty());
    device.send(QStringLiteral("drop"));
    QVERIFY(!device.waitForLine(QStringLiteral("dropped")).isEmpty());
    const QDateTime live = m_day.addSecs(9 * 3600);
    device.send(QStringLiteral("card 1002 at %1").arg(at(live)));

    const QString date = m_day.date().toString(Qt::ISODate);
    const QStringList expected{QStringLiteral("1001 Ayşe Yılmaz %1 08:00:00.000").arg(date),
                               QStringLiteral("1002 İsmail Ağaoğlu %1 09:00:00.000").arg(date)};
    QTRY_COMPARE_WITH_TIMEOUT(storedReads(), expected, WaitMs);
    QVERIFY2(!station.log().contains(QStringLiteral("tanınmayan")) ||
                 station.log().contains(QStringLiteral("0 tanınmayan kart")),
             qPrintable(station.log()));
    // Nothing more comes of it: the device forgot both once they were kept (told at a poll).
    QTRY_VERIFY_WITH_TIMEOUT(deviceForgotEveryRead(device), WaitMs);
    QCOMPARE(storedReads(), expected);
    QVERIFY(station.terminate() >= 0);
}

void RecordPathTest::aStopDuringAUserReadIsBoundedAndLosesNothing_data()
{
    QTest::addColumn<bool>("window");
    QTest::newRow("service") << false;
    QTest::newRow("window") << true;
}

// SIGTERM (which closes the window as its close button does) while the station reads 100,000
// users for a card: the process is gone within the bound; the read stays on the device and the
// next start records it once.
void RecordPathTest::aStopDuringAUserReadIsBoundedAndLosesNothing()
{
    QFETCH(bool, window);
    Simulator device(manyUsers(100'000));
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    const QDateTime read = m_day.addSecs(10 * 3600);
    device.send(QStringLiteral("card 1003 at %1").arg(at(read)));
    QVERIFY(!device.waitForLine(QStringLiteral("queued event 1")).isEmpty());

    QTemporaryDir state;
    const QString connection = m_pg->connectionString(PgServer::Access::Qpsql);
    {
        StationRun station(state.path(), window, device.port(), connection);
        QVERIFY(station.started());
        QVERIFY(!device.waitForLine(QStringLiteral("ReadAllUserID 0"), WaitMs).isEmpty());
        const qint64 stopMs = station.terminate();
        qInfo("ended %lld ms after SIGTERM during the user read", stopMs);
        QVERIFY2(stopMs >= 0 && stopMs <= CloseBoundMs, qPrintable(station.log()));
        QCOMPARE(station.exitCode(), 0);
    }
    StationRun again(state.path(), window, device.port(), connection);
    QVERIFY(again.started());
    const QString date = m_day.date().toString(Qt::ISODate);
    QTRY_COMPARE_WITH_TIMEOUT(
        storedReads(), QStringList{QStringLiteral("1003 Işık Öztürk %1 10:00:00.000").arg(date)},
        WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(deviceForgotEveryRead(device), WaitMs);
    // Idle with 100,000 users in its card list: a stop is as quick.
    const qint64 idleStopMs = again.terminate();
    qInfo("ended %lld ms after SIGTERM while idle with the users loaded", idleStopMs);
    QVERIFY2(idleStopMs >= 0 && idleStopMs <= CloseBoundMs, qPrintable(again.log()));
    QCOMPARE(again.exitCode(), 0);
}

QTEST_GUILESS_MAIN(RecordPathTest)
#include "tst_recordpath.moc"

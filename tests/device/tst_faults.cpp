// SPDX-License-Identifier: GPL-3.0-or-later
// The device control against a device that breaks the protocol (the simulator's fault
// commands): each ends the link with its own cause, reported once, within the reply time-out
// and without holding the event loop; the next connect works and nothing is lost.
#include "LoopProbe.h"
#include "Simulator.h"
#include "TCZKEM.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

const QString Loopback = QStringLiteral("127.0.0.1");
// What the control needs at most between two turns of the event loop.
constexpr double LongestHoldMs = 50;
// The reply time-out set on the control under test, so that a silent device costs half a
// second instead of the default three.
constexpr int ShortReplyMs = 500;
// The short reply time-out, and what a loaded machine may add to it; still below the default
// time-out, so a control that ignored its own setting fails.
constexpr qint64 FaultBoundMs = ShortReplyMs + 2000;
static_assert(FaultBoundMs < TCZKEM::ReplyTimeoutMs);

QList<qint32> deliverAll(TCZKEM &device)
{
    QList<qint32> cards;
    device.OnHIDNum = [&](QObject *, qint32 card) { cards.append(card); };
    while (device.GetRTLog(0)) {
    }
    device.OnHIDNum = {};
    return cards;
}

} // namespace

Q_DECLARE_METATYPE(TCZKEM::LinkFault)

class TestFaults : public QObject
{
    Q_OBJECT
private slots:
    void eachFaultEndsTheLinkWithItsCause_data();
    void eachFaultEndsTheLinkWithItsCause();
    void aUserListBeyondTheLimitIsRefusedWithItsCause();
};

void TestFaults::eachFaultEndsTheLinkWithItsCause_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("output");
    QTest::addColumn<TCZKEM::LinkFault>("fault");
    QTest::addColumn<QString>("error");

    using Fault = TCZKEM::LinkFault;
    QTest::newRow("garbage") << "garbage"
                             << "sent 64 random bytes to 127.0.0.1" << Fault::BadData
                             << "bad frame from the device: bad magic";
    QTest::newRow("stall") << "stall"
                           << "stalled 127.0.0.1" << Fault::NoReply
                           << "no reply to ReadRTLog within 500 ms";
    QTest::newRow("truncate") << "truncate"
                              << "truncating the next reply to 127.0.0.1" << Fault::ClosedMidReply
                              << "the device closed the connection after 18 bytes of a reply";
    QTest::newRow("drip") << "drip"
                          << "dripping to 127.0.0.1" << Fault::NoReply
                          << "no reply to ReadRTLog within 500 ms";
    QTest::newRow("drop") << "drop"
                          << "dropped 127.0.0.1" << Fault::Closed
                          << "the device closed the connection";
}

void TestFaults::eachFaultEndsTheLinkWithItsCause()
{
    QFETCH(QString, command);
    QFETCH(QString, output);
    QFETCH(TCZKEM::LinkFault, fault);
    QFETCH(QString, error);

    Simulator simulator;
    QVERIFY2(simulator.isListening(), qPrintable(simulator.startError()));
    TCZKEM device;
    int disconnects = 0;
    QString cause;
    device.OnDisConnected = [&](QObject *) {
        ++disconnects;
        cause = device.lastError();
    };
    QVERIFY(device.Connect_Net(Loopback, simulator.port()));
    device.setTimeouts(TCZKEM::ConnectTimeoutMs, ShortReplyMs);
    simulator.send(QStringLiteral("card 7"));
    QVERIFY(!simulator.waitForLine(QStringLiteral("queued event")).isEmpty());

    const double baselineMs = LoopProbe::idleBaselineMs();
    simulator.send(command);
    QCOMPARE(simulator.waitForLine(output.section(QLatin1Char(' '), 0, 0)), output);
    LoopProbe probe;
    QElapsedTimer clock;
    clock.start();
    // A dropped link may have been noticed while idle already.
    QVERIFY(!device.ReadRTLog(0));
    const qint64 elapsedMs = clock.elapsed();
    QCOMPARE(disconnects, 1);
    QCOMPARE(device.linkFault(), fault);
    QVERIFY2(cause.startsWith(error), qPrintable(cause));
    const double holdBoundMs = LoopProbe::boundMs(LongestHoldMs, baselineMs);
    qInfo("%s: link lost after %lld ms, longest hold of the event loop %.1f ms (bound %.1f ms, "
          "idle baseline %.1f ms)",
          qPrintable(command), elapsedMs, probe.longestGapMs(), holdBoundMs, baselineMs);
    QVERIFY2(elapsedMs <= FaultBoundMs, qPrintable(QString::number(elapsedMs)));
    QVERIFY2(probe.longestGapMs() <= holdBoundMs,
             qPrintable(QString::number(probe.longestGapMs(), 'f', 1)));

    // The next connect is served normally, and the read that was not taken comes again.
    device.setTimeouts(TCZKEM::ConnectTimeoutMs, TCZKEM::ReplyTimeoutMs);
    QVERIFY2(device.Connect_Net(Loopback, simulator.port()), qPrintable(device.lastError()));
    QVERIFY(device.ReadRTLog(0));
    QCOMPARE(deliverAll(device), QList<qint32>{7});
    QCOMPARE(disconnects, 1);
}

// A device holding more users than a station takes: the read fails with its own cause (the
// station logs it), nothing is handed out, and the link is given up once.
void TestFaults::aUserListBeyondTheLimitIsRefusedWithItsCause()
{
    QStringList users;
    users.reserve(DeviceProtocol::MaxUsers + 1);
    for (int i = 0; i <= DeviceProtocol::MaxUsers; ++i)
        users << QStringLiteral(";");
    Simulator simulator(users);
    QVERIFY2(simulator.isListening(), qPrintable(simulator.startError()));
    TCZKEM device;
    int disconnects = 0;
    device.OnDisConnected = [&](QObject *) { ++disconnects; };
    QVERIFY(device.Connect_Net(Loopback, simulator.port()));
    QVERIFY(!device.ReadAllUserID(0));
    QCOMPARE(device.linkFault(), TCZKEM::LinkFault::TooManyUsers);
    QCOMPARE(device.lastError(), QStringLiteral("the device holds more than 1000000 users"));
    QCOMPARE(disconnects, 1);
    int enroll = 0;
    int privilege = 0;
    bool enabled = false;
    QString name;
    QString password;
    QVERIFY(!device.GetAllUserInfo(0, enroll, name, password, privilege, enabled));
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
#include "Frame.h"
#include "LoopProbe.h"
#include "Messages.h"
#include "Simulator.h"
#include "TCZKEM.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <future>
#include <memory>
#include <thread>

using namespace DeviceProtocol;

namespace {

// The failing connects run with short time-outs set on the control, so that a silent peer costs
// a second instead of three.
constexpr int ShortTimeoutMs = 1000;
// A connect attempt may take the connect and the greeting time-outs; the rest is slack for a
// loaded machine and the sanitizers. Below the default time-outs, so a control that ignored its
// own setting fails.
constexpr qint64 ConnectBoundMs = 2 * ShortTimeoutMs + 3000;
// The bound is 2 * 1000 + 3000 = 5000 ms. If the defaults were lowered so far that they add up to
// 5000 ms or less, the timing checks would no longer show that setTimeouts has an effect, so the
// build stops.
static_assert(ConnectBoundMs < TCZKEM::ConnectTimeoutMs + TCZKEM::ReplyTimeoutMs);
const QString Loopback = QStringLiteral("127.0.0.1");

// A peer that behaves badly on its own thread, since the station blocks the test's thread
// while it connects: accepts one connection, waits for the greeting, answers with fixed bytes
// and then closes (when told to) or leaves the connection open until the station closes it.
class ScriptedPeer
{
public:
    // Close ends the connection after the answer, so the station sees it drop; StayOpen leaves the
    // station waiting until its own time-out or its own decision to hang up.
    enum class Then { Close, StayOpen };

    // Returns only when the port is known, so port() can be used right away. The thread does all
    // the socket work, because the Qt sockets have to be used in the thread they were made in.
    ScriptedPeer(QByteArray answer, Then then)
    {
        std::promise<quint16> listening;
        m_port = 0;
        auto portFuture = listening.get_future();
        // The promise can only be moved, hence the capture by move, and setting it changes the
        // captured copy, hence mutable.
        m_thread = std::thread([answer, then, promise = std::move(listening)]() mutable {
            QTcpServer server;
            // Port 0 lets the system choose a free one, which keeps parallel test runs from
            // colliding.
            server.listen(QHostAddress::LocalHost, 0);
            promise.set_value(server.serverPort());
            // A station that never connects can't hang the test: the wait runs out, the thread
            // ends and the destructor's join returns.
            if (!server.waitForNewConnection(ConnectBoundMs))
                return;
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            // The answer goes out only after the station's greeting has arrived or the wait has
            // run out, so that it is seen as a reply.
            socket->waitForReadyRead(ConnectBoundMs);
            socket->readAll();
            socket->write(answer);
            socket->waitForBytesWritten(ConnectBoundMs);
            if (then == Then::Close)
                socket->disconnectFromHost();
            else
                socket->waitForDisconnected(ConnectBoundMs);
        });
        m_port = portFuture.get();
    }
    // A std::thread that is destroyed while still joinable ends the program, so the join is
    // needed. It may block until the peer's current wait is over.
    ~ScriptedPeer() { m_thread.join(); }
    quint16 port() const { return m_port; }

private:
    std::thread m_thread;
    quint16 m_port;
};

// The sequence is a parameter so that a reply can be made that doesn't belong to the request; a
// correct one answers the first request with 1.
QByteArray helloReply(quint32 sequence, const QByteArray &payload)
{
    return encodeFrame(Frame{MessageType::HelloReply, sequence, payload});
}

} // namespace

// Needed for the expected fault to be a column of the test tables.
Q_DECLARE_METATYPE(TCZKEM::LinkFault)

class TestConnect : public QObject
{
    Q_OBJECT
private slots:
    void connectsAndGreets();
    void reachesTheDeviceByName();
    void failsWithoutDevice_data();
    void failsWithoutDevice();
    void failsWhereNothingAnswers_data();
    void failsWhereNothingAnswers();
    void failsWithBadPeer_data();
    void failsWithBadPeer();
    void requestsCarryTheMachineNumber_data();
    void requestsCarryTheMachineNumber();
    void connectingAgainReplacesTheLink();
    void secondStationIsRefused();
    void callsWithoutConnectionFailQuietly();
};

// The plain good case: after the greeting, a request must work over the same link. The simulator's
// log lines show what reached the other side, apart from what the control itself reports.
void TestConnect::connectsAndGreets()
{
    Simulator simulator;
    QVERIFY2(simulator.isListening(), qPrintable(simulator.startError()));
    QObject owner;
    auto *device = new TCZKEM(&owner);
    QCOMPARE(device->parent(), &owner);

    QVERIFY2(device->Connect_Net(Loopback, simulator.port()), qPrintable(device->lastError()));
    QCOMPARE(simulator.waitForLine(QStringLiteral("Connect_Net")),
             QStringLiteral("Connect_Net 127.0.0.1"));
    QVERIFY(device->ReadRTLog(0));
    QCOMPARE(simulator.waitForLine(QStringLiteral("ReadRTLog")), QStringLiteral("ReadRTLog 0"));
    // Nothing was put into the simulator to be read, so the successful ReadRTLog leaves no record
    // to fetch.
    QVERIFY(!device->GetRTLog(0));
}

// The device by its name: each address the name gives is tried.
void TestConnect::reachesTheDeviceByName()
{
    Simulator simulator;
    QVERIFY2(simulator.isListening(), qPrintable(simulator.startError()));
    TCZKEM device;
    QVERIFY2(device.Connect_Net(QStringLiteral("localhost"), simulator.port()),
             qPrintable(device.lastError()));
    // The log names the IPv4 loopback, so the link was made to the simulator there, whatever other
    // addresses localhost may give.
    QCOMPARE(simulator.waitForLine(QStringLiteral("Connect_Net")),
             QStringLiteral("Connect_Net 127.0.0.1"));
    QVERIFY(device.ReadRTLog(0));
}

void TestConnect::failsWithoutDevice_data()
{
    QTest::addColumn<QString>("address");
    // An int, not quint16, so that 70000 arrives as it is; in 16 bits it would wrap to 4464 and
    // look like a valid port.
    QTest::addColumn<int>("port");
    QTest::addColumn<TCZKEM::LinkFault>("fault");
    QTest::addColumn<QString>("error");

    using Fault = TCZKEM::LinkFault;
    // These rows must fail through an active refusal, not by waiting, and the fault tells that
    // apart from NoAnswer.
    QTest::newRow("nothing listens")
        << Loopback << int(unusedPort()) << Fault::NothingListening << "refused";
    QTest::newRow("nothing listens at the name")
        << "localhost" << int(unusedPort()) << Fault::NothingListening << "refused";
    // .invalid names resolve nowhere (RFC 6761).
    QTest::newRow("a name that does not resolve")
        << "kapi.invalid" << 4370 << Fault::NameNotFound << "does not resolve";
    // An address of blanks only counts as no address and is reported as BadAddress, not as a name
    // that couldn't be found.
    QTest::newRow("no address") << " " << 4370 << Fault::BadAddress << "no device at";
    QTest::newRow("port out of range") << Loopback << 70000 << Fault::BadAddress << "port 70000";
}

void TestConnect::failsWithoutDevice()
{
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(TCZKEM::LinkFault, fault);
    QFETCH(QString, error);

    TCZKEM device;
    device.setTimeouts(ShortTimeoutMs, ShortTimeoutMs);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!device.Connect_Net(address, port));
    // Even the name lookup and the refusals have to end within the 5000 ms bound, since the
    // station is blocked while connecting.
    QVERIFY2(clock.elapsed() < ConnectBoundMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(device.linkFault(), fault);
    QVERIFY2(device.lastError().contains(error), qPrintable(device.lastError()));
}

// A connection that nothing accepts ends with the connect time-out, whether the device was
// given by address or by name.
void TestConnect::failsWhereNothingAnswers_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("address") << Loopback;
    QTest::newRow("name") << "localhost";
}

void TestConnect::failsWhereNothingAnswers()
{
    QFETCH(QString, address);
    UnansweredPort unanswered;
    // Without a usable port the rest would test something else, such as a bad address, so the test
    // stops here.
    QVERIFY(unanswered.port() != 0);
    TCZKEM device;
    device.setTimeouts(ShortTimeoutMs, ShortTimeoutMs);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!device.Connect_Net(address, unanswered.port()));
    const qint64 elapsedMs = clock.elapsed();
    qInfo("no connection after %lld ms (time-out %d ms)", elapsedMs, ShortTimeoutMs);
    // At least 900 ms have to pass, which shows that the time-out ended the attempt and not an
    // early refusal; the tenth is allowance for timers. The upper limit also holds for a name,
    // however many addresses are tried.
    QVERIFY2(elapsedMs >= ShortTimeoutMs * 9 / 10 && elapsedMs < ConnectBoundMs,
             qPrintable(QString::number(elapsedMs)));
    QCOMPARE(device.linkFault(), TCZKEM::LinkFault::NoAnswer);
}

void TestConnect::failsWithBadPeer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<ScriptedPeer::Then>("then");
    QTest::addColumn<QString>("error");
    QTest::addColumn<TCZKEM::LinkFault>("fault");

    using Fault = TCZKEM::LinkFault;
    // A well-formed greeting, so that each row below spoils one thing and the fault can come only
    // from that.
    const QByteArray goodReply = encode(HelloReply{Version, 1, QStringLiteral("x")});
    QTest::newRow("silent") << QByteArray() << ScriptedPeer::Then::StayOpen << "no reply to Hello"
                            << Fault::NoReply;
    QTest::newRow("closes without a word")
        << QByteArray() << ScriptedPeer::Then::Close << "closed the connection" << Fault::Closed;
    QTest::newRow("speaks something else")
        << QByteArray("SSH-2.0-OpenSSH\r\n") << ScriptedPeer::Then::StayOpen << "bad magic"
        << Fault::NotOurDevice;
    // Fourteen bytes reach past the length field but not to the end of the frame. The control must
    // go on waiting for the rest and then report a time-out, not a broken frame.
    QTest::newRow("half a reply, then silence")
        << helloReply(1, goodReply).left(14) << ScriptedPeer::Then::StayOpen << "no reply to Hello"
        << Fault::NoReply;
    // Keeps the first 8 bytes and puts its own length after them: 00 20 00 00 with the highest
    // byte first is 0x200000, or 2097152. The size is given because the literal contains zero
    // bytes. The frame has to be turned down on the length alone, as no payload follows.
    QTest::newRow("oversized frame")
        << helloReply(1, goodReply).left(8) + QByteArray("\x00\x20\x00\x00", 4)
        << ScriptedPeer::Then::StayOpen << "payload length 2097152" << Fault::NotOurDevice;
    QTest::newRow("another protocol version")
        << helloReply(1, encode(HelloReply{2, 1, QStringLiteral("x")}))
        << ScriptedPeer::Then::StayOpen << "protocol version 2, this station 1"
        << Fault::NotOurDevice;
    // The first request of a link has sequence 1, so a reply numbered 9 can't belong to it.
    QTest::newRow("wrong sequence") << helloReply(9, goodReply) << ScriptedPeer::Then::StayOpen
                                    << "sequence 9, expected 1" << Fault::NotOurDevice;
    QTest::newRow("wrong reply type")
        << encodeFrame(Frame{MessageType::EnableDeviceReply, 1, {}}) << ScriptedPeer::Then::StayOpen
        << "EnableDeviceReply came where HelloReply was expected" << Fault::NotOurDevice;
    // The Error frame is well formed and answers the right request, so the fault is Refused and
    // not NotOurDevice. The device's own text, with its Turkish letter, has to reach lastError.
    QTest::newRow("refusal") << encodeFrame(Frame{MessageType::Error, 1,
                                                  encode(ErrorReply{quint16(ErrorCode::Busy),
                                                                    QStringLiteral("meşgul")})})
                             << ScriptedPeer::Then::StayOpen << "the device refused: meşgul"
                             << Fault::Refused;
}

void TestConnect::failsWithBadPeer()
{
    QFETCH(QByteArray, answer);
    QFETCH(ScriptedPeer::Then, then);
    QFETCH(QString, error);
    QFETCH(TCZKEM::LinkFault, fault);

    // Declared before device, so it is destroyed after it: a link still open is dropped first, and
    // the join doesn't have to sit out the peer's wait.
    ScriptedPeer peer(answer, then);
    TCZKEM device;
    device.setTimeouts(ShortTimeoutMs, ShortTimeoutMs);
    int disconnects = 0;
    device.OnDisConnected = [&](QObject *) { ++disconnects; };
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!device.Connect_Net(Loopback, peer.port()));
    QVERIFY2(clock.elapsed() < ConnectBoundMs, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(device.lastError().contains(error), qPrintable(device.lastError()));
    QCOMPARE(device.linkFault(), fault);
    // A link that never came up is not lost.
    QCOMPARE(disconnects, 0);
    // The failed attempt must leave nothing that later requests would take for a working link.
    QVERIFY(!device.ReadRTLog(0));
}

void TestConnect::requestsCarryTheMachineNumber_data()
{
    QTest::addColumn<int>("machine");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("line");

    QTest::newRow("ReadRTLog 0") << 0 << "ReadRTLog"
                                 << "ReadRTLog 0";
    QTest::newRow("ReadRTLog 3") << 3 << "ReadRTLog"
                                 << "ReadRTLog 3";
    QTest::newRow("EnableDevice false") << 0 << "EnableDevice false"
                                        << "EnableDevice 0 false";
    QTest::newRow("EnableDevice true") << 0 << "EnableDevice true"
                                       << "EnableDevice 0 true";
    QTest::newRow("EnableDevice 2") << 2 << "EnableDevice true"
                                    << "EnableDevice 2 true";
    QTest::newRow("ReadAllUserID 0") << 0 << "ReadAllUserID"
                                     << "ReadAllUserID 0";
    // A negative machine number has to cross the wire with its sign.
    QTest::newRow("ReadAllUserID -1") << -1 << "ReadAllUserID"
                                      << "ReadAllUserID -1";
}

void TestConnect::requestsCarryTheMachineNumber()
{
    QFETCH(int, machine);
    QFETCH(QString, call);
    QFETCH(QString, line);

    Simulator simulator;
    QVERIFY2(simulator.isListening(), qPrintable(simulator.startError()));
    TCZKEM device;
    QVERIFY(device.Connect_Net(Loopback, simulator.port()));
    bool ok = false;
    // A call name that matches no branch leaves ok false, so a misspelt data row fails at the next
    // check instead of passing untested.
    if (call == QLatin1String("ReadRTLog"))
        ok = device.ReadRTLog(machine);
    else if (call == QLatin1String("EnableDevice false"))
        ok = device.EnableDevice(machine, false);
    else if (call == QLatin1String("EnableDevice true"))
        ok = device.EnableDevice(machine, true);
    else if (call == QLatin1String("ReadAllUserID"))
        ok = device.ReadAllUserID(machine);
    QVERIFY2(ok, qPrintable(device.lastError()));
    // Waits for a line by its first word and compares the whole, so "EnableDevice 0 false" is
    // found by EnableDevice and a wrong number or flag shows up in the comparison.
    QCOMPARE(simulator.waitForLine(line.section(QLatin1Char(' '), 0, 0)), line);
}

void TestConnect::connectingAgainReplacesTheLink()
{
    Simulator simulator;
    QVERIFY2(simulator.isListening(), qPrintable(simulator.startError()));
    TCZKEM device;
    int disconnects = 0;
    device.OnDisConnected = [&](QObject *) { ++disconnects; };

    QVERIFY(device.Connect_Net(Loopback, simulator.port()));
    // Lets the first greeting arrive before the second connect, so the simulator has really taken
    // the first link by then.
    QVERIFY(!simulator.waitForLine(QStringLiteral("Connect_Net")).isEmpty());
    // The old link has to go before the new greeting: the simulator turns away a second station as
    // busy, as secondStationIsRefused shows, so a link left open would make this call fail.
    QVERIFY(device.Connect_Net(Loopback, simulator.port()));
    QCOMPARE(simulator.waitForLine(QStringLiteral("disconnected")),
             QStringLiteral("disconnected 127.0.0.1"));
    QVERIFY(!simulator.waitForLine(QStringLiteral("Connect_Net")).isEmpty());
    QVERIFY(device.ReadRTLog(0));
    // The caller dropped the old link itself: that is no lost connection.
    QCOMPARE(disconnects, 0);
}

void TestConnect::secondStationIsRefused()
{
    Simulator simulator;
    QVERIFY2(simulator.isListening(), qPrintable(simulator.startError()));
    TCZKEM first;
    TCZKEM second;
    QVERIFY(first.Connect_Net(Loopback, simulator.port()));

    // The first station is still connected, so the refusal comes from the device in answer to the
    // greeting; the TCP connection itself is accepted.
    QVERIFY(!second.Connect_Net(Loopback, simulator.port()));
    QVERIFY2(second.lastError().contains(QStringLiteral("busy")), qPrintable(second.lastError()));
    QVERIFY(!simulator.waitForLine(QStringLiteral("error: refused 127.0.0.1: busy")).isEmpty());
    // Turning the second station away must not disturb the link of the first.
    QVERIFY(first.ReadRTLog(0));
}

// Without a link each call returns false and no event handler runs, so a caller needs to look only
// at the return value.
void TestConnect::callsWithoutConnectionFailQuietly()
{
    TCZKEM device;
    int events = 0;
    device.OnHIDNum = [&](QObject *, qint32) { ++events; };
    device.OnDisConnected = [&](QObject *) { ++events; };
    int enroll = -7;
    QString name = QStringLiteral("unchanged");
    QString password;
    QString card = QStringLiteral("unchanged");
    int privilege = -7;
    bool enabled = false;

    QVERIFY(!device.ReadRTLog(0));
    QVERIFY(!device.GetRTLog(0));
    QVERIFY(!device.EnableDevice(0, true));
    QVERIFY(!device.ReadAllUserID(0));
    QVERIFY(!device.GetAllUserInfo(0, enroll, name, password, privilege, enabled));
    QVERIFY(!device.GetStrCardNumber(card));
    // The two failing reads treat their output differently: GetStrCardNumber empties the text, so
    // an old card number can't be taken for a new one, while GetAllUserInfo leaves the name as it
    // was.
    QVERIFY(card.isEmpty());
    QCOMPARE(name, QStringLiteral("unchanged"));
    QCOMPARE(events, 0);
}

QTEST_GUILESS_MAIN(TestConnect)
#include "tst_connect.moc"

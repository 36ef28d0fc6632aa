// SPDX-License-Identifier: GPL-3.0-or-later
#include "Frame.h"
#include "Messages.h"
#include "Simulator.h"
#include "TCZKEM.h"

#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>
#include <vector>

using namespace DeviceProtocol;

namespace {

// Checks the device simulator from outside, through its console, its exit code and its TCP port.
// Well-behaved traffic comes from a TCZKEM control, while RawStation sends bytes the control would
// not send and reads the answers frame by frame. After a fault most tests call servesAStation,
// which shows that the damage stayed with the one connection. Console commands are confirmed by a
// printed line, and tests wait for that line before they rely on the command's effect. The
// start-up tests run the program directly and judge its output and exit code.
const QString Loopback = QStringLiteral("127.0.0.1");
// The bound on a single wait, not an expected duration. It must stay above the device's
// three-second limit for a greeting, or dropsAStationThatNeverGreets would give up before the
// error arrives.
constexpr int WaitMs = 10000;

QByteArray frame(MessageType type, quint32 sequence, const QByteArray &payload)
{
    return encodeFrame(Frame{type, sequence, payload});
}

// The greeting that has to precede any other request on a connection. It takes sequence 1 by
// default, so the tests number their following requests from 2.
QByteArray hello(quint32 sequence = 1)
{
    return frame(MessageType::Hello, sequence, encode(Hello{Version, QStringLiteral("raw")}));
}

// A hand-driven station: raw bytes out, frames back.
class RawStation
{
public:
    bool open(quint16 port)
    {
        // Reads only what the test asks for: the rest waits in the kernel, as at a station
        // that does not read.
        m_socket.setReadBufferSize(64 * 1024);
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        // The raw station works with blocking calls throughout, so a test needs no event loop of
        // its own to drive it.
        return m_socket.waitForConnected(WaitMs);
    }
    void write(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        // Without an event loop QTcpSocket would leave the bytes in its own buffer; waiting pushes
        // them to the kernel.
        m_socket.waitForBytesWritten(WaitMs);
    }
    // The next frame from the device; none when it closed or fell silent first.
    std::optional<Frame> next()
    {
        // Decodes what is buffered before looking at the socket, so a frame that arrived together
        // with the close is still returned. An incomplete frame leads to another wait and another
        // attempt on the longer buffer.
        for (;;) {
            m_buffer += m_socket.readAll();
            const DecodeResult result = decodeFrame(m_buffer);
            if (result.status == DecodeResult::Status::Complete) {
                // Removes only the decoded frame; a second one received in the same read stays for
                // the next call.
                m_buffer.remove(0, result.consumed);
                return result.frame;
            }
            if (result.status == DecodeResult::Status::Invalid ||
                m_socket.state() != QAbstractSocket::ConnectedState ||
                !m_socket.waitForReadyRead(WaitMs))
                return std::nullopt;
        }
    }
    bool closedByDevice()
    {
        // The state is tested first because waitForDisconnected returns false on a socket that is
        // already unconnected, which would read as "not closed".
        return m_socket.state() == QAbstractSocket::UnconnectedState ||
               m_socket.waitForDisconnected(WaitMs);
    }
    // abort drops the connection at once, without waiting for pending data, like a station that
    // vanishes.
    void close() { m_socket.abort(); }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
};

// The simulator still serves a proper station.
bool servesAStation(Simulator &simulator)
{
    // Plays one whole visit: a read is queued, a control connects, fetches it and leaves when it
    // goes out of scope. The result must be exactly card 31, so the function also fails if an
    // earlier test step left other reads in the queue.
    TCZKEM device;
    QList<qint32> cards;
    device.OnHIDNum = [&](QObject *, qint32 card) { cards.append(card); };
    simulator.send(QStringLiteral("card 31"));
    if (simulator.waitForLine(QStringLiteral("queued event")).isEmpty() ||
        !device.Connect_Net(Loopback, simulator.port()) || !device.ReadRTLog(0))
        return false;
    while (device.GetRTLog(0)) {
    }
    return cards == QList<qint32>{31};
}

} // namespace

class TestSimulator : public QObject
{
    Q_OBJECT
private slots:
    void survivesBadInput_data();
    void survivesBadInput();
    void punchLogIsPagedAndSurvivesARestart();
    void consoleRejectsBadCommands_data();
    void consoleRejectsBadCommands();
    void listsUsers();
    void quietPollsLeaveOutOnlyThePolls();
    void endOfInputDoesNotStopIt();
    void faultCommandsNeedAStation_data();
    void faultCommandsNeedAStation();
    void floodQueuesEventsAtOnce();
    void dropsAStationThatNeverGreets();
    void holdsFewSilentClientsAndServesAGreetedStationBesideThem();
    void holdsBackAStationThatDoesNotRead();
    void refusesABadStart_data();
    void refusesABadStart();
};

void TestSimulator::survivesBadInput_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("stationCloses");
    QTest::addColumn<quint16>("code"); // of the error the device answers with, 0: none
    QTest::addColumn<quint32>("sequence");
    QTest::addColumn<QString>("message");

    // The first 8 bytes of a good Hello are kept and the 4-byte length after them becomes
    // 0x7fffffff, about 2 GB. The device must refuse on the header alone, since no such payload
    // ever follows.
    QByteArray oversized = hello().left(8);
    oversized += QByteArray("\x7f\xff\xff\xff", 4);
    QByteArray badFlags = hello();
    // The fourth header byte holds the flags, after two bytes of magic and the type.
    badFlags[3] = 1;
    // The payload is version 1 and then a name length of 7 with no name behind it. The explicit
    // size 3 is needed because the text starts with a zero byte.
    QByteArray shortHello = frame(MessageType::Hello, 1, QByteArray("\0\1\7", 3));

    // The rows follow one rule for the sequence of the error: a fault in the header is answered
    // with 0, a fault in the payload or in the order of requests with the number of the offending
    // frame.
    const auto malformed = quint16(ErrorCode::Malformed);
    QTest::newRow("text") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << false << malformed
                          << 0u << "bad magic";
    QTest::newRow("zero bytes") << QByteArray(64, '\0') << false << malformed << 0u << "bad magic";
    QTest::newRow("unknown type") << QByteArray("KC\x33\0", 4) << false << malformed << 0u
                                  << "unknown message type 0x33";
    QTest::newRow("flags set") << badFlags << false << malformed << 0u << "flags must be 0";
    QTest::newRow("oversized length")
        << oversized << false << malformed << 0u << "exceeds the limit";
    QTest::newRow("name past the end")
        << shortHello << false << malformed << 1u << "station name needs 7 bytes";
    QTest::newRow("request before Hello")
        << frame(MessageType::ReadRTLog, 4, encode(ReadRTLogRequest{})) << false
        << quint16(ErrorCode::NotGreeted) << 4u << "ReadRTLog before Hello";
    QTest::newRow("another protocol version")
        << frame(MessageType::Hello, 1, encode(Hello{7, QStringLiteral("future")})) << false
        << quint16(ErrorCode::VersionMismatch) << 1u
        << "the station speaks protocol version 7, this device 1";
    // The payload is four zero bytes and then a flag of 2, where only 0 and 1 make sense. The
    // greeting goes out in the same write, so the device also has to split the two frames.
    QTest::newRow("malformed request after Hello")
        << hello() + frame(MessageType::EnableDevice, 2, QByteArray("\0\0\0\0\2", 5)) << false
        << malformed << 2u << "flag is 2";
    QTest::newRow("a reply sent to the device")
        << hello() + frame(MessageType::EnableDeviceReply, 2, {}) << false << malformed << 2u
        << "a station does not send EnableDeviceReply";
    // Nine bytes end inside the length field, so the device is still waiting for the rest of the
    // header when the connection breaks. There is nobody left to answer, hence no code.
    QTest::newRow("half a frame, then gone")
        << hello().left(9) << true << quint16(0) << 0u << QString();
}

void TestSimulator::survivesBadInput()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, stationCloses);
    QFETCH(quint16, code);
    QFETCH(quint32, sequence);
    QFETCH(QString, message);

    Simulator simulator;
    QVERIFY2(simulator.isListening(), qPrintable(simulator.startError()));
    RawStation raw;
    QVERIFY(raw.open(simulator.port()));
    raw.write(input);
    if (stationCloses) {
        raw.close();
        // A station that left is reported as an ordinary disconnect, not as one the device
        // dropped.
        QCOMPARE(simulator.waitForLine(QStringLiteral("disconnected")),
                 QStringLiteral("disconnected 127.0.0.1"));
    } else {
        // Rows that start with a good Hello get a HelloReply first; it is skipped so that the
        // checks below meet the error in all rows.
        std::optional<Frame> reply = raw.next();
        if (reply && reply->type == MessageType::HelloReply)
            reply = raw.next();
        QVERIFY(reply);
        QCOMPARE(reply->type, MessageType::Error);
        QCOMPARE(reply->sequence, sequence);
        const auto error = decodeErrorReply(reply->payload, nullptr);
        QVERIFY(error);
        QCOMPARE(error->code, code);
        QVERIFY2(error->message.contains(message), qPrintable(error->message));
        // The error is the last frame of the connection: after bad input the device closes instead
        // of looking for the next frame boundary.
        QVERIFY(raw.closedByDevice());
        const QString line = simulator.waitForLine(QStringLiteral("error: dropped 127.0.0.1: "));
        QVERIFY2(line.contains(message), qPrintable(line));
    }
    // A new connection on the same simulator must work, and the exit code 0 below shows that the
    // process itself was not harmed.
    QVERIFY(servesAStation(simulator));
    QCOMPARE(simulator.stop(), 0);
}

// Every read, live or "offline", goes into the punch log, which the station reads in pages from
// a position; with --punch-log it survives a restart of the simulator, under the same log id.
void TestSimulator::punchLogIsPagedAndSurvivesARestart()
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("punches.log"));
    // The 125 milliseconds are there to show that times keep their fraction on the console, in the
    // log and over the wire.
    const QDateTime first(QDate(2026, 3, 1), QTime(8, 0, 0, 125));
    // Declared outside the block so that it outlives the first simulator, which has to be gone
    // before the second one opens the same log file.
    quint64 logId = 0;
    {
        Simulator simulator({}, QStringLiteral("127.0.0.1:0"),
                            {QStringLiteral("--punch-log"), logPath});
        QVERIFY2(simulator.isListening(), qPrintable(simulator.startError()));
        simulator.send(QStringLiteral("card 7 at %1").arg(first.toString(Qt::ISODateWithMs)));
        QVERIFY(!simulator.waitForLine(QStringLiteral("queued event 1 card 7")).isEmpty());
        // The live read took position 1, so offline read i lands on position i + 1 with card 1000
        // + i, i seconds after the first. The last one is position 1201 with card 2200.
        for (int i = 1; i <= 1200; ++i)
            simulator.send(QStringLiteral("offline %1 at %2")
                               .arg(1000 + i)
                               .arg(first.addSecs(i).toString(Qt::ISODateWithMs)));
        // Waiting for the last line is enough, as the commands are carried out in the order sent.
        QVERIFY(!simulator.waitForLine(QStringLiteral("stored punch 1201 card 2200")).isEmpty());
        // Offline reads do not reach the live queue.
        simulator.send(QStringLiteral("queue"));
        QCOMPARE(simulator.waitForLine(QStringLiteral("queue ")),
                 QStringLiteral("queue 1 waiting, acknowledged up to 0"));

        TCZKEM device;
        QVERIFY(device.Connect_Net(Loopback, simulator.port()));
        StoredPunchesPage page;
        // The position given is the one to read after. Behind the largest possible value there is
        // nothing, so the page is empty but still tells the log id and the last position.
        QVERIFY(device.ReadStoredPunches(0, std::numeric_limits<quint64>::max(), page));
        QVERIFY(page.punches.isEmpty() && !page.more);
        QCOMPARE(page.lastPosition, 1201u);
        logId = page.logId;
        QVERIFY(device.ReadStoredPunches(0, 0, page));
        QCOMPARE(page.punches.size(), MaxPunchesPerPage);
        QVERIFY(page.more);
        QCOMPARE(page.punches[0].cardNumber, 7);
        QCOMPARE(page.punches[0].deviceTimeMs, first.toMSecsSinceEpoch());
        // After position 1000 the punches 1001 to 1201 remain, 201 of them, which fit on one page,
        // so more is false.
        QVERIFY(device.ReadStoredPunches(0, 1000, page));
        QCOMPARE(page.punches.size(), 201);
        QVERIFY(!page.more);
        QCOMPARE(page.punches.front().position, 1001u);
        QCOMPARE(page.punches.back().cardNumber, 2200);
    }
    Simulator restarted({}, QStringLiteral("127.0.0.1:0"),
                        {QStringLiteral("--punch-log"), logPath});
    QVERIFY2(restarted.isListening(), qPrintable(restarted.startError()));
    TCZKEM device;
    QVERIFY(device.Connect_Net(Loopback, restarted.port()));
    StoredPunchesPage page;
    // Only position 1201 follows 1200, and its time is 1200 seconds after the first. An equal log
    // id tells a station that its saved position still applies.
    QVERIFY(device.ReadStoredPunches(0, 1200, page));
    QCOMPARE(page.logId, logId);
    QCOMPARE(page.punches.size(), 1);
    QCOMPARE(page.punches[0].deviceTimeMs, first.addSecs(1200).toMSecsSinceEpoch());
    // Numbering goes on at 1202 after the restart; starting again at 1 would make a station skip
    // new punches.
    restarted.send(QStringLiteral("offline 5"));
    QCOMPARE(restarted.waitForLine(QStringLiteral("stored punch")),
             QStringLiteral("stored punch 1202 card 5"));
}

void TestSimulator::consoleRejectsBadCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("error");

    QTest::newRow("card not a number") << "card abc"
                                       << "error: card \"abc\" is not a number";
    QTest::newRow("card without number") << "card"
                                         << "error: card \"\" is not a number";
    // 4294967296 is 2^32, one past the largest unsigned 32-bit number, and -2147483649 in the next
    // row is one below the smallest signed one. Both spellings of a 32-bit card are thus bounded.
    QTest::newRow("card beyond 32 bits") << "card 4294967296"
                                         << "error: card \"4294967296\"";
    QTest::newRow("card below 32 bits") << "card -2147483649"
                                        << "error: card \"-2147483649\"";
    QTest::newRow("add without separator") << "add Ali"
                                           << "error: \"Ali\" is not CARD;NAME";
    QTest::newRow("add with bad card") << "add 12x;Ali"
                                       << "error: card \"12x\"";
    QTest::newRow("flood without count") << "flood"
                                         << "error: expected \"flood N\", N from 1 to 1000000";
    QTest::newRow("flood of none") << "flood 0"
                                   << "error: expected \"flood N\"";
    QTest::newRow("flood beyond the limit") << "flood 1000001"
                                            << "error: expected \"flood N\"";
    QTest::newRow("garbage with an argument") << "garbage 5"
                                              << "error: unknown command \"garbage 5\"";
    QTest::newRow("unknown command") << "frobnicate 1"
                                     << "error: unknown command \"frobnicate 1\"";
}

void TestSimulator::consoleRejectsBadCommands()
{
    QFETCH(QString, command);
    QFETCH(QString, error);

    Simulator simulator;
    QVERIFY2(simulator.isListening(), qPrintable(simulator.startError()));
    simulator.send(command);
    // Only the start is compared, so a row may give a shortened message and leave out the tail.
    QCOMPARE(simulator.waitForLine(QStringLiteral("error: ")).left(error.size()), error);
    simulator.send(QStringLiteral("card 1"));
    // Event number 1 shows that the refused command queued nothing and used up no number, which
    // matters for the flood rows.
    QCOMPARE(simulator.waitForLine(QStringLiteral("queued")),
             QStringLiteral("queued event 1 card 1"));
    QCOMPARE(simulator.stop(), 0);
}

void TestSimulator::listsUsers()
{
    // Cards are kept as numbers, not as text: "0123" is listed as 123. A user without a card keeps
    // an empty field in front of the separator.
    Simulator simulator({QStringLiteral("0123;Ayşe Yılmaz"), QStringLiteral(";Gülşen Işık")});
    QVERIFY2(simulator.isListening(), qPrintable(simulator.startError()));
    // -1 and 4294967295 are the same 32 bits; the list prints the unsigned form.
    simulator.send(QStringLiteral("add -1;Çağrı Öztürk"));
    QCOMPARE(simulator.waitForLine(QStringLiteral("added")), QStringLiteral("added user 3"));
    simulator.send(QStringLiteral("users"));
    QCOMPARE(simulator.waitForLine(QStringLiteral("123;")), QStringLiteral("123;Ayşe Yılmaz"));
    QCOMPARE(simulator.waitForLine(QStringLiteral(";")), QStringLiteral(";Gülşen Işık"));
    QCOMPARE(simulator.waitForLine(QStringLiteral("4294967295;")),
             QStringLiteral("4294967295;Çağrı Öztürk"));
    QCOMPARE(simulator.waitForLine(QStringLiteral("end of users")),
             QStringLiteral("end of users: 3"));
}

void TestSimulator::quietPollsLeaveOutOnlyThePolls()
{
    Simulator simulator({}, QStringLiteral("127.0.0.1:0"), {QStringLiteral("--quiet-polls")});
    QVERIFY2(simulator.isListening(), qPrintable(simulator.startError()));
    TCZKEM device;
    QVERIFY(device.Connect_Net(QStringLiteral("127.0.0.1"), simulator.port()));
    QVERIFY(device.ReadRTLog(0));
    QVERIFY(device.EnableDevice(0, true));
    // EnableDevice is requested after the poll, so once its line is out a line for the poll would
    // have been printed too. That makes the missing ReadRTLog line below meaningful.
    QCOMPARE(simulator.waitForLine(QStringLiteral("EnableDevice")),
             QStringLiteral("EnableDevice 0 true"));
    QVERIFY(simulator.lines().filter(QStringLiteral("ReadRTLog")).isEmpty());
    QVERIFY(!simulator.lines().filter(QStringLiteral("Connect_Net")).isEmpty());
}

void TestSimulator::endOfInputDoesNotStopIt()
{
    QProcess process;
    process.start(Simulator::program(),
                  {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    // The simulator's standard input reaches its end right away, as when it is started without a
    // terminal.
    process.closeWriteChannel();
    QVERIFY(process.waitForReadyRead(WaitMs));
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    QVERIFY2(line.startsWith(QStringLiteral("listening 127.0.0.1:")), qPrintable(line));

    TCZKEM device;
    // The port is whatever follows the last colon of the "listening" line; the program was asked
    // for port 0 and reports the one it got.
    QVERIFY(device.Connect_Net(Loopback, line.section(QLatin1Char(':'), -1).toUShort()));
    QVERIFY(device.ReadRTLog(0));
    QCOMPARE(process.state(), QProcess::Running);
    // The process has no console left to take a command from, so it is ended with a signal and
    // waited for.
    process.terminate();
    QVERIFY(process.waitForFinished(WaitMs));
}

void TestSimulator::faultCommandsNeedAStation_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("garbage") << "garbage";
    QTest::newRow("truncate") << "truncate";
    QTest::newRow("drip") << "drip";
    QTest::newRow("stall") << "stall";
}

void TestSimulator::faultCommandsNeedAStation()
{
    QFETCH(QString, command);
    Simulator simulator;
    QVERIFY2(simulator.isListening(), qPrintable(simulator.startError()));
    simulator.send(command);
    QCOMPARE(simulator.waitForLine(QStringLiteral("no station")),
             QStringLiteral("no station connected"));
    // The refused fault must not be kept for later: the next station has to get an undisturbed
    // link.
    QVERIFY(servesAStation(simulator));
    QCOMPARE(simulator.stop(), 0);
}

// flood N: N reads in the queue and the punch log at once, a millisecond apart, the cards going
// round the enrolled users' cards (users without a card left out).
void TestSimulator::floodQueuesEventsAtOnce()
{
    // B has no card, so the flood alternates between 11 and -1. The card 5 read ahead of it shifts
    // the flood to events 2 to 2501.
    Simulator simulator({QStringLiteral("11;A"), QStringLiteral(";B"), QStringLiteral("-1;C")});
    QVERIFY2(simulator.isListening(), qPrintable(simulator.startError()));
    simulator.send(QStringLiteral("card 5"));
    QVERIFY(!simulator.waitForLine(QStringLiteral("queued event 1")).isEmpty());
    simulator.send(QStringLiteral("flood 2500"));
    QCOMPARE(simulator.waitForLine(QStringLiteral("queued events")),
             QStringLiteral("queued events 2 to 2501"));
    simulator.send(QStringLiteral("punches"));
    QVERIFY(simulator.waitForLine(QStringLiteral("punches"))
                .startsWith(QStringLiteral("punches 2501 in log ")));

    TCZKEM device;
    QList<qint32> cards;
    QList<qint64> times;
    device.OnHIDNum = [&](QObject *, qint32 card) {
        cards.append(card);
        // currentEvent is read inside the callback, while the event being delivered is the current
        // one.
        times.append(device.currentEvent()->deviceTimeMs);
    };
    QVERIFY(device.Connect_Net(Loopback, simulator.port()));
    // A thousand a reply at most.
    for (int poll = 0; poll < 3; ++poll) {
        QVERIFY(device.ReadRTLog(0));
        while (device.GetRTLog(0)) {
        }
    }
    QCOMPARE(cards.size(), 2501);
    // Card 5 comes first and then the flood from its first user on. 2500 reads over two cards make
    // 1250 each.
    QCOMPARE(cards.mid(0, 4), (QList<qint32>{5, 11, -1, 11}));
    QCOMPARE(cards.count(11), 1250);
    QCOMPARE(cards.count(-1), 1250);
    // Index 0 is card 5 and index 1 the flood's first read, so the first pair inside the flood is
    // 2 and 1.
    for (qsizetype i = 2; i < times.size(); ++i)
        QCOMPARE(times[i] - times[i - 1], 1);
}

// A client that connects and says nothing is dropped after three seconds, with the not-greeted
// error; the device serves the next station.
void TestSimulator::dropsAStationThatNeverGreets()
{
    Simulator simulator;
    QVERIFY2(simulator.isListening(), qPrintable(simulator.startError()));
    RawStation silent;
    QVERIFY(silent.open(simulator.port()));
    const std::optional<Frame> error = silent.next();
    QVERIFY(error);
    QCOMPARE(error->type, MessageType::Error);
    // No frame came in whose number could be repeated, so the error carries sequence 0.
    QCOMPARE(error->sequence, 0u);
    const auto reply = decodeErrorReply(error->payload, nullptr);
    QVERIFY(reply);
    QCOMPARE(reply->code, quint16(ErrorCode::NotGreeted));
    QCOMPARE(reply->message, QStringLiteral("no Hello within 3 s"));
    QVERIFY(silent.closedByDevice());
    QCOMPARE(simulator.waitForLine(QStringLiteral("error: dropped")),
             QStringLiteral("error: dropped 127.0.0.1: no Hello within 3 s"));
    QVERIFY(servesAStation(simulator));
    QCOMPARE(simulator.stop(), 0);
}

// Silent clients wait in the doorway and hold no slot: a station that greets is served beside
// them; one beyond the doorway's bound is closed at once.
void TestSimulator::holdsFewSilentClientsAndServesAGreetedStationBesideThem()
{
    Simulator simulator;
    QVERIFY2(simulator.isListening(), qPrintable(simulator.startError()));
    // The stations are held by pointer because a RawStation contains a QTcpSocket, which can be
    // neither copied nor moved when the vector grows. Keeping them alive keeps their connections
    // open.
    std::vector<std::unique_ptr<RawStation>> silent;
    for (int i = 0; i < 15; ++i) {
        silent.push_back(std::make_unique<RawStation>());
        QVERIFY(silent.back()->open(simulator.port()));
    }
    // With 15 clients waiting, the new station is the 16th until it has greeted, so this also
    // tests that the last place in the doorway can be used.
    QVERIFY(servesAStation(simulator));
    // More than the bound even if the first ones were dropped meanwhile (3 s each).
    for (int i = 0; i < 20; ++i) {
        silent.push_back(std::make_unique<RawStation>());
        // open succeeds even for a client about to be refused, because the kernel completes the
        // TCP handshake before the simulator can close the connection.
        QVERIFY(silent.back()->open(simulator.port()));
    }
    QCOMPARE(simulator.waitForLine(QStringLiteral("error: refused")),
             QStringLiteral("error: refused 127.0.0.1: 16 connections wait to greet already"));
    // A refused client is closed without an error frame; the reason appears only in the
    // simulator's output.
    QVERIFY(!silent.back()->next());
    QVERIFY(silent.back()->closedByDevice());
    QCOMPARE(simulator.stop(), 0);
}

// A station that sends requests and never reads the replies: the device stops reading its
// requests while about a megabyte waits to be sent, instead of answering them all into memory;
// once the station reads, every request is answered.
void TestSimulator::holdsBackAStationThatDoesNotRead()
{
    // A full page of users with names of the greatest length makes each reply as large as the
    // protocol permits, so a few replies already fill the buffers.
    QStringList users;
    for (int i = 1; i <= MaxUsersPerPage; ++i)
        users << QStringLiteral("%1;%2").arg(i).arg(QString(MaxShortText, QLatin1Char('x')));
    Simulator simulator(users, QStringLiteral("127.0.0.1:0"), {QStringLiteral("--quiet-polls")});
    QVERIFY2(simulator.isListening(), qPrintable(simulator.startError()));
    RawStation raw;
    QVERIFY(raw.open(simulator.port()));
    raw.write(hello());
    // Takes the HelloReply out of the way, so that the frames read at the end are the replies to
    // ReadUsers alone.
    QVERIFY(raw.next());

    // Each reply is a page of about 262 KB: 400 of them would be 105 MB.
    constexpr int Requests = 400;
    QByteArray requests;
    // The sequence numbers run from 2 to 401, since the Hello used 1. They let the reading loop
    // below prove that no reply was lost, doubled or reordered.
    for (int i = 0; i < Requests; ++i)
        requests += frame(MessageType::ReadUsers, quint32(i + 2),
                          encode(ReadUsersRequest{0, 0, quint16(MaxUsersPerPage)}));
    raw.write(requests);
    simulator.waitForLine(QStringLiteral("ReadAllUserID"));
    // The simulator has stopped answering once two of its turns in a row (each a command it
    // answers) served no further request; the check is how many it does NOT answer while the
    // station reads nothing.
    qsizetype served = -1;
    // The start values -1 and -2 differ, so the loop runs at least once, and a real count can
    // never equal them. It ends when two turns give the same count; the cap of 1000 turns keeps a
    // simulator that never settles from hanging the test.
    for (qsizetype before = -2, turns = 0; served != before && turns < 1000; ++turns) {
        before = served;
        simulator.send(QStringLiteral("queue"));
        QVERIFY(!simulator.waitForLine(QStringLiteral("queue")).isEmpty());
        served = simulator.lines().filter(QStringLiteral("ReadAllUserID")).size();
    }
    qInfo("requests answered while the station did not read: %lld of %d", qint64(served), Requests);
    // What the kernel's socket buffers take, and the device's megabyte.
    QVERIFY2(served < Requests / 2, qPrintable(QString::number(served)));

    // Reading drains the buffers, and the device must then take up the held requests by itself:
    // the station sends nothing more.
    for (int i = 0; i < Requests; ++i) {
        const std::optional<Frame> reply = raw.next();
        QVERIFY(reply);
        QCOMPARE(reply->type, MessageType::UsersReply);
        QCOMPARE(reply->sequence, quint32(i + 2));
    }
    // Exactly one served request per request sent, counted over the whole run, so holding back
    // neither dropped nor repeated any.
    QCOMPARE(simulator.lines().filter(QStringLiteral("ReadAllUserID")).size(), Requests);
    QCOMPARE(simulator.stop(), 0);
}

void TestSimulator::refusesABadStart_data()
{
    QTest::addColumn<QString>("users"); // written to a file that "FILE" names
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");

    QTest::newRow("bad card in the users file")
        << "# users\n1;Ali\n\n2x;Veli\n"
        << QStringList{"--users", "FILE"} << 1 << "error: FILE:4: card \"2x\" is not a number";
    QTest::newRow("line without separator in the users file")
        << "1;Ali\nVeli\n"
        << QStringList{"--users", "FILE"} << 1 << "error: FILE:2: \"Veli\" is not CARD;NAME";
    // 256 letters are one byte more than the limit of 255.
    QTest::newRow("name too long in the users file")
        << QStringLiteral("1;%1\n").arg(QString(256, QLatin1Char('a')))
        << QStringList{"--users", "FILE"} << 1 << "error: FILE:1: name is longer than 255 bytes";
    QTest::newRow("missing users file")
        << QString() << QStringList{"--users", "/nonexistent/users.txt"} << 1
        << "error: cannot read";
    // Faults in the command line itself exit with 2, faults in a file it names with 1.
    QTest::newRow("bad listen address") << QString() << QStringList{"--listen", "localhost"} << 2
                                        << "error: --listen localhost is not ADDR:PORT";
    QTest::newRow("unknown option")
        << QString() << QStringList{"--frobnicate"} << 2 << "error: Unknown option";
}

void TestSimulator::refusesABadStart()
{
    QFETCH(QString, users);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, error);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("users.txt"));
    QFile file(path);
    // The file is written in every row, empty where the row gives no users, so the steps are the
    // same for all of them.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(users.toUtf8());
    file.close();
    // The path is known only at run time, so it is put into both the arguments and the expected
    // message.
    arguments.replaceInStrings(QStringLiteral("FILE"), path);
    error.replace(QStringLiteral("FILE"), path);

    QProcess process;
    // Merges both output channels, so the message is found whichever of them the program writes it
    // to.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(Simulator::program(), arguments);
    QVERIFY(process.waitForFinished(WaitMs));
    // An exit code is meaningful only after a normal exit, so a crash is ruled out first.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    const QString output = QString::fromUtf8(process.readAll());
    // Only the beginning has to match, which leaves room for a reason or further text after it.
    QVERIFY2(output.startsWith(error), qPrintable(output));
}

// The tests use sockets and child processes but no windows, so the guiless main with its
// QCoreApplication is enough. The moc output has to be included here because the test class is
// declared in this source file.
QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_simulator.moc"

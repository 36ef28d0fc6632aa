// SPDX-License-Identifier: GPL-3.0-or-later
// The window's link to the device: the device reached by name, a failed connect that says why
// (in the log tab, and at warning level in the service), the link's state in the bottom strip,
// and a device that breaks every link after the greeting, which is tried less and less often
// and whose own long text is cut in the log.
#include "AttendanceDataSet.h"
#include "ErrorReporter.h"
#include "Frame.h"
#include "LoopProbe.h"
#include "Main.h"
#include "Messages.h"
#include "PgServer.h"
#include "ReconnectPause.h"
#include "Simulator.h"
#include "Station.h"
#include "StationService.h"
#include "WindowFixture.h"
#include "WindowStation.h"

#include <QElapsedTimer>
#include <QHash>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace DeviceProtocol;

namespace {

// What the window needs at most between two turns of its event loop while it connects; on a
// busy machine the bound grows with the idle baseline measured in the same run.
constexpr double LongestHoldMs = 50;
const QString NotConnected = QStringLiteral("***** Cihaza Bağlanamadı *****");
const QString CheckPower = QStringLiteral(
    "cihazın açık ve ağa bağlı olduğunu, [Cihaz] Adres ile Port ayarlarını denetleyin");
// A device's refusal far longer than a log line should carry.
const QString LongText = QStringLiteral("Cihaz bakımda, lütfen daha sonra bağlanın. ").repeated(25);

// A peer on the test's own thread (the station runs the event loop while it waits): it accepts
// every connection and answers each frame as its script says.
class FakeDevice : public QObject
{
public:
    enum class Script {
        Garbage,           // answers the greeting with bytes of another protocol
        RefusesGreeting,   // answers the greeting with the device's refusal
        BreaksWithText,    // greets, then breaks the link with a long refusal
        BreaksWithBadFrame // greets, then breaks the link with a frame the protocol forbids
    };

    explicit FakeDevice(Script script) : m_script(script)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, &FakeDevice::accept);
        m_clock.start();
    }
    quint16 port() const { return m_server.serverPort(); }
    // When each connection came, in milliseconds since the device started.
    QList<qint64> connectionTimesMs;

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connectionTimesMs.append(m_clock.elapsed());
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void answer(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const DecodeResult decoded = decodeFrame(buffer);
            if (decoded.status != DecodeResult::Status::Complete)
                return;
            buffer.remove(0, decoded.consumed);
            if (!answerFrame(*socket, decoded.frame)) {
                m_buffers.remove(socket);
                socket->disconnectFromHost();
                return;
            }
        }
    }

    // False when the link ends here.
    bool answerFrame(QTcpSocket &socket, const Frame &frame)
    {
        const bool greeting = frame.type == MessageType::Hello;
        switch (m_script) {
        case Script::Garbage:
            socket.write("SSH-2.0-OpenSSH_9.2\r\n");
            return false;
        case Script::RefusesGreeting:
            socket.write(encodeFrame(
                {MessageType::Error, frame.sequence,
                 encode(ErrorReply{quint16(ErrorCode::Busy), QStringLiteral("meşgul")})}));
            return false;
        case Script::BreaksWithText:
            if (greeting)
                return greet(socket, frame);
            socket.write(encodeFrame({MessageType::Error, UnrelatedSequence,
                                      encode(ErrorReply{quint16(ErrorCode::Busy), LongText})}));
            return false;
        case Script::BreaksWithBadFrame:
            if (greeting)
                return greet(socket, frame);
            socket.write(QByteArray(16, '\xff'));
            return false;
        }
        return false;
    }

    static bool greet(QTcpSocket &socket, const Frame &hello)
    {
        socket.write(encodeFrame({MessageType::HelloReply, hello.sequence,
                                  encode(HelloReply{Version, 7, QStringLiteral("sahte")})}));
        return true;
    }

    Script m_script;
    QTcpServer m_server;
    QElapsedTimer m_clock;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

} // namespace

Q_DECLARE_METATYPE(FakeDevice::Script)

class DeviceLinkTest : public WindowFixture
{
    Q_OBJECT

private slots:
    void reachesTheDeviceByName();
    void aFailedConnectSaysWhy_data();
    void aFailedConnectSaysWhy();
    void theServiceWarnsWithTheCause();
    void theStripShowsTheLinkState();
    void aDeviceThatBreaksEveryLinkIsTriedLessOften_data();
    void aDeviceThatBreaksEveryLinkIsTriedLessOften();

private:
    void startStation(const QString &address, quint16 port, bool autoConnect = false);
};

void DeviceLinkTest::startStation(const QString &address, quint16 port, bool autoConnect)
{
    StationSettings settings = newSqliteStation(port);
    settings.address = address;
    settings.autoConnect = autoConnect;
    QVERIFY(startWindow(settings));
    m_window->show();
}

void DeviceLinkTest::reachesTheDeviceByName()
{
    Simulator device({QStringLiteral("123;Ayşe Yılmaz")});
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    startStation(QStringLiteral("localhost"), device.port());
    QVERIFY(WindowStation::pressConnect(*m_window));
    QCOMPARE(logLines(), QStringList{QStringLiteral("Cihaza Bağlandı")});
    QVERIFY(WindowStation::readCard(device, *m_window, QStringLiteral("123")));
    QTRY_COMPARE(m_window->tGirisCikis->recordCount(), 1);
    QVERIFY(m_reports.isEmpty());
}

// Each cause has its line after the failure's, with the address or name and the port; none
// holds the window while the station looks the name up or waits for the device.
void DeviceLinkTest::aFailedConnectSaysWhy_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("cause");

    QTest::newRow("nothing listening")
        << "none"
        << "127.0.0.1" << QStringLiteral("bu adreste dinleyen yok; ") + CheckPower;
    QTest::newRow("nothing listening at the name")
        << "none"
        << "localhost" << QStringLiteral("bu adreste dinleyen yok; ") + CheckPower;
    QTest::newRow("name not found")
        << "none"
        << "kapi.invalid"
        << "bu ad bulunamadı; [Cihaz] Adres ayarındaki adı ve ağın ad sunucusunu denetleyin";
    QTest::newRow("no answer") << "unanswered"
                               << "127.0.0.1"
                               << QStringLiteral("3 saniye içinde yanıt gelmedi; ") + CheckPower;
    QTest::newRow("not a device of ours")
        << "garbage"
        << "127.0.0.1"
        << "yanıt veren bir kapı kartı cihazı değil; [Cihaz] Adres ile Port ayarlarının cihazı "
           "gösterdiğini denetleyin";
    QTest::newRow("refused") << "refuses"
                             << "127.0.0.1"
                             << "cihaz bağlantıyı reddetti (cihazın iletisi: \u201cmeşgul\u201d); "
                                "cihaza başka bir istasyonun bağlı olmadığını denetleyin";
}

void DeviceLinkTest::aFailedConnectSaysWhy()
{
    QFETCH(QString, peer);
    QFETCH(QString, address);
    QFETCH(QString, cause);

    UnansweredPort unanswered;
    FakeDevice garbage(FakeDevice::Script::Garbage);
    FakeDevice refusing(FakeDevice::Script::RefusesGreeting);
    quint16 port = address.endsWith(QLatin1String(".invalid")) ? 4370 : unusedPort();
    if (peer == QLatin1String("unanswered"))
        port = unanswered.port();
    else if (peer == QLatin1String("garbage"))
        port = garbage.port();
    else if (peer == QLatin1String("refuses"))
        port = refusing.port();
    QVERIFY(port != 0);
    startStation(address, port);

    const double baselineMs = LoopProbe::idleBaselineMs();
    LoopProbe probe;
    QElapsedTimer clock;
    clock.start();
    m_window->btnBaglan->click();
    const qint64 connectMs = clock.elapsed();
    const double boundMs = LoopProbe::boundMs(LongestHoldMs, baselineMs);
    qInfo("connect failed after %lld ms; longest hold of the event loop %.1f ms over %d firings "
          "(bound %.1f ms, idle baseline %.1f ms)",
          connectMs, probe.longestGapMs(), probe.firings(), boundMs, baselineMs);
    QCOMPARE(
        logLines(),
        (QStringList{NotConnected,
                     QStringLiteral("Adres %1, port %2: %3").arg(address).arg(port).arg(cause)}));
    QVERIFY2(probe.longestGapMs() <= boundMs,
             qPrintable(QString::number(probe.longestGapMs(), 'f', 1)));
    QVERIFY(m_window->btnBaglan->isEnabled());
    QCOMPARE(m_window->lblCihaz->text(), QStringLiteral("Cihaz: bağlı değil"));
    QVERIFY(m_reports.isEmpty());
}

// The service says the cause once, at warning level (<4>), on standard error.
void DeviceLinkTest::theServiceWarnsWithTheCause()
{
    if (!PgServer::configured())
        QSKIP("no PostgreSQL server (KAPIKARTI_PG_HOST unset)");
    PgServer pg;
    QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
    QCOMPARE(pg.createStationTables(), QString());
    const quint16 port = unusedPort();
    const QString cause = QStringLiteral("<4>kapikarti.device: Adres 127.0.0.1, port %1: bu "
                                         "adreste dinleyen yok; %2")
                              .arg(port)
                              .arg(CheckPower);
    QTemporaryDir directory;
    StationService service(directory.path(), port, pg.connectionString(PgServer::Access::Qpsql));
    QVERIFY(service.started());
    QVERIFY2(service.waitForLine(NotConnected), qPrintable(service.out() + service.err()));
    QTRY_VERIFY2(service.err().contains(cause), qPrintable(service.err()));
    QVERIFY(service.terminate() >= 0);
    QCOMPARE(service.err().count(cause), 1);
}

// Not connected at start; with the device away, the seconds until the next attempt; connected
// once it is there.
void DeviceLinkTest::theStripShowsTheLinkState()
{
    const quint16 port = unusedPort();
    startStation(QStringLiteral("127.0.0.1"), port, true);
    QLabel *strip = m_window->lblCihaz;
    QVERIFY(strip->isVisible());
    const QRegularExpression retrying(
        QStringLiteral("^Cihaz: bağlı değil, [1-9][0-9]* sn sonra yeniden denenecek$"));
    QTRY_VERIFY2(retrying.match(strip->text()).hasMatch(), qPrintable(strip->text()));

    Simulator device({QStringLiteral("123;Ayşe Yılmaz")}, QStringLiteral("127.0.0.1:%1").arg(port));
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    QTRY_COMPARE_WITH_TIMEOUT(strip->text(), QStringLiteral("Cihaz: bağlı"), 20000);

    device.send(QStringLiteral("drop"));
    QVERIFY(!device.waitForLine(QStringLiteral("dropped")).isEmpty());
    QTRY_VERIFY2(retrying.match(strip->text()).hasMatch(), qPrintable(strip->text()));
    QTRY_COMPARE_WITH_TIMEOUT(strip->text(), QStringLiteral("Cihaz: bağlı"), 20000);
    QVERIFY(m_reports.isEmpty());
}

// Every link the device gives is broken soon after the greeting: each pause before the next
// attempt is twice the one before (1, 2, 4 s), not the first pause again and again.
void DeviceLinkTest::aDeviceThatBreaksEveryLinkIsTriedLessOften_data()
{
    QTest::addColumn<FakeDevice::Script>("script");
    QTest::addColumn<QString>("line");
    // The device's text is cut to 200 characters, the last one "…".
    QTest::newRow("refusal with a long text")
        << FakeDevice::Script::BreaksWithText
        << QStringLiteral("***** Cihaz bağlantısı koptu: cihaz bağlantıyı reddetti (cihazın "
                          "iletisi: \u201c%1\u2026\u201d) *****")
               .arg(LongText.left(199));
    QTest::newRow("bad frame") << FakeDevice::Script::BreaksWithBadFrame
                               << "***** Cihaz bağlantısı koptu: cihazdan bozuk veri geldi *****";
}

void DeviceLinkTest::aDeviceThatBreaksEveryLinkIsTriedLessOften()
{
    QFETCH(FakeDevice::Script, script);
    QFETCH(QString, line);

    FakeDevice device(script);
    startStation(QStringLiteral("127.0.0.1"), device.port(), true);
    QTRY_VERIFY_WITH_TIMEOUT(device.connectionTimesMs.size() >= 4, 60000);
    const QList<qint64> times = device.connectionTimesMs;
    for (int attempt = 1; attempt < 4; ++attempt) {
        const qint64 pauseMs = times.at(attempt) - times.at(attempt - 1);
        const qint64 wantedMs = qint64(ReconnectPause::FirstMs) << (attempt - 1);
        qInfo("attempt %d came %lld ms after the one before (pause %lld ms)", attempt + 1, pauseMs,
              wantedMs);
        // Coarse timers may fire up to 5 % early.
        QVERIFY2(pauseMs >= wantedMs * 9 / 10, qPrintable(QString::number(pauseMs)));
    }
    const QStringList lines = logLines();
    QVERIFY2(lines.count(line) >= 3, qPrintable(lines.join(QLatin1Char('\n'))));
    for (const QString &logged : lines)
        QVERIFY2(logged.size() < 400, qPrintable(logged));
    QVERIFY(m_reports.isEmpty());
}

QTEST_MAIN(DeviceLinkTest)
#include "tst_devicelink.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// The device link secured with a pre-shared key: the control against the real simulator over
// loopback TCP, with the same key, another key or none at either end.
#include "LinkKey.h"
#include "LoopProbe.h"
#include "Simulator.h"
#include "TCZKEM.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

namespace {

// Drives a TCZKEM control against a Simulator over loopback and checks both ends: the control
// through its return values, signals and fetched data, the device through the lines it prints. Key
// material starts in randomKey, reaches the device as a file from writeKeyFile and the control
// through setLinkKey, so both ends hold the same bytes unless a test gives them different ones. A
// read is queued with a "card" command and awaited before any station connects, which makes its
// delivery or its absence certain. The key parsing and file permission tests need no link at all.
// RecordingRelay sits between the two ends where the bytes on the wire matter.
const QString Loopback = QStringLiteral("127.0.0.1");
const QString Identity = QStringLiteral("kapi-1");
const QStringList Users{QStringLiteral("1001;Ayşe Yılmaz"), QStringLiteral("1002;İsmail Ağaoğlu")};

// 32 bytes is the shortest key LinkKey accepts. Random bytes of that length hold about 30 distinct
// values, so such a key is practically never refused for having 15 or fewer.
QByteArray randomKey()
{
    // The bytes start uninitialized because the loop overwrites all 32 of them; bounded(256)
    // yields 0 to 255, the full range of a byte.
    QByteArray key(32, Qt::Uninitialized);
    for (char &byte : key)
        byte = char(QRandomGenerator::system()->bounded(256));
    return key;
}

// Writes key as hex into a file only its owner may read; the path.
QString writeKeyFile(const QTemporaryDir &dir, const QString &name, const QByteArray &key)
{
    // A second call with the same name truncates the file and replaces its key, which the
    // data-driven tests rely on when they reuse a name for each row. An empty path means the file
    // could not be opened for writing.
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(key.toHex() + '\n');
    file.close();
    // Without this the mode would depend on the umask, and a file that group or others can read is
    // refused by both LinkKey::readFile and the simulator.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

// Forwards one connection at a time to the device and keeps every byte that passes, as someone
// on the door's network would see them.
class RecordingRelay : public QObject
{
public:
    // Both sides of the relay live on the test's own thread, so bytes move only while its event
    // loop turns, as it does while the control waits for the device.
    explicit RecordingRelay(quint16 devicePort) : m_devicePort(devicePort)
    {
        // Port 0 lets the system pick a free port, which port() then reports, so parallel test
        // runs do not collide.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, &RecordingRelay::accept);
    }
    quint16 port() const { return m_server.serverPort(); }
    const QByteArray &seen() const { return m_seen; }

private:
    void accept()
    {
        QTcpSocket *station = m_server.nextPendingConnection();
        // The device socket is a child of the station socket, so the single deleteLater on the
        // station frees the pair.
        auto *device = new QTcpSocket(station);
        // The connection to the device may still be pending when the station's first bytes arrive;
        // QTcpSocket buffers what is written while connecting and sends it afterwards.
        device->connectToHost(QHostAddress::LocalHost, m_devicePort);
        connect(station, &QIODevice::readyRead, this, [this, station, device] {
            const QByteArray bytes = station->readAll();
            // Both directions are appended to the same buffer in order of arrival, so one search
            // of seen() covers requests and replies.
            m_seen += bytes;
            device->write(bytes);
        });
        connect(device, &QIODevice::readyRead, this, [this, station, device] {
            const QByteArray bytes = device->readAll();
            m_seen += bytes;
            station->write(bytes);
        });
        // A close by the device is passed on to the station, so the control sees the link end as
        // it would without the relay. The station's own disconnected signal then starts the
        // clean-up.
        connect(device, &QAbstractSocket::disconnected, station, &QTcpSocket::disconnectFromHost);
        connect(station, &QAbstractSocket::disconnected, station, &QObject::deleteLater);
    }

    QTcpServer m_server;
    quint16 m_devicePort;
    QByteArray m_seen;
};

// Asks over the console how many reads wait and how far they are acknowledged. The space after
// "queue" in the awaited text keeps a "queued event" line from being taken for the answer.
QString queueLine(Simulator &device)
{
    device.send(QStringLiteral("queue"));
    return device.waitForLine(QStringLiteral("queue "));
}

} // namespace

class TestSecureLink : public QObject
{
    Q_OBJECT
private slots:
    void keyText_data();
    void keyText();
    void keyFileOnlyForItsOwner_data();
    void keyFileOnlyForItsOwner();
    void simulatorRefusesAKeyFileOthersCanRead();
    // Qt Test runs the slots in the order declared here, so this one has to stay ahead of every
    // other test that connects a keyed control. Otherwise the TLS backend would be loaded already
    // and the measured hold would leave it out.
    void theFirstKeyedConnectHoldsTheLoopBriefly();
    void aKeyedLinkCarriesTheExchange();
    void refusedBeforeAnyRead_data();
    void refusedBeforeAnyRead();
    void nothingPassesInClear();
    void handshakeCost();

private:
    // Holds the key files of all tests and is deleted with the test object. Each test uses file
    // names of its own, so none overwrites a key another one still needs.
    QTemporaryDir m_dir;
};

// The form is decided once, by a prefix or by the whole text: a typo never yields another key.
void TestSecureLink::keyText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("bytes"); // 0: refused
    QTest::addColumn<QString>("error");
    const QByteArray key =
        QByteArray::fromHex("00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210");
    // 37 is odd, so i * 37 + 11 takes 64 different values modulo 256. The 64-byte and 257-byte
    // rows therefore meet the distinct-byte rule and only their length decides.
    QByteArray spread(64, Qt::Uninitialized);
    for (int i = 0; i < spread.size(); ++i)
        spread[i] = char(i * 37 + 11);
    // i % 15 runs over 0 to 14: 32 bytes, long enough, but with 15 distinct values, one group too
    // few to pass.
    QByteArray fewValues(32, Qt::Uninitialized);
    for (int i = 0; i < fewValues.size(); ++i)
        fewValues[i] = char(i % 15);
    QByteArray typo = key.toHex();
    // Index 17 is the 18th character, the position the message counts from one. The "hex:" row
    // expects 18 as well, so the prefix is not counted.
    typo[17] = 'g';
    QTest::newRow("hex") << key.toHex() << 32 << "";
    QTest::newRow("HEX with a line break") << key.toHex().toUpper() + "\r\n" << 32 << "";
    QTest::newRow("base64") << key.toBase64() << 32 << "";
    QTest::newRow("hex: in front") << "hex:" + key.toHex() << 32 << "";
    QTest::newRow("base64: in front") << "BASE64:" + key.toBase64() << 32 << "";
    // All hex digits are base64 letters too. With the prefix the 64 digits are read as base64 and
    // give 64 * 3 / 4 = 48 bytes, where the same text without a prefix gives 32.
    QTest::newRow("base64: in front of hex digits") << "base64:" + key.toHex() << 48 << "";
    QTest::newRow("base64 of 64 bytes") << spread.toBase64() << 64 << "";
    QTest::newRow("hex with a typo") << typo << 0 << "18. karakteri onaltılık";
    QTest::newRow("hex: with a typo") << "hex:" + typo << 0 << "18. karakteri onaltılık";
    QTest::newRow("hex one digit short") << key.toHex().chopped(1) << 0 << "çift sayıda";
    // 32 bytes encode to 44 characters ending in one '=', so exactly one character turns bad here.
    QTest::newRow("base64 with a typo") << key.toBase64().replace('=', '#') << 0 << "base64";
    QTest::newRow("31 bytes") << spread.left(31).toHex() << 0 << "en az 32";
    QTest::newRow("257 bytes") << spread.repeated(5).left(257).toBase64() << 0 << "en çok 256";
    QTest::newRow("neither") << QByteArray("not a key, not at all!") << 0 << "base64";
    QTest::newRow("empty") << QByteArray() << 0 << "boş";
    QTest::newRow("one byte 32 times") << QByteArray(32, '\x5a').toHex() << 0 << "farklı bayt";
    QTest::newRow("15 distinct bytes") << fewValues.toBase64() << 0 << "yalnız 15 farklı";
}

void TestSecureLink::keyText()
{
    QFETCH(QByteArray, text);
    QFETCH(int, bytes);
    QFETCH(QString, error);
    QString why;
    const std::optional<QByteArray> key = LinkKey::parse(text, &why);
    // A count of 0 in the row stands for a refusal, so a key must come back exactly when bytes is
    // positive. The size or the message is checked only after that.
    QCOMPARE(key.has_value(), bytes > 0);
    if (key)
        QCOMPARE(key->size(), bytes);
    else
        QVERIFY2(why.contains(error), qPrintable(why));
}

void TestSecureLink::keyFileOnlyForItsOwner_data()
{
    QTest::addColumn<int>("permissions");
    QTest::addColumn<bool>("taken");
    const int owner = int(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QTest::newRow("owner only") << owner << true;
    QTest::newRow("owner read only") << int(QFileDevice::ReadOwner) << true;
    // One extra permission bit per row, so a failure tells which bit was let through. Write access
    // for the group is refused just as read access is.
    QTest::newRow("group reads") << (owner | int(QFileDevice::ReadGroup)) << false;
    QTest::newRow("others read") << (owner | int(QFileDevice::ReadOther)) << false;
    QTest::newRow("group writes") << (owner | int(QFileDevice::WriteGroup)) << false;
}

void TestSecureLink::keyFileOnlyForItsOwner()
{
    QFETCH(int, permissions);
    QFETCH(bool, taken);
    const QByteArray key = randomKey();
    const QString path = writeKeyFile(m_dir, QStringLiteral("perm.key"), key);
    QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(permissions)));
    QString error;
    const std::optional<QByteArray> read = LinkKey::readFile(path, &error);
    QCOMPARE(read.has_value(), taken);
    if (taken) {
        QCOMPARE(*read, key);
    } else {
        QVERIFY2(error.contains(QStringLiteral("chmod 600")), qPrintable(error));
        // The message may end up on a screen or in a log, so it must not quote the key it read.
        QVERIFY(!error.contains(QString::fromLatin1(key.toHex())));
    }
    // The "owner read only" row leaves a file that cannot be opened for writing; with the owner's
    // write bit back, the next writeKeyFile on the same name succeeds.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void TestSecureLink::simulatorRefusesAKeyFileOthersCanRead()
{
    const QString path = writeKeyFile(m_dir, QStringLiteral("open.key"), randomKey());
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ReadOther);
    Simulator device(Users, QStringLiteral("127.0.0.1:0"), {QStringLiteral("--key"), path});
    QVERIFY(!device.isListening());
    QVERIFY2(device.startError().contains(QStringLiteral("chmod 600")),
             qPrintable(device.startError()));
    // The refusal must also show in the exit code, 1, and not only in the printed error.
    QCOMPARE(device.stop(), 1);
}

// The first keyed connect of a run loads the TLS backend; the event loop (the window) is held
// only briefly meanwhile, as for a plain connect.
void TestSecureLink::theFirstKeyedConnectHoldsTheLoopBriefly()
{
    const QByteArray key = randomKey();
    Simulator device(Users, QStringLiteral("127.0.0.1:0"),
                     {QStringLiteral("--key"), writeKeyFile(m_dir, QStringLiteral("f.key"), key)});
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    TCZKEM control;
    control.setLinkKey(key, Identity);
    // Created after the simulator is up, so the time its start takes does not count as a hold of
    // the loop.
    LoopProbe probe;
    // The probe fires once before the call, so that what the call does before it first lets the
    // loop run counts as well.
    QVERIFY(QTest::qWaitFor([&probe] { return probe.firings() > 0; }));
    QVERIFY2(control.Connect_Net(Loopback, device.port()), qPrintable(control.lastError()));
    qInfo("first keyed connect: longest hold of the event loop %.1f ms over %d firings",
          probe.longestGapMs(), probe.firings());
    // The window's bound for a hold is 50 ms; this fails only far beyond it.
    QVERIFY2(probe.longestGapMs() <= 500, qPrintable(QString::number(probe.longestGapMs())));
}

// Cards and users come as on a plain link; the device learns the station's identity, the
// station the device's hint, and the suite is a forward-secret one.
void TestSecureLink::aKeyedLinkCarriesTheExchange()
{
    const QByteArray key = randomKey();
    Simulator device(Users, QStringLiteral("127.0.0.1:0"),
                     {QStringLiteral("--key"), writeKeyFile(m_dir, QStringLiteral("a.key"), key)});
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    // The read is queued before the station exists, and waiting for the confirmation makes sure
    // the first ReadRTLog finds it.
    device.send(QStringLiteral("card 1002"));
    QVERIFY(!device.waitForLine(QStringLiteral("queued event")).isEmpty());

    TCZKEM control;
    control.setLinkKey(key, Identity);
    QSignalSpy up(&control, &TCZKEM::linkUp);
    QVERIFY2(control.Connect_Net(Loopback, device.port()), qPrintable(control.lastError()));
    QCOMPARE(up.size(), 1);
    QCOMPARE(control.deviceHint(), QStringLiteral("KC0000SIM"));
    const QString secured = device.waitForLine(QStringLiteral("secured "));
    // ECDHE in the suite name is what makes the session forward secret: the pre-shared key alone
    // does not open a recorded session later. The station name printed before it is the identity
    // given to setLinkKey.
    QVERIFY2(secured.endsWith(QStringLiteral(": station kapi-1, ECDHE-PSK-CHACHA20-POLY1305")),
             qPrintable(secured));

    QList<qint32> cards;
    control.OnHIDNum = [&cards](QObject *, qint32 card) { cards.append(card); };
    QVERIFY(control.ReadRTLog(0));
    // ReadRTLog fetches a batch and each GetRTLog hands on one event through OnHIDNum, so the
    // empty body is enough to fill cards.
    while (control.GetRTLog(0)) {
    }
    QCOMPARE(cards, QList<qint32>{1002});
    QVERIFY(control.ReadAllUserID(0));
    int enroll = 0, privilege = 0;
    bool enabled = false;
    QString name, password, card;
    QStringList users;
    while (control.GetAllUserInfo(0, enroll, name, password, privilege, enabled)) {
        // The card number belongs to the user GetAllUserInfo has just moved to, so it is fetched
        // inside the loop. Card and name are joined as "1001;Ayşe Yılmaz", the form the simulator
        // was given, and compared in the same order.
        control.GetStrCardNumber(card);
        users << card + QLatin1Char(';') + name;
    }
    QCOMPARE(users, Users);
}

// Each refusal ends the link before the device serves a request: no greeting is printed, the
// device's queue keeps its read, and the station names the cause. A right-key station then
// takes the read, once.
void TestSecureLink::refusedBeforeAnyRead_data()
{
    QTest::addColumn<QString>("deviceKey");  // "" none, "a", "b"
    QTest::addColumn<QString>("stationKey"); // the same
    QTest::addColumn<TCZKEM::LinkFault>("fault");
    QTest::addColumn<QString>("deviceSays");
    QTest::newRow("device holds another key")
        << "a"
        << "b" << TCZKEM::LinkFault::WrongKey << "error: dropped 127.0.0.1: TLS handshake";
    QTest::newRow("plain device, keyed station")
        << ""
        << "a" << TCZKEM::LinkFault::PlainDevice << "error: dropped 127.0.0.1: bad magic";
    QTest::newRow("keyed device, station without a key")
        << "a"
        << "" << TCZKEM::LinkFault::KeyRequired
        << "error: dropped 127.0.0.1: this device takes only encrypted links";
}

void TestSecureLink::refusedBeforeAnyRead()
{
    QFETCH(QString, deviceKey);
    QFETCH(QString, stationKey);
    QFETCH(TCZKEM::LinkFault, fault);
    QFETCH(QString, deviceSays);
    // Both keys are fresh in every row. The empty name is not in the table, so keys.value("")
    // returns an empty key, which leaves the station on a plain link.
    const QHash<QString, QByteArray> keys{{QStringLiteral("a"), randomKey()},
                                          {QStringLiteral("b"), randomKey()}};
    QStringList options;
    if (!deviceKey.isEmpty())
        options << QStringLiteral("--key")
                << writeKeyFile(m_dir, deviceKey + QStringLiteral(".key"), keys[deviceKey]);
    Simulator device(Users, QStringLiteral("127.0.0.1:0"), options);
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    device.send(QStringLiteral("card 1001"));
    QVERIFY(!device.waitForLine(QStringLiteral("queued event")).isEmpty());

    TCZKEM control;
    control.setLinkKey(keys.value(stationKey), Identity);
    QSignalSpy refused(&control, &TCZKEM::linkRefused);
    // Watches linkUp: a refused connect must emit linkRefused once and must not report the link as
    // up, not even briefly.
    QSignalSpy lost(&control, &TCZKEM::linkUp);
    QVERIFY(!control.Connect_Net(Loopback, device.port()));
    QVERIFY2(control.linkFault() == fault, qPrintable(control.lastError()));
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.at(0).at(0).value<TCZKEM::LinkFault>(), fault);
    QVERIFY(lost.isEmpty());
    // The device prints its reason on its own time, possibly after Connect_Net has returned, so
    // the line is awaited instead of looked up.
    QVERIFY2(!device.waitForLine(deviceSays).isEmpty(), qPrintable(device.lines().join('\n')));
    QVERIFY(!control.ReadRTLog(0));

    // One read waiting and nothing acknowledged shows the refused station took nothing. The answer
    // also marks a point in the output, after which the printed lines are searched for served
    // requests.
    QVERIFY2(queueLine(device) == QStringLiteral("queue 1 waiting, acknowledged up to 0"),
             qPrintable(device.lines().join(QLatin1Char('\n'))));
    for (const QString &line : device.lines())
        QVERIFY2(!line.startsWith(QStringLiteral("Connect_Net")) &&
                     !line.startsWith(QStringLiteral("ReadRTLog")),
                 qPrintable(line));

    TCZKEM right;
    // Uses the device's own key, or none for the plain device, so the second station differs from
    // the refused one just in what caused the refusal.
    right.setLinkKey(keys.value(deviceKey), Identity);
    QVERIFY2(right.Connect_Net(Loopback, device.port()), qPrintable(right.lastError()));
    right.setManualAcknowledge(false);
    QList<qint32> cards;
    right.OnHIDNum = [&cards](QObject *, qint32 card) { cards.append(card); };
    QVERIFY(right.ReadRTLog(0));
    while (right.GetRTLog(0)) {
    }
    // The device counts a read as waiting until it is acknowledged, so the acknowledgement is
    // flushed before the queue is asked again: from 1 waiting, up to 0, to 0 waiting, up to 1.
    right.flushAcknowledgement(0);
    QCOMPARE(cards, QList<qint32>{1001});
    QCOMPARE(queueLine(device), QStringLiteral("queue 0 waiting, acknowledged up to 1"));
}

// What a listener between the two sees of a keyed session: no card number, user name or
// device name, in text or as the event's binary number.
void TestSecureLink::nothingPassesInClear()
{
    const QByteArray key = randomKey();
    Simulator device(Users, QStringLiteral("127.0.0.1:0"),
                     {QStringLiteral("--key"), writeKeyFile(m_dir, QStringLiteral("r.key"), key)});
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    device.send(QStringLiteral("card 1002"));
    QVERIFY(!device.waitForLine(QStringLiteral("queued event")).isEmpty());
    RecordingRelay relay(device.port());

    TCZKEM control;
    control.setLinkKey(key, Identity);
    QVERIFY2(control.Connect_Net(Loopback, relay.port()), qPrintable(control.lastError()));
    QVERIFY(control.ReadAllUserID(0));
    int cardsSeen = 0;
    control.OnHIDNum = [&cardsSeen](QObject *, qint32) { ++cardsSeen; };
    QVERIFY(control.ReadRTLog(0));
    while (control.GetRTLog(0)) {
    }
    // Shows that the card event did cross the relay; without it the searches below could pass on a
    // session that carried no card.
    QCOMPARE(cardsSeen, 1);

    const QByteArray &seen = relay.seen();
    qInfo("the relay saw %lld bytes", qlonglong(seen.size()));
    // Guards against a relay that recorded little or nothing, where every search for a secret
    // would trivially succeed.
    QVERIFY(seen.size() > 500);
    QByteArray binaryCard(4, '\0');
    // 1002 is 0x3EA, so the bytes are 00 00 03 EA, the form in which the plain session below
    // carries the event's card.
    qToBigEndian<qint32>(1002, binaryCard.data());
    for (const QByteArray &secret :
         {QByteArray("1001"), QByteArray("1002"), binaryCard, QString("Ayşe Yılmaz").toUtf8(),
          QString("Ağaoğlu").toUtf8(), QByteArray("kapikarti-cihaz"), key, key.toHex()})
        QVERIFY2(!seen.contains(secret), secret.constData());

    // The same session on a plain link shows them: the check can see what it looks for.
    Simulator plain(Users);
    plain.send(QStringLiteral("card 1002"));
    QVERIFY(!plain.waitForLine(QStringLiteral("queued event")).isEmpty());
    RecordingRelay plainRelay(plain.port());
    TCZKEM open;
    QVERIFY(open.Connect_Net(Loopback, plainRelay.port()));
    QVERIFY(open.ReadAllUserID(0));
    QVERIFY(open.ReadRTLog(0));
    QVERIFY(plainRelay.seen().contains("1001"));
    QVERIFY(plainRelay.seen().contains(binaryCard));
    QVERIFY(plainRelay.seen().contains("kapikarti-cihaz"));
}

// What the handshake adds to a connect, against a plain connect in the same run.
void TestSecureLink::handshakeCost()
{
    const QByteArray key = randomKey();
    Simulator keyed(Users, QStringLiteral("127.0.0.1:0"),
                    {QStringLiteral("--key"), writeKeyFile(m_dir, QStringLiteral("c.key"), key)});
    Simulator plain(Users);
    QVERIFY(keyed.isListening() && plain.isListening());
    // Takes nine connects, each with a new control, and returns the fifth smallest time in
    // microseconds, so a single slow connect does not sway the result. One failed connect gives -1
    // for the whole series.
    auto median = [](Simulator &device, const QByteArray &withKey) {
        QList<qint64> times;
        for (int i = 0; i < 9; ++i) {
            TCZKEM control;
            control.setLinkKey(withKey, Identity);
            QElapsedTimer timer;
            timer.start();
            if (!control.Connect_Net(Loopback, device.port()))
                return qint64(-1);
            // Read before the control is destroyed at the end of the round, so closing the link is
            // not part of the time.
            times << timer.nsecsElapsed() / 1000;
        }
        std::sort(times.begin(), times.end());
        return times.at(times.size() / 2);
    };
    const qint64 plainUs = median(plain, {});
    const qint64 keyedUs = median(keyed, key);
    qInfo("Connect_Net median: plain %lld us, TLS-PSK %lld us", qlonglong(plainUs),
          qlonglong(keyedUs));
    // Checked first because a failed series gives -1, which would pass the upper bound below. That
    // bound is a tenth of both time-outs together, turned from milliseconds into microseconds.
    QVERIFY(plainUs >= 0 && keyedUs >= 0);
    // Far inside the time-outs a station gives a connect.
    QVERIFY2(keyedUs < (TCZKEM::ConnectTimeoutMs + TCZKEM::ReplyTimeoutMs) * 1000 / 10,
             qPrintable(QString::number(keyedUs)));
}

// The guiless main creates a QCoreApplication, which gives the sockets their event loop without a
// display. The moc file is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSecureLink)
#include "tst_securelink.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// A neighbour on the door's network opens a connection to the keyed device every half second
// and says nothing, for a minute, while the window's station connects and records reads: the
// device gives its one station slot only to a peer that proved the key and greeted, so the
// station gets in at its first attempt after every lost link, within one reconnect pause.
#include "Main.h"
#include "ReconnectPause.h"
#include "Simulator.h"
#include "WindowFixture.h"
#include "WindowStation.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {

constexpr int FloodMs = 60'000;
constexpr int SilentEveryMs = 500;
constexpr int WaitMs = 30'000;
// A link lost soon after it was made makes the station's pause grow (1 s, 2 s, 4 s ...). A
// reconnect that needed a second attempt would come after the pause set and the next, twice as
// long; the station must be in before that.
constexpr qint64 withinOnePause(qint64 pauseMs)
{
    return pauseMs + 2 * pauseMs;
}

} // namespace

class SilentClientsTest : public WindowFixture
{
    Q_OBJECT

private slots:
    void theStationGetsInPastSilentClients();

private:
    int storedRowCount() const;
};

int SilentClientsTest::storedRowCount() const
{
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "check");
        db.setDatabaseName(databasePath());
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("SELECT COUNT(*) FROM PSGIRIS")) && query.next())
            count = query.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return count;
}

void SilentClientsTest::theStationGetsInPastSilentClients()
{
    QByteArray key(32, Qt::Uninitialized);
    for (char &byte : key)
        byte = char(QRandomGenerator::system()->generate());
    const QString keyPath = m_dir.filePath(QStringLiteral("device.key"));
    QFile keyFile(keyPath);
    QVERIFY(keyFile.open(QIODevice::WriteOnly));
    keyFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    keyFile.write(key.toHex() + '\n');
    keyFile.close();
    startDevice({QStringLiteral("1001;Ayşe Yılmaz")},
                {QStringLiteral("--key"), keyPath, QStringLiteral("--quiet-polls")});
    Simulator &device = *m_device;

    // The neighbour: a silent connection every half second, each left for the device to close.
    QTimer neighbour;
    int silentOpened = 0;
    connect(&neighbour, &QTimer::timeout, this, [&] {
        auto *socket = new QTcpSocket(&neighbour);
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        socket->connectToHost(QHostAddress::LocalHost, device.port());
        ++silentOpened;
    });
    neighbour.start(SilentEveryMs);
    QElapsedTimer flood;
    flood.start();
    // The doorway is full of silent clients before the station comes.
    QVERIFY(
        !device.waitForLine(QStringLiteral("error: dropped 127.0.0.1: no TLS handshake"), WaitMs)
             .isEmpty());

    QElapsedTimer sinceStart;
    sinceStart.start();
    StationSettings settings = newSqliteStation(device.port());
    settings.autoConnect = true;
    settings.extra = {{QStringLiteral("Cihaz/Anahtar"), QString::fromLatin1(key.toHex())}};
    QVERIFY2(startWindow(settings), qPrintable(reportsText()));
    TFMain *window = m_window.get();
    QVERIFY(!device.waitForLine(QStringLiteral("Connect_Net"), WaitMs).isEmpty());
    qInfo("first connect %lld ms after the window was created", sinceStart.elapsed());

    int pauseMs = 0;
    connect(&window->station(), &Station::reconnectScheduled, this,
            [&pauseMs](int ms) { pauseMs = ms; });
    int rounds = 0;
    qint64 longestReconnectMs = 0;
    qint64 longestPauseMs = 0;
    while (flood.elapsed() < FloodMs) {
        device.send(QStringLiteral("card 1001"));
        QTRY_COMPARE_WITH_TIMEOUT(storedRowCount(), rounds + 1, WaitMs);
        ++rounds;
        QElapsedTimer reconnect;
        reconnect.start();
        pauseMs = 0;
        device.send(QStringLiteral("drop"));
        QVERIFY(!device.waitForLine(QStringLiteral("dropped ")).isEmpty());
        QVERIFY(!device.waitForLine(QStringLiteral("Connect_Net"), ReconnectPause::LastMs + WaitMs)
                     .isEmpty());
        QVERIFY(pauseMs > 0);
        QVERIFY2(reconnect.elapsed() < withinOnePause(pauseMs),
                 qPrintable(QStringLiteral("%1 ms after a pause of %2 ms")
                                .arg(reconnect.elapsed())
                                .arg(pauseMs)));
        if (reconnect.elapsed() - pauseMs > longestReconnectMs - longestPauseMs) {
            longestReconnectMs = reconnect.elapsed();
            longestPauseMs = pauseMs;
        }
    }
    neighbour.stop();
    qInfo("%d reads recorded and %d links dropped over %lld ms with %d silent connections; the "
          "way back in that lasted longest past its pause took %lld ms after a pause of %lld ms",
          rounds, rounds, flood.elapsed(), silentOpened, longestReconnectMs, longestPauseMs);
    const QString log = window->Memo1->toPlainText();
    QCOMPARE(log.count(QStringLiteral("Cihaza Bağlandı")), rounds + 1);
    QVERIFY2(!log.contains(QStringLiteral("Cihaza Bağlanamadı")), qPrintable(log));
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join(u'\n')));
}

QTEST_MAIN(SilentClientsTest)
#include "tst_silentclients.moc"

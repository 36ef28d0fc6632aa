// SPDX-License-Identifier: GPL-3.0-or-later
// "Aktar": the punches the device stored in its punch log are recorded once each, with their own
// times, whatever was recorded live or by an earlier transfer: the real window, the simulator
// over TCP and the real PostgreSQL server of the test run.
#include "AttendanceDataSet.h"
#include "ErrorReporter.h"
#include "Journal.h"
#include "LoopProbe.h"
#include "Main.h"
#include "PgServer.h"
#include "Simulator.h"
#include "Startup.h"
#include "WindowFixture.h"
#include "WindowStation.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int DeliveryWaitMs = 60'000;
// The window goes on between chunks of 200 punches. The longest hold is printed; the check is
// that none reaches the poll's period (the sanitizers of the test build add their own pauses).
constexpr double LongestHoldMs = 1000;

QString at(const QDateTime &time)
{
    return time.toString(Qt::ISODateWithMs);
}

} // namespace

class TransferTest : public WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void storedPunchesAreRecordedOnceWithTheirTimes();
    void aReadTheDatabaseHoldsAlreadyIsNotDoubled();
    void aLiveReadAfterItsTransferIsNotDoubled();
    void aLargeLogKeepsTheWindowAnswering();

private:
    void startStaffDevice(const QStringList &options = {});
    void startStation();
    void connectDevice();
    void transfer();
    QString lastLogLine() const;
    QStringList storedReads() const;
    bool waitUntilDelivered();

    QString m_journalPath;
    std::unique_ptr<PgServer> m_pg;
    QDate m_day;
};

void TransferTest::initTestCase()
{
    if (!PgServer::configured())
        QSKIP("no PostgreSQL server (KAPIKARTI_PG_HOST unset)");
    WindowFixture::initTestCase();
}

void TransferTest::init()
{
    WindowFixture::init();
    static int serial = 0;
    m_journalPath = m_dir.filePath(QStringLiteral("journal-%1.db").arg(++serial));
    m_pg = std::make_unique<PgServer>();
    QVERIFY2(m_pg->error().isEmpty(), qPrintable(m_pg->error()));
    QCOMPARE(m_pg->createStationTables(), QString());
    m_day = QDate::currentDate().addDays(-3);
}

void TransferTest::cleanup()
{
    WindowFixture::cleanup();
    m_pg.reset();
}

void TransferTest::startStaffDevice(const QStringList &options)
{
    startDevice({QStringLiteral("1001;Ayşe Yılmaz"), QStringLiteral("1002;İsmail Ağaoğlu"),
                 QStringLiteral("1003;Işık Öztürk")},
                options);
}

void TransferTest::startStation()
{
    QVERIFY(startWindow({.port = QString::number(m_device->port()),
                         .connectionString = m_pg->connectionString(PgServer::Access::Qpsql),
                         .journalPath = m_journalPath}));
}

void TransferTest::connectDevice()
{
    QVERIFY(WindowStation::pressConnect(*m_window));
    QVERIFY(m_window->btnAktar->isEnabled());
}

void TransferTest::transfer()
{
    m_window->btnAktar->click();
    QVERIFY(m_window->lblAktarim->isHidden());
}

QString TransferTest::lastLogLine() const
{
    return m_window->Memo1->toPlainText().split(QLatin1Char('\n')).last();
}

// "card name date time" for each row, in the order of the cards and times.
QStringList TransferTest::storedReads() const
{
    return m_pg->storedRecords(QStringLiteral("TARIH, SAAT, PDKSNO"), nullptr);
}

bool TransferTest::waitUntilDelivered()
{
    return QTest::qWaitFor([&] { return Journal(m_journalPath).pendingCount() == 0; },
                           DeliveryWaitMs);
}

// A live read, punches the live stream missed and an unknown card: the transfer records the
// missed ones with their own times, skips the live one and counts the unknown card; a second
// transfer adds nothing.
void TransferTest::storedPunchesAreRecordedOnceWithTheirTimes()
{
    startStaffDevice();
    const QDateTime live(m_day, QTime(7, 59, 58, 500));
    m_device->send(QStringLiteral("card 1001 at %1").arg(at(live)));
    m_device->send(QStringLiteral("offline 1002 at %1").arg(at(live.addSecs(2))));
    m_device->send(QStringLiteral("offline 4242 at %1").arg(at(live.addSecs(3))));
    m_device->send(QStringLiteral("offline 1003 at %1").arg(at(live.addMSecs(4250))));
    QVERIFY(!m_device->waitForLine(QStringLiteral("stored punch 4 card 1003")).isEmpty());
    startStation();
    // The connect takes the log over first; the live read then finds its punch recorded.
    connectDevice();
    QCOMPARE(lastLogLine(),
             QStringLiteral("Aktarıldı: 3 kayıt, 1 tanınmayan kart, 0 zaten kayıtlı"));
    m_window->Timer1Timer(m_window->Timer1);
    QCOMPARE(lastLogLine(), QStringLiteral("Okunan Kart > 1001"));
    QVERIFY(waitUntilDelivered());
    const QString date = m_day.toString(Qt::ISODate);
    const QStringList expected{QStringLiteral("1001 Ayşe Yılmaz %1 07:59:58.500").arg(date),
                               QStringLiteral("1002 İsmail Ağaoğlu %1 08:00:00.500").arg(date),
                               QStringLiteral("1003 Işık Öztürk %1 08:00:02.750").arg(date)};
    QCOMPARE(storedReads(), expected);
    // The view shows each once the database has it.
    QTRY_COMPARE(m_window->tGirisCikis->recordCount(), 3);

    transfer();
    QCOMPARE(lastLogLine(),
             QStringLiteral("Aktarıldı: 0 kayıt, 0 tanınmayan kart, 0 zaten kayıtlı"));
    // A later punch, after a restart of the station: from where the last transfer ended.
    m_window.reset();
    m_device->send(QStringLiteral("offline 1002 at %1").arg(at(live.addSecs(60))));
    QVERIFY(!m_device->waitForLine(QStringLiteral("stored punch 5")).isEmpty());
    startStation();
    connectDevice();
    QCOMPARE(lastLogLine(),
             QStringLiteral("Aktarıldı: 1 kayıt, 0 tanınmayan kart, 0 zaten kayıtlı"));
    transfer();
    QCOMPARE(lastLogLine(),
             QStringLiteral("Aktarıldı: 0 kayıt, 0 tanınmayan kart, 0 zaten kayıtlı"));
    QVERIFY(waitUntilDelivered());
    QCOMPARE(storedReads().size(), 4);
    // The view shows the row once the delivery has reported it, at a later turn of the loop.
    QTRY_COMPARE(m_window->tGirisCikis->recordCount(), 4);
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join(u'\n')));
}

// The database holds the read from before this station's journal knew of it (another station,
// an earlier installation): the transferred record is checked first and not written again.
void TransferTest::aReadTheDatabaseHoldsAlreadyIsNotDoubled()
{
    startStaffDevice();
    const QDateTime read(m_day, QTime(12, 0, 0, 10));
    QCOMPARE(m_pg->exec({QStringLiteral("INSERT INTO PSGIRIS (TARIH, SAAT, ACIKLAMA, PDKSNO) "
                                        "VALUES ('%1', '1899-12-30 12:00:00.010', "
                                        "'İsmail Ağaoğlu', '1002')")
                             .arg(m_day.toString(Qt::ISODate))}),
             QString());
    m_device->send(QStringLiteral("offline 1002 at %1").arg(at(read)));
    m_device->send(QStringLiteral("offline 1003 at %1").arg(at(read.addSecs(1))));
    QVERIFY(!m_device->waitForLine(QStringLiteral("stored punch 2")).isEmpty());
    startStation();
    connectDevice();
    QCOMPARE(lastLogLine(),
             QStringLiteral("Aktarıldı: 2 kayıt, 0 tanınmayan kart, 0 zaten kayıtlı"));
    QVERIFY(waitUntilDelivered());
    QCOMPARE(storedReads().size(), 2);
    // The list shows the row it read at the start and the new one, not the first twice.
    QTRY_COMPARE(m_window->tGirisCikis->recordCount(), 2);
}

// The same read comes from the log first and from the live stream later (a station that was
// off: its queue and its log both hold it): recorded once.
void TransferTest::aLiveReadAfterItsTransferIsNotDoubled()
{
    startStaffDevice();
    const QDateTime read(m_day, QTime(17, 45, 3, 333));
    m_device->send(QStringLiteral("card 1003 at %1").arg(at(read)));
    QVERIFY(!m_device->waitForLine(QStringLiteral("queued event 1")).isEmpty());
    startStation();
    connectDevice();
    QCOMPARE(lastLogLine(),
             QStringLiteral("Aktarıldı: 1 kayıt, 0 tanınmayan kart, 0 zaten kayıtlı"));
    m_window->Timer1Timer(m_window->Timer1);
    QVERIFY(m_window->Memo1->toPlainText().contains(QStringLiteral("Okunan Kart > 1003")));
    QVERIFY(waitUntilDelivered());
    QCOMPARE(
        storedReads(),
        QStringList{
            QStringLiteral("1003 Işık Öztürk %1 17:45:03.333").arg(m_day.toString(Qt::ISODate))});
    // The live event was taken all the same: the device forgot it.
    m_window->Timer1Timer(m_window->Timer1);
    m_device->send(QStringLiteral("queue"));
    QCOMPARE(m_device->waitForLine(QStringLiteral("queue ")),
             QStringLiteral("queue 0 waiting, acknowledged up to 1"));
}

// 100,000 punches: read in pages while the window's event loop keeps running, with the progress
// in the bottom strip.
void TransferTest::aLargeLogKeepsTheWindowAnswering()
{
    constexpr int Punches = 100'000;
    const QString logPath = m_dir.filePath(QStringLiteral("large.log"));
    {
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("kapikarti-cihaz punch log 5eed\n");
        const qint64 firstMs = QDateTime(m_day.addDays(-30), QTime(6, 0)).toMSecsSinceEpoch();
        QByteArray text;
        for (int i = 1; i <= Punches; ++i) {
            // Every tenth card is unknown.
            const int card = i % 10 == 0 ? 9000 + i % 7 : 1001 + i % 3;
            text += QByteArray::number(i) + ' ' + QByteArray::number(firstMs + qint64(i) * 7001) +
                    ' ' + QByteArray::number(card) + '\n';
        }
        log.write(text);
    }
    startStaffDevice({QStringLiteral("--punch-log"), logPath});
    startStation();
    QList<int> progress;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        if (!m_window->lblAktarim->isHidden())
            progress.append(m_window->lblAktarim->text().section(u' ', 1).chopped(1).toInt());
    });
    watcher.start(0);
    const double baselineMs = LoopProbe::idleBaselineMs();
    LoopProbe probe;
    // The connect takes the whole log over.
    connectDevice();
    watcher.stop();
    QCOMPARE(lastLogLine(), QStringLiteral("Aktarıldı: 90000 kayıt, 10000 tanınmayan kart, 0 zaten "
                                           "kayıtlı"));
    const double boundMs = LoopProbe::boundMs(LongestHoldMs, baselineMs);
    qInfo("longest hold of the event loop: %.1f ms over %d firings (bound %.1f ms, idle baseline "
          "%.1f ms)",
          probe.longestGapMs(), probe.firings(), boundMs, baselineMs);
    QVERIFY2(probe.firings() > 50, qPrintable(QString::number(probe.firings())));
    QVERIFY2(probe.longestGapMs() <= boundMs, qPrintable(QString::number(probe.longestGapMs())));
    QVERIFY2(progress.size() >= 10 && std::is_sorted(progress.begin(), progress.end()),
             qPrintable(QString::number(progress.size())));
    QCOMPARE(Journal(m_journalPath).transferredUpTo(0x5eed), quint64(Punches));
}

QTEST_MAIN(TransferTest)
#include "tst_transfer.moc"

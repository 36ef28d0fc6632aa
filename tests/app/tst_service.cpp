// SPDX-License-Identifier: GPL-3.0-or-later
// The station without a window (--service), as a system service runs it: the real program with
// no display, the simulator over TCP and the real PostgreSQL server of the test run.
#include "PgServer.h"
#include "Simulator.h"
#include "StationService.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <QFileInfo>
#include <QLibraryInfo>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int WaitMs = StationService::WaitMs;
constexpr int StopBoundMs = StationService::StopBoundMs;
constexpr uid_t NobodyUser = 65534;

QString stationProgram()
{
    return StationService::program();
}

using Service = StationService;

// "card name date time" of each row of an SQLite file's PSGIRIS, in the order stored.
QStringList sqliteReads(const QString &path)
{
    QStringList reads;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("sandbox-reads"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT PDKSNO, ACIKLAMA, TARIH, SAAT FROM PSGIRIS "
                                           "ORDER BY PSGIRISID"),
                            db);
            while (query.next()) {
                reads << QStringLiteral("%1 %2 %3 %4")
                             .arg(query.value(0).toString(), query.value(1).toString(),
                                  query.value(2).toString().left(10),
                                  query.value(3).toString().mid(11, 12));
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("sandbox-reads"));
    return reads;
}

// A line of docs/service.md's table of priorities: "| `<4>` | `kapikarti.device` | `text` |",
// "…" standing for any details.
struct DocumentedLine
{
    QString priority;
    QRegularExpression text; // category and text, after any priority
};

QList<DocumentedLine> documentedLines()
{
    QFile doc(QStringLiteral(KAPIKARTI_SOURCE_DIR "/docs/service.md"));
    if (!doc.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression row(
        QStringLiteral(R"(^\s*\| `(<\d>)` \| `(kapikarti\.[a-z]+)` \| `([^`]+)` \|)"));
    QList<DocumentedLine> lines;
    for (const QString &line : QString::fromUtf8(doc.readAll()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = row.match(line);
        if (!match.hasMatch())
            continue;
        QString text = QRegularExpression::escape(match.captured(3));
        text.replace(QRegularExpression::escape(QStringLiteral("…")), QStringLiteral(".+"));
        lines.append({match.captured(1),
                      QRegularExpression(QStringLiteral("^<\\d>") +
                                         QRegularExpression::escape(match.captured(2)) +
                                         QStringLiteral(": ") + text + QLatin1Char('$'))});
    }
    return lines;
}

} // namespace

class ServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void recordsCardsAcrossDropsAndADeviceRestart();
    void aDeviceSendingGarbageIsLoggedAndConnectedAgain();
    void connectsOnceTheDeviceComesUp();
    void theServiceMapsNoLibraryOfTheWindow();
    void transfersThePunchLogAtEveryConnect();
    void aStopWhileTheDatabaseIsDownLosesNothing();
    void aDatabaseRestartPutsOnlyTheStationsLinesOnStandardError();
    void logsEachMessageOnceAtItsPriority();
    void recordsCardsInTheUnitsSandbox_data();
    void aMissingDriverNamesItsPackage_data();
    void aMissingDriverNamesItsPackage();
    void recordsCardsInTheUnitsSandbox();
    void aSettingsFileItCannotUseEndsTheStart_data();
    void aSettingsFileItCannotUseEndsTheStart();

private:
    QStringList users() const;
    void createTables();
    QStringList storedReads(QString *error = nullptr) const;
    void readCard(Simulator &device, const QString &card, const QDateTime &at);
    bool waitForRows(int count);

    QTemporaryDir m_dir;
    std::unique_ptr<PgServer> m_pg;
};

void ServiceTest::initTestCase()
{
    if (!PgServer::configured())
        QSKIP("no PostgreSQL server (KAPIKARTI_PG_HOST unset)");
    QVERIFY2(!stationProgram().isEmpty(), "KAPIKARTI_STATION is not set");
}

void ServiceTest::init()
{
    m_pg = std::make_unique<PgServer>();
    QVERIFY2(m_pg->error().isEmpty(), qPrintable(m_pg->error()));
    createTables();
}

void ServiceTest::cleanup()
{
    m_pg.reset();
    QFile::remove(m_dir.filePath(QStringLiteral("journal.db")));
}

QStringList ServiceTest::users() const
{
    return {QStringLiteral("1001;Ayşe Yılmaz"), QStringLiteral("1002;İsmail Ağaoğlu"),
            QStringLiteral("1003;Işık Öztürk")};
}

void ServiceTest::createTables()
{
    QCOMPARE(m_pg->createStationTables(), QString());
}

// "card name date time" for each row, in the order stored.
QStringList ServiceTest::storedReads(QString *error) const
{
    return m_pg->storedRecords(QStringLiteral("PSGIRISID"), error);
}

void ServiceTest::readCard(Simulator &device, const QString &card, const QDateTime &at)
{
    device.send(QStringLiteral("card %1 at %2").arg(card, at.toString(Qt::ISODateWithMs)));
    QVERIFY(!device.waitForLine(QStringLiteral("queued event")).isEmpty());
}

bool ServiceTest::waitForRows(int count)
{
    // Past count is a failure at once, as is a wait that ends before count.
    const bool reached = QTest::qWaitFor([&] { return storedReads().size() >= count; }, WaitMs);
    return reached && storedReads().size() == count;
}

// Cards are recorded with the device's time; a dropped link and a restarted device (a new
// event queue) are each logged once and connected again without anyone; SIGTERM ends the run
// with code 0 within the bound, and every line is in the journal's format.
void ServiceTest::recordsCardsAcrossDropsAndADeviceRestart()
{
    auto device = std::make_unique<Simulator>(users());
    QVERIFY2(device->isListening(), qPrintable(device->startError()));
    const quint16 port = device->port();
    Service service(m_dir.path(), port, m_pg->connectionString(PgServer::Access::Qpsql));
    QVERIFY(service.started());
    QVERIFY2(service.waitForLine(QStringLiteral("Cihaza Bağlandı")), qPrintable(service.out()));

    const QDate day = QDate::currentDate().addDays(-1);
    readCard(*device, QStringLiteral("1001"), QDateTime(day, QTime(8, 0, 1, 250)));
    QVERIFY(waitForRows(1));

    device->send(QStringLiteral("drop"));
    QVERIFY2(service.waitForLine(QStringLiteral("Cihaz bağlantısı koptu")),
             qPrintable(service.out()));
    QVERIFY2(service.waitForLine(QStringLiteral("Cihaza Bağlandı"), 2), qPrintable(service.out()));
    readCard(*device, QStringLiteral("1002"), QDateTime(day, QTime(8, 0, 2)));
    readCard(*device, QStringLiteral("999"), QDateTime(day, QTime(8, 0, 3)));
    QVERIFY(waitForRows(2));
    // The card of nobody may come a poll after 1002's row: the device is restarted only once
    // the station has it.
    QVERIFY2(service.waitForLine(QStringLiteral("Okunan Kart > 999")), qPrintable(service.out()));

    // A device restarted: a new queue, on the same address.
    QCOMPARE(device->stop(), 0);
    device.reset();
    device = std::make_unique<Simulator>(users(), QStringLiteral("127.0.0.1:%1").arg(port));
    QVERIFY2(device->isListening(), qPrintable(device->startError()));
    QVERIFY2(service.waitForLine(QStringLiteral("Cihaza Bağlandı"), 3), qPrintable(service.out()));
    readCard(*device, QStringLiteral("1003"), QDateTime(day, QTime(8, 0, 4, 500)));
    QVERIFY(waitForRows(3));
    // The punch log may have brought it first; the live event is taken all the same.
    QVERIFY(service.waitForLine(QStringLiteral("Okunan Kart > 1003")));

    const qint64 stopMs = service.terminate();
    QVERIFY2(stopMs >= 0 && stopMs <= StopBoundMs, qPrintable(QString::number(stopMs)));
    QCOMPARE(service.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.process().exitCode(), 0);

    const QString date = day.toString(Qt::ISODate);
    QCOMPARE(storedReads(),
             QStringList({QStringLiteral("1001 Ayşe Yılmaz %1 08:00:01.250").arg(date),
                          QStringLiteral("1002 İsmail Ağaoğlu %1 08:00:02.000").arg(date),
                          QStringLiteral("1003 Işık Öztürk %1 08:00:04.500").arg(date)}));
    QCOMPARE(service.lineCount(QStringLiteral("Cihaz bağlantısı koptu")), 2);
    QCOMPARE(service.lineCount(QStringLiteral("Okunan Kart > 999")), 1);
    // The journal's format: the priority first, no time of its own.
    const QRegularExpression information(QStringLiteral(R"(^<6>kapikarti\.[a-z]+: [^\d])"));
    for (const QString &line : service.out().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        QVERIFY2(information.match(line).hasMatch(), qPrintable(line));
    // The device forgot every read: each was kept and acknowledged.
    device->send(QStringLiteral("queue"));
    QCOMPARE(device->waitForLine(QStringLiteral("queue ")).section(QLatin1Char(' '), 1, 1),
             QStringLiteral("0"));
}

// A device that is not there at start: one line for the failure, not one per attempt, and the
// service connects by itself once the device is up.
// A device that sends bytes that are no frame: the service names the cause in its log once,
// connects again and records the next read.
void ServiceTest::aDeviceSendingGarbageIsLoggedAndConnectedAgain()
{
    Simulator device(users());
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    Service service(m_dir.path(), device.port(), m_pg->connectionString(PgServer::Access::Qpsql));
    QVERIFY(service.started());
    QVERIFY2(service.waitForLine(QStringLiteral("Cihaza Bağlandı")), qPrintable(service.out()));
    device.send(QStringLiteral("garbage"));
    QVERIFY(!device.waitForLine(QStringLiteral("sent")).isEmpty());
    const QString lost =
        QStringLiteral("***** Cihaz bağlantısı koptu: cihazdan bozuk veri geldi *****");
    QVERIFY2(service.waitForLine(lost), qPrintable(service.out()));
    QVERIFY2(service.waitForLine(QStringLiteral("Cihaza Bağlandı"), 2), qPrintable(service.out()));
    readCard(device, QStringLiteral("1001"),
             QDateTime(QDate::currentDate().addDays(-1), QTime(9, 0, 0)));
    QVERIFY(waitForRows(1));
    QCOMPARE(service.lineCount(lost), 1);
    QVERIFY(service.terminate() >= 0);
}

void ServiceTest::connectsOnceTheDeviceComesUp()
{
    // The device's port, until the device comes up: each connect is taken and closed at once,
    // so that the test sees every attempt fail.
    QTcpServer door;
    QVERIFY(door.listen(QHostAddress::LocalHost));
    int attempts = 0;
    connect(&door, &QTcpServer::newConnection, &door, [&] {
        while (QTcpSocket *socket = door.nextPendingConnection()) {
            ++attempts;
            socket->abort();
            socket->deleteLater();
        }
    });
    const quint16 port = door.serverPort();
    Service service(m_dir.path(), port, m_pg->connectionString(PgServer::Access::Qpsql));
    QVERIFY(service.started());
    QVERIFY(service.waitForLine(QStringLiteral("***** Cihaza Bağlanamadı *****")));
    // The attempts at 0, 1 and 3 s have failed: the failures after the first are not logged
    // again.
    QTRY_VERIFY_WITH_TIMEOUT(attempts >= 3, 20'000);
    QCOMPARE(service.lineCount(QStringLiteral("***** Cihaza Bağlanamadı *****")), 1);
    door.close();

    Simulator device(users(), QStringLiteral("127.0.0.1:%1").arg(port));
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    QVERIFY2(service.waitForLine(QStringLiteral("Cihaza Bağlandı")), qPrintable(service.out()));
    readCard(device, QStringLiteral("1001"), QDateTime::currentDateTime().addSecs(-5));
    QVERIFY(waitForRows(1));
    QVERIFY(service.terminate() >= 0);
    QCOMPARE(service.process().exitCode(), 0);
}

// kapikarti --service runs as kapikarti-nox in the same process: none of the window's libraries
// is mapped.
void ServiceTest::theServiceMapsNoLibraryOfTheWindow()
{
    Service service(m_dir.path(), unusedPort(), m_pg->connectionString(PgServer::Access::Qpsql));
    QVERIFY(service.started());
    QVERIFY(service.waitForLine(QStringLiteral("***** Cihaza Bağlanamadı *****")));
    const QString procFolder = QStringLiteral("/proc/%1/").arg(service.process().processId());
    QFile maps(procFolder + QStringLiteral("maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QString mapped = QString::fromUtf8(maps.readAll());
    QVERIFY(mapped.contains(QStringLiteral("libQt6Core.so")));
    for (const char *library : {"libQt6Gui.so", "libQt6Widgets.so", "libX11.so", "libGL.so",
                                "libGLX.so", "libfontconfig.so", "libxcb.so"})
        QVERIFY2(!mapped.contains(QLatin1String(library)), library);
    QFile status(procFolder + QStringLiteral("status"));
    QVERIFY(status.open(QIODevice::ReadOnly));
    const QString rss = QString::fromUtf8(status.readAll())
                            .section(QStringLiteral("VmRSS:"), 1)
                            .section(u'\n', 0, 0)
                            .simplified();
    qInfo("the service's resident memory: %s", qPrintable(rss));
}

// Reads the live stream missed are taken from the device's punch log at every connect; a read
// recorded live is not recorded again from the log.
void ServiceTest::transfersThePunchLogAtEveryConnect()
{
    Simulator device(users());
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    const QDate day = QDate::currentDate().addDays(-1);
    device.send(QStringLiteral("offline 1002 at %1")
                    .arg(QDateTime(day, QTime(6, 59, 59, 999)).toString(Qt::ISODateWithMs)));
    device.send(QStringLiteral("offline 77 at %1")
                    .arg(QDateTime(day, QTime(7, 0)).toString(Qt::ISODateWithMs)));
    QVERIFY(!device.waitForLine(QStringLiteral("stored punch 2")).isEmpty());
    Service service(m_dir.path(), device.port(), m_pg->connectionString(PgServer::Access::Qpsql));
    QVERIFY(service.started());
    QVERIFY2(service.waitForLine(
                 QStringLiteral("Aktarıldı: 1 kayıt, 1 tanınmayan kart, 0 zaten kayıtlı")),
             qPrintable(service.out()));
    readCard(device, QStringLiteral("1001"), QDateTime(day, QTime(7, 0, 1)));
    QVERIFY(waitForRows(2));

    device.send(QStringLiteral("drop"));
    QVERIFY2(service.waitForLine(
                 QStringLiteral("Aktarıldı: 0 kayıt, 0 tanınmayan kart, 1 zaten kayıtlı")),
             qPrintable(service.out()));
    QVERIFY(service.terminate() >= 0);
    QCOMPARE(service.process().exitCode(), 0);
    const QString date = day.toString(Qt::ISODate);
    QCOMPARE(storedReads(),
             QStringList({QStringLiteral("1002 İsmail Ağaoğlu %1 06:59:59.999").arg(date),
                          QStringLiteral("1001 Ayşe Yılmaz %1 07:00:01.000").arg(date)}));
}

// The database is down: the reads are kept in the journal and acknowledged to the device, the
// failure goes to standard error once, and SIGTERM still ends the run at once with code 0. The
// next run delivers them.
void ServiceTest::aStopWhileTheDatabaseIsDownLosesNothing()
{
    Simulator device(users());
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    QVERIFY(PgServer::stop());
    auto restartServer = qScopeGuard([] { PgServer::start(); });
    const QDate day = QDate::currentDate().addDays(-2);
    {
        Service service(m_dir.path(), device.port(),
                        m_pg->connectionString(PgServer::Access::Qpsql));
        QVERIFY(service.started());
        QVERIFY(service.waitForLine(QStringLiteral("Cihaza Bağlandı")));
        readCard(device, QStringLiteral("1001"), QDateTime(day, QTime(17, 30, 0)));
        readCard(device, QStringLiteral("1003"), QDateTime(day, QTime(17, 30, 1)));
        QVERIFY(service.waitForLine(QStringLiteral("Okunan Kart > 1003")));
        QVERIFY2(service.err().contains(
                     QStringLiteral("<3>kapikarti.database: ***** Veritabanına yazılamıyor: ")),
                 qPrintable(service.err()));
        QVERIFY2(service.err().contains(QStringLiteral("kapikarti.database: ")),
                 qPrintable(service.err()));
        const qint64 stopMs = service.terminate();
        QVERIFY2(stopMs >= 0 && stopMs <= StopBoundMs, qPrintable(QString::number(stopMs)));
        QCOMPARE(service.process().exitCode(), 0);
    }
    device.send(QStringLiteral("queue"));
    QCOMPARE(device.waitForLine(QStringLiteral("queue ")).section(QLatin1Char(' '), 1, 1),
             QStringLiteral("0"));

    restartServer.dismiss();
    QVERIFY(PgServer::start());
    Service again(m_dir.path(), device.port(), m_pg->connectionString(PgServer::Access::Qpsql));
    QVERIFY(again.started());
    QVERIFY(waitForRows(2));
    const QString date = day.toString(Qt::ISODate);
    QCOMPARE(storedReads(),
             QStringList({QStringLiteral("1001 Ayşe Yılmaz %1 17:30:00.000").arg(date),
                          QStringLiteral("1003 Işık Öztürk %1 17:30:01.000").arg(date)}));
    QVERIFY(again.terminate() >= 0);
    QCOMPARE(again.process().exitCode(), 0);
}

// PostgreSQL restarted under the service: standard error holds the station's own failure lines
// only, each one line in the journal's format, not the driver's notices ("Unable to free
// statement: ...", its empty line, "This version of PostgreSQL is not supported ...").
void ServiceTest::aDatabaseRestartPutsOnlyTheStationsLinesOnStandardError()
{
    Simulator device(users());
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    Service service(m_dir.path(), device.port(), m_pg->connectionString(PgServer::Access::Qpsql));
    QVERIFY(service.started());
    QVERIFY(service.waitForLine(QStringLiteral("Cihaza Bağlandı")));
    const QDate day = QDate::currentDate().addDays(-1);
    readCard(device, QStringLiteral("1001"), QDateTime(day, QTime(10, 0, 0)));
    QVERIFY(waitForRows(1));

    auto restartServer = qScopeGuard([] { PgServer::start(); });
    QVERIFY(PgServer::stop());
    readCard(device, QStringLiteral("1002"), QDateTime(day, QTime(10, 0, 1)));
    // The failed delivery is logged while the server is down (before, the test went on silently
    // when it never was).
    QTRY_VERIFY_WITH_TIMEOUT(service.err().contains(QStringLiteral("kapikarti.database: ")),
                             WaitMs);
    restartServer.dismiss();
    QVERIFY(PgServer::start());
    QVERIFY(waitForRows(2));
    readCard(device, QStringLiteral("1003"), QDateTime(day, QTime(10, 0, 2)));
    QVERIFY(waitForRows(3));
    QVERIFY(service.terminate() >= 0);
    QCOMPARE(service.process().exitCode(), 0);

    const QString err = service.err();
    qDebug().noquote() << "standard error after one outage:\n" << err;
    const QStringList lines = err.split(QLatin1Char('\n'));
    QVERIFY2(lines.last().isEmpty(), qPrintable(err)); // ends with a line break
    // The outage's first failure, and what it said differently later as warnings.
    const QRegularExpression failure(QStringLiteral(R"(^<[34]>kapikarti\.[a-z]+: \S.*$)"));
    int databaseLines = 0;
    for (const QString &line : lines.first(lines.size() - 1)) {
        QVERIFY2(failure.match(line).hasMatch(), qPrintable(err));
        databaseLines += line.startsWith(QStringLiteral("<3>kapikarti.database: ")) ? 1 : 0;
    }
    QVERIFY2(databaseLines >= 1 && databaseLines <= 2, qPrintable(err));
}

// A device out of reach, a link lost twice, the database down and a record it refuses: each is
// said once, in Turkish, at the priority docs/service.md gives it (warnings and failures on
// standard error), with no English line of the socket beside it.
void ServiceTest::logsEachMessageOnceAtItsPriority()
{
    const QList<DocumentedLine> documented = documentedLines();
    QVERIFY2(documented.size() >= 10, "docs/service.md lists no priorities");
    QCOMPARE(m_pg->exec({QStringLiteral("ALTER TABLE PSGIRIS ADD CONSTRAINT geri_cevrilen "
                                        "CHECK (PDKSNO <> '1002')")}),
             QString());
    const quint16 port = unusedPort();
    Service service(m_dir.path(), port, m_pg->connectionString(PgServer::Access::Qpsql));
    QVERIFY(service.started());
    const QString unreachable = QStringLiteral("***** Cihaza Bağlanamadı *****");
    QVERIFY2(service.waitForLine(unreachable), qPrintable(service.err()));
    Simulator device(users(), QStringLiteral("127.0.0.1:%1").arg(port));
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    const QString connected = QStringLiteral("Cihaza Bağlandı");
    QVERIFY2(service.waitForLine(connected), qPrintable(service.out()));
    device.send(QStringLiteral("drop"));
    QVERIFY2(service.waitForLine(connected, 2), qPrintable(service.out() + service.err()));
    device.send(QStringLiteral("garbage"));
    QVERIFY2(service.waitForLine(connected, 3), qPrintable(service.out() + service.err()));

    const QDate day = QDate::currentDate().addDays(-1);
    {
        auto restartServer = qScopeGuard([] { PgServer::start(); });
        QVERIFY(PgServer::stop());
        readCard(device, QStringLiteral("1001"), QDateTime(day, QTime(11, 0, 0)));
        QTRY_VERIFY_WITH_TIMEOUT(service.err().contains(QStringLiteral("Veritabanına yazılamıyor")),
                                 WaitMs);
    }
    QVERIFY(waitForRows(1));
    readCard(device, QStringLiteral("1002"), QDateTime(day, QTime(11, 0, 1)));
    QVERIFY2(service.waitForLine(QStringLiteral("Veritabanına yeniden bağlanıldı")),
             qPrintable(service.out()));
    QTRY_VERIFY_WITH_TIMEOUT(
        service.err().contains(QStringLiteral("***** Kayıt veritabanına yazılamadı: 1002 ")),
        WaitMs);
    QVERIFY(service.terminate() >= 0);

    const QString out = service.out();
    const QString err = service.err();
    qDebug().noquote() << "standard error:\n" << err;
    for (const QString &stream : {out, err})
        QVERIFY2(!stream.contains(QStringLiteral("connection lost"), Qt::CaseInsensitive),
                 qPrintable(stream));
    const QStringList outLines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList errLines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : outLines)
        QVERIFY2(line.startsWith(QStringLiteral("<6>")), qPrintable(line));
    for (const QString &line : errLines)
        QVERIFY2(line.startsWith(QStringLiteral("<3>")) || line.startsWith(QStringLiteral("<4>")),
                 qPrintable(line));
    // The first line of each kind carries the documented priority (an outage says what differs
    // later as a warning).
    QStringList seen;
    for (const DocumentedLine &entry : documented) {
        const QStringList matching = (outLines + errLines).filter(entry.text);
        if (matching.isEmpty())
            continue;
        seen.append(entry.text.pattern());
        QVERIFY2(matching.first().startsWith(entry.priority), qPrintable(matching.first()));
    }
    QVERIFY2(seen.size() >= 7, qPrintable(seen.join(QLatin1Char('\n'))));
    // Each said once: the device's absence, each lost link, the refused record.
    QCOMPARE(service.lineCount(unreachable), 1);
    QCOMPARE(service.lineCount(QStringLiteral("Cihaz bağlantısı koptu")), 1);
    QCOMPARE(service.lineCount(
                 QStringLiteral("***** Cihaz bağlantısı koptu: cihazdan bozuk veri geldi *****")),
             1);
    QCOMPARE(errLines.filter(QStringLiteral("Kayıt veritabanına yazılamadı")).size(), 1);
    QCOMPARE(errLines.filter(QStringLiteral("<3>kapikarti.database: ")).size(), 2);
}

// The unit's sandbox (tests/packaging/run-sandboxed, as systemd sets it up): read-only file
// system but the state folder, another user reading its 640 root:group settings, umask 077, the
// system call filter, the address families and no writable executable memory. The station
// records a card with every kind of database and stops on SIGTERM with code 0.
void ServiceTest::recordsCardsInTheUnitsSandbox_data()
{
    QTest::addColumn<QString>("database"); // sqlite, qpsql, odbc
    QTest::newRow("SQLite") << "sqlite";
    QTest::newRow("PostgreSQL") << "qpsql";
    QTest::newRow("PostgreSQL through ODBC") << "odbc";
}

void ServiceTest::recordsCardsInTheUnitsSandbox()
{
    QFETCH(QString, database);
    if (::geteuid() != 0)
        QSKIP("the sandbox is set up by root");
    const QString sandbox = QStringLiteral(KAPIKARTI_SOURCE_DIR "/tests/packaging/run-sandboxed");
    for (const char *tool : {"/usr/bin/unshare", "/usr/bin/systemd-analyze"}) {
        if (!QFile::exists(QString::fromLatin1(tool)))
            QSKIP(qPrintable(QStringLiteral("%1 is missing").arg(QString::fromLatin1(tool))));
    }
    QProcess namespaces;
    namespaces.start(QStringLiteral("/usr/bin/unshare"),
                     {QStringLiteral("--mount"), QStringLiteral("true")});
    if (!namespaces.waitForFinished() || namespaces.exitCode() != 0)
        QSKIP("no mount namespace may be made here (a container without CAP_SYS_ADMIN?)");
    QProcess seccomp;
    seccomp.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-c"), QStringLiteral("import seccomp")});
    if (!seccomp.waitForFinished() || seccomp.exitCode() != 0)
        QSKIP("python3-seccomp is missing: the sandbox's filters cannot be set up");
    // Outside /tmp, which the sandbox makes private.
    QTemporaryDir state(QDir::currentPath() + QStringLiteral("/sandbox-XXXXXX"));
    QVERIFY(state.isValid());
    const QString sqliteFile = state.filePath(QStringLiteral("personel.db"));
    const QString connection =
        database == QLatin1String("sqlite")
            ? QStringLiteral("Provider=SQLite;Data Source=") + sqliteFile
            : m_pg->connectionString(database == QLatin1String("odbc") ? PgServer::Access::Odbc
                                                                       : PgServer::Access::Qpsql);
    Simulator device(users());
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    Service service(state.path(), device.port(), connection, {}, sandbox);
    QVERIFY(service.started());
    QVERIFY2(service.waitForLine(QStringLiteral("Cihaza Bağlandı")),
             qPrintable(service.out() + service.err()));
    const QDateTime at(QDate::currentDate().addDays(-1), QTime(11, 0, 0, 125));
    readCard(device, QStringLiteral("1001"), at);
    QVERIFY2(service.waitForLine(QStringLiteral("Okunan Kart > 1001")), qPrintable(service.out()));
    const QString expected = QStringLiteral("1001 Ayşe Yılmaz %1")
                                 .arg(at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")));
    // The row is delivered after the line is logged: waited for before the stop.
    if (database != QLatin1String("sqlite")) {
        QVERIFY(waitForRows(1));
        QCOMPARE(storedReads(), QStringList{expected});
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(sqliteReads(sqliteFile), QStringList{expected}, WaitMs);
    }
    const qint64 stopMs = service.terminate();
    QVERIFY2(stopMs >= 0 && stopMs <= StopBoundMs, qPrintable(QString::number(stopMs)));
    QCOMPARE(service.process().exitCode(), 0);
    // No failure: standard error holds the plain link's one warning only.
    QCOMPARE(service.err(), QStringLiteral("<4>kapikarti.device: Uyarı: cihaz bağlantısı şifresiz; "
                                           "[Cihaz] Anahtar ayarı ile şifrelenebilir\n"));
    if (database == QLatin1String("sqlite"))
        QCOMPARE(sqliteReads(sqliteFile), QStringList{expected});
    // Its files are its own and private (UMask=0077).
    const QFileInfo journal(state.filePath(QStringLiteral("journal.db")));
    QCOMPARE(journal.ownerId(), NobodyUser);
    QCOMPARE(journal.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
}

// A Qt without the database's driver: the station, with its own qt.conf naming a plugin folder
// that holds the SQLite driver only (which the journal needs), names the Debian package.
void ServiceTest::aMissingDriverNamesItsPackage_data()
{
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QString>("message");
    QTest::newRow("PostgreSQL") << "Provider=PostgreSQL;Data Source=127.0.0.1:1;User ID=x"
                                << "QPSQL is not installed; install the package libqt6sql6-psql";
    QTest::newRow("SQL Server through ODBC")
        << "Provider=SQLOLEDB.1;Data Source=127.0.0.1,1;User ID=x"
        << "QODBC is not installed; install the package libqt6sql6-odbc";
}

void ServiceTest::aMissingDriverNamesItsPackage()
{
    QFETCH(QString, connection);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString sqlite =
        QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/sqldrivers/libqsqlite.so");
    if (!QFile::exists(sqlite))
        QSKIP(qPrintable(sqlite + QStringLiteral(" is missing")));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("plugins/sqldrivers"))));
    QVERIFY(QFile::link(sqlite, dir.filePath(QStringLiteral("plugins/sqldrivers/libqsqlite.so"))));
    // qt.conf is read from the program's own folder.
    const QString program = dir.filePath(QStringLiteral("kapikarti"));
    QVERIFY(QFile::copy(stationProgram(), program));
    QFile qtConf(dir.filePath(QStringLiteral("qt.conf")));
    QVERIFY(qtConf.open(QIODevice::WriteOnly));
    qtConf.write("[Paths]\nPlugins=" + QFile::encodeName(dir.filePath(QStringLiteral("plugins"))) +
                 "\n");
    qtConf.close();
    const QString iniPath = dir.filePath(QStringLiteral("station.ini"));
    QFile ini(iniPath);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[Cihaz]\nPort=%1\n[Veritabani]\nBaglanti=%2\n[Istasyon]\nGunluk=%3\n")
                  .arg(unusedPort())
                  .arg(connection, dir.filePath(QStringLiteral("journal.db")))
                  .toUtf8());
    ini.close();
    QProcess station;
    station.start(program, {QStringLiteral("--service"), QStringLiteral("--config"), iniPath});
    QString err;
    QTRY_VERIFY_WITH_TIMEOUT(
        (err += QString::fromUtf8(station.readAllStandardError())).contains(message), WaitMs);
    ::kill(pid_t(station.processId()), SIGTERM);
    QVERIFY(station.waitForFinished(WaitMs));
}

// What the service cannot start with is said on standard error, with exit code 78, and no
// window is needed to say it: a password file others can read, a --config file that is not
// there, a folder, a file in another encoding.
void ServiceTest::aSettingsFileItCannotUseEndsTheStart_data()
{
    QTest::addColumn<QString>("shape"); // file, missing, folder
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    QTest::newRow("password readable by others")
        << "file"
        << QByteArray("[Veritabani]\nBaglanti=Provider=PostgreSQL;Data Source=127.0.0.1;"
                      "Password=gizli\n")
        << "chmod 600";
    QTest::newRow("device key readable by others")
        << "file"
        << "[Cihaz]\nAnahtar=" + QByteArray("gizli").repeated(8).toHex() + "\n"
        << "bir cihaz anahtarı";
    QTest::newRow("missing") << "missing" << QByteArray() << "yok; dosya adını düzeltin";
    QTest::newRow("a folder") << "folder" << QByteArray() << "bir klasör, dosya değil";
    QTest::newRow("UTF-16") << "file" << QByteArray("\xFF\xFE[\0C\0i\0h\0a\0z\0]\0") << "UTF-16";
}

void ServiceTest::aSettingsFileItCannotUseEndsTheStart()
{
    QFETCH(QString, shape);
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    const QString iniPath = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
    if (shape == QLatin1String("file")) {
        QFile file(iniPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QFile::setPermissions(iniPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadOther);
    } else if (shape == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(iniPath));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(variable));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(stationProgram(),
                  {QStringLiteral("--service"), QStringLiteral("--config"), iniPath});
    QVERIFY(process.waitForFinished(WaitMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // EX_CONFIG: the unit does not restart on it.
    QCOMPARE(process.exitCode(), 78);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains(error), qPrintable(err));
    QVERIFY2(err.contains(iniPath), qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("gizli")), qPrintable(err));
    QVERIFY2(!err.contains(QString::fromLatin1(QByteArray("gizli").repeated(8).toHex())),
             qPrintable(err));
}

QTEST_GUILESS_MAIN(ServiceTest)
#include "tst_service.moc"

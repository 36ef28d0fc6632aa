// SPDX-License-Identifier: GPL-3.0-or-later
// Both links of the station secured: the device link with a pre-shared key (the window in
// process, the service as its own program, the simulator over TCP) and the database link with
// the server's certificate checked against a CA (the private PostgreSQL server of the run).
#include "ErrorReporter.h"
#include "Main.h"
#include "PgServer.h"
#include "Queries.h"
#include "Simulator.h"
#include "SqliteFile.h"
#include "Startup.h"
#include "StationService.h"
#include "WindowFixture.h"
#include "WindowStation.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Runs station and simulator together and checks what each link lets through, judged by the log,
// the rows stored and the queue the device still holds. Window tests build a station in process on
// a fresh SQLite file through startStation, press its connect button and read the memo. Service
// tests call requirePostgres first, then start StationService as a separate process and read its
// output and the PostgreSQL rows. Key tests write random keys to files, hand one to the simulator
// and a matching, different or absent one to the station. A refused connect must leave the read
// waiting on the device; an accepted one must store it.
const QStringList Users{QStringLiteral("1001;Ayşe Yılmaz"), QStringLiteral("1002;İsmail Ağaoğlu")};
const QString Connected = QStringLiteral("Cihaza Bağlandı");
const QString NotConnected = QStringLiteral("***** Cihaza Bağlanamadı *****");
const QString Unencrypted =
    QStringLiteral("Uyarı: cihaz bağlantısı şifresiz; [Cihaz] Anahtar ayarı ile şifrelenebilir");

// bounded(256) excludes its upper end, so each byte takes a value from 0 to 255. The loop writes
// all 32 bytes, which is why the array may start uninitialized.
QByteArray randomKey()
{
    QByteArray key(32, Qt::Uninitialized);
    for (char &byte : key)
        byte = char(QRandomGenerator::system()->bounded(256));
    return key;
}

// The key as hex in a file only its owner may read.
bool writeKeyFile(const QString &path, const QByteArray &key)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A 32-byte key becomes 64 hex digits and a line break. windowRecordsOverAKeyedLink gives the
    // station the same bytes as base64, so device and station there read one key in two notations.
    file.write(key.toHex() + '\n');
    file.close();
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// A certificate authority of the test's own, made with openssl: one that signed nothing of the
// server's.
bool makeOtherCa(const QString &directory)
{
    QProcess openssl;
    openssl.setStandardErrorFile(QProcess::nullDevice());
    // -x509 makes the certificate self-signed, so it is its own root, and -nodes leaves the key
    // without a passphrase, so openssl has nothing to prompt for and cannot hang the test on
    // input.
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                   "/CN=another test CA", "-keyout", directory + "/other-ca.key", "-out",
                   directory + "/other-ca.crt"});
    // waitForFinished is also false when openssl could not be started, so a machine without it
    // fails here; the exit code is looked at only once the process has ended.
    return openssl.waitForFinished(60'000) && openssl.exitCode() == 0;
}

// The cause of a connect that the link's TLS layer refused, for the device at port.
QStringList refusalLines(quint16 port)
{
    const QString where = QStringLiteral("Adres 127.0.0.1, port %1: ").arg(port);
    // The order is fixed, because callers pick a line by index: 0 for two different keys, 1 for a
    // keyed station and a plain device, 2 for a keyed device and a station without a key. The
    // column "line" of serviceRefusalsTakeNoRead_data holds these numbers.
    return {where + QStringLiteral("cihazın anahtarı bu istasyonunkiyle uyuşmuyor; istasyona "
                                   "cihazın anahtarını verin ([Cihaz] Anahtar ya da "
                                   "AnahtarDosyasi)"),
            where + QStringLiteral("istasyonun anahtarı var ama cihaz şifresiz bağlantı "
                                   "kullanıyor; cihaza aynı anahtarı tanımlayın ya da "
                                   "istasyonun anahtar ayarını kaldırın"),
            where + QStringLiteral("cihaz yalnız şifreli bağlantı kabul ediyor, istasyonun "
                                   "anahtarı yok; cihazın anahtarını [Cihaz] Anahtar ya da "
                                   "AnahtarDosyasi ayarına yazın")};
}

QString queueLine(Simulator &device)
{
    device.send(QStringLiteral("queue"));
    // The space after "queue" matters: without it an earlier "queued event" line would match as
    // well.
    return device.waitForLine(QStringLiteral("queue "));
}

} // namespace

// Qt Test runs init and cleanup around each test function and again around each data row, so
// m_sqliteFile and m_pg belong to one row only. The window tests use the SQLite file, the service
// tests PostgreSQL.
class SecureLinkTest : public WindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Qt Test calls the slots in the order declared here, so this one must stay ahead of the other
    // window tests: any plain connect before it in the process would use up the warning it counts.
    void windowWarnsOncePerRunOfAPlainLink();
    void windowRecordsOverAKeyedLink();
    void windowLogsTheCauseOfEachRefusedConnect();
    void serviceRecordsOverAKeyedLinkAndKeepsTheKeyToItself();
    void serviceRefusalsTakeNoRead_data();
    void serviceRefusalsTakeNoRead();
    void databaseServerIsChecked_data();
    void databaseServerIsChecked();

private:
    // The keys of settings are written "Group/Name", such as "Cihaz/Anahtar"; an empty map gives a
    // station with no device key.
    void startStation(quint16 devicePort, const QMap<QString, QString> &settings);
    void readCard(Simulator &device, const QString &card);
    int memoCount(const QString &line) const;
    int storedRowCount() const;
    void requirePostgres();

    QString m_sqliteFile;
    // Null in the window tests; requirePostgres fills it and cleanup empties it.
    std::unique_ptr<PgServer> m_pg;
};

void SecureLinkTest::init()
{
    // This slot hides the fixture's init, so the fixture's has to be called by name, and before
    // m_dir is used below.
    WindowFixture::init();
    static int serial = 0;
    // The serial is static and grows with each row (personel-1.db, personel-2.db, ...), so row
    // counts start from zero and no test meets the reads of another.
    m_sqliteFile = m_dir.filePath(QStringLiteral("personel-%1.db").arg(++serial));
    for (const QString &statement : Queries::sqliteSchema())
        QCOMPARE(execOnSqliteFile(m_sqliteFile, statement), QString());
}

void SecureLinkTest::cleanup()
{
    // The window goes before the databases. A test's local StationService and Simulator are
    // already destroyed by now, since cleanup runs after the test function has returned.
    WindowFixture::cleanup();
    m_pg.reset();
}

void SecureLinkTest::requirePostgres()
{
    // Only tests that start the service come through here, so the window tests also run on a
    // machine without PostgreSQL.
    if (!PgServer::configured())
        QSKIP("no PostgreSQL server (KAPIKARTI_PG_HOST unset)");
    QVERIFY2(!StationService::program().isEmpty(), "KAPIKARTI_STATION is not set");
    // Created anew for each row, as the tests compare the number of stored records with exact
    // figures such as 0 and 1.
    m_pg = std::make_unique<PgServer>();
    QVERIFY2(m_pg->error().isEmpty(), qPrintable(m_pg->error()));
    QCOMPARE(m_pg->createStationTables(), QString());
}

void SecureLinkTest::startStation(quint16 devicePort, const QMap<QString, QString> &settings)
{
    // The journal takes its name from the database file (personel-1.db.journal), so it is as new
    // as the database and cannot bring in a read kept by an earlier test.
    StationSettings station{.port = QString::number(devicePort),
                            .connectionString =
                                QStringLiteral("Provider=SQLite;Data Source=") + m_sqliteFile,
                            .journalPath = m_sqliteFile + QStringLiteral(".journal")};
    for (auto setting = settings.cbegin(); setting != settings.cend(); ++setting)
        station.extra.append({setting.key(), setting.value()});
    QVERIFY(startWindow(station));
    QVERIFY2(m_reports.isEmpty(), qPrintable(reportsText()));
}

void SecureLinkTest::readCard(Simulator &device, const QString &card)
{
    QVERIFY(WindowStation::readCard(device, *m_window, card));
}

int SecureLinkTest::memoCount(const QString &line) const
{
    // Compares whole lines: a longer line that merely contains the text is not counted.
    return int(m_window->Memo1->toPlainText().split(QLatin1Char('\n')).count(line));
}

int SecureLinkTest::storedRowCount() const
{
    // Stays -1 when the file cannot be opened or queried, so that a failed look is never taken for
    // an empty table; QTRY_COMPARE simply asks again.
    int count = -1;
    {
        // A named connection beside the station's own. The inner block ends the query and the
        // database handle before removeDatabase, which Qt requires: removing a connection still in
        // use leaves the query invalid and prints a warning. The name is then free for the next
        // call, as polling comes here repeatedly.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "check");
        db.setDatabaseName(m_sqliteFile);
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("SELECT COUNT(*) FROM PSGIRIS")) && query.next())
            count = query.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return count;
}

// Without a key the link works as before, with one warning per run however often it connects.
// First of the window's tests: the warning is given once in a process.
void SecureLinkTest::windowWarnsOncePerRunOfAPlainLink()
{
    Simulator device(Users);
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    startStation(device.port(), {});
    m_window->btnBaglan->click();
    // A disabled connect button is how the window shows that it is connected; the tests use it as
    // the sign of success throughout.
    QVERIFY(!m_window->btnBaglan->isEnabled());
    device.send(QStringLiteral("drop"));
    QVERIFY(!device.waitForLine(QStringLiteral("dropped")).isEmpty());
    // The window learns of the lost link only as its event loop turns, so the button is waited
    // for; pressing it earlier would not start the second connect.
    QTRY_VERIFY(m_window->btnBaglan->isEnabled());
    m_window->btnBaglan->click();
    QVERIFY(!m_window->btnBaglan->isEnabled());
    readCard(device, QStringLiteral("1001"));
    QTRY_COMPARE(storedRowCount(), 1);
    // Two connects and one warning together: the count of 2 proves the second connect took place,
    // without which a single warning would say nothing.
    QCOMPARE(memoCount(Connected), 2);
    QCOMPARE(memoCount(Unencrypted), 1);
}

// The key in the settings file itself: cards are recorded as on a plain link, no warning, and
// the key shows nowhere in the log.
void SecureLinkTest::windowRecordsOverAKeyedLink()
{
    const QByteArray key = randomKey();
    const QString keyPath = m_dir.filePath(QStringLiteral("window.key"));
    QVERIFY(writeKeyFile(keyPath, key));
    Simulator device(Users, QStringLiteral("127.0.0.1:0"), {QStringLiteral("--key"), keyPath});
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    startStation(device.port(),
                 {{QStringLiteral("Cihaz/Anahtar"), QString::fromLatin1(key.toBase64())}});
    m_window->btnBaglan->click();
    QVERIFY2(!m_window->btnBaglan->isEnabled(), qPrintable(m_window->Memo1->toPlainText()));
    // The device's own word that the link is secured; a connected window alone would not tell a
    // keyed link from a plain one.
    QVERIFY(!device.waitForLine(QStringLiteral("secured ")).isEmpty());
    readCard(device, QStringLiteral("1002"));
    QTRY_COMPARE(storedRowCount(), 1);
    QCOMPARE(memoCount(QStringLiteral("Okunan Kart > 1002")), 1);
    QCOMPARE(memoCount(Unencrypted), 0);
    const QString log = m_window->Memo1->toPlainText();
    QVERIFY(!log.contains(QString::fromLatin1(key.toBase64())));
    // Hex may be printed in either case, so case is ignored here, while base64 above is compared
    // exactly because case is part of its value.
    QVERIFY(!log.contains(QString::fromLatin1(key.toHex()), Qt::CaseInsensitive));
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join(QLatin1Char('\n'))));
}

// A device with another key: each press fails and says why, and the device keeps its read.
void SecureLinkTest::windowLogsTheCauseOfEachRefusedConnect()
{
    const QString deviceKey = m_dir.filePath(QStringLiteral("device.key"));
    const QString stationKey = m_dir.filePath(QStringLiteral("station.key"));
    QVERIFY(writeKeyFile(deviceKey, randomKey()));
    QVERIFY(writeKeyFile(stationKey, randomKey()));
    Simulator device(Users, QStringLiteral("127.0.0.1:0"), {QStringLiteral("--key"), deviceKey});
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    // Queued before the station exists, so a read is already waiting at each press and would be
    // taken if a refused link let anything through.
    device.send(QStringLiteral("card 1001"));
    QVERIFY(!device.waitForLine(QStringLiteral("queued event")).isEmpty());
    startStation(device.port(), {{QStringLiteral("Cihaz/AnahtarDosyasi"), stationKey}});
    for (int press = 0; press < 3; ++press) {
        m_window->btnBaglan->click();
        // Can be checked straight after the click, which returns only when the attempt has ended;
        // an enabled button means it failed.
        QVERIFY(m_window->btnBaglan->isEnabled());
    }
    // Each press that fails says why.
    QCOMPARE(memoCount(NotConnected), 3);
    QCOMPARE(memoCount(refusalLines(device.port()).at(0)), 3);
    // One read waiting and nothing acknowledged: the device still holds it for a station with the
    // right key.
    QCOMPARE(queueLine(device), QStringLiteral("queue 1 waiting, acknowledged up to 0"));
    QCOMPARE(storedRowCount(), 0);
}

// The service reads through a keyed link; the key is in no line it writes and not on its command
// line.
void SecureLinkTest::serviceRecordsOverAKeyedLinkAndKeepsTheKeyToItself()
{
    requirePostgres();
    QTemporaryDir directory;
    const QByteArray key = randomKey();
    const QString keyPath = directory.filePath(QStringLiteral("device.key"));
    QVERIFY(writeKeyFile(keyPath, key));
    Simulator device(Users, QStringLiteral("127.0.0.1:0"), {QStringLiteral("--key"), keyPath});
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    // The setting names the key file without a folder; the file lies in the directory handed to
    // the service.
    StationService service(
        directory.path(), device.port(), m_pg->connectionString(PgServer::Access::Qpsql),
        {{QStringLiteral("Cihaz/AnahtarDosyasi"), QStringLiteral("device.key")}});
    QVERIFY(service.started());
    QVERIFY2(service.waitForLine(Connected), qPrintable(service.out() + service.err()));
    device.send(QStringLiteral("card 1001"));
    QVERIFY(!device.waitForLine(QStringLiteral("queued event")).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_pg->storedRecords(QStringLiteral("PSGIRISID")).size(), 1, 20000);

    // Read while the service runs, since the /proc entry goes away with the process.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(service.process().processId()));
    QVERIFY(cmdline.open(QIODevice::ReadOnly));
    const QByteArray arguments = cmdline.readAll();
    // Stopped before its output is searched, so that lines written during shutdown are covered
    // too.
    QVERIFY(service.terminate() >= 0);
    QCOMPARE(service.lineCount(Unencrypted), 0);
    for (const QString &text : {service.out(), service.err(), QString::fromLocal8Bit(arguments),
                                device.lines().join(QLatin1Char('\n'))}) {
        QVERIFY(!text.contains(QString::fromLatin1(key.toHex()), Qt::CaseInsensitive));
        QVERIFY(!text.contains(QString::fromLatin1(key.toBase64())));
    }
    // The key's raw bytes, besides the hex and base64 forms searched for above.
    QVERIFY(!arguments.contains(key));
}

// Each refusal: the service keeps trying with its growing pause, logs the cause once, takes no
// read; a later station with the device's key records the read, once.
void SecureLinkTest::serviceRefusalsTakeNoRead_data()
{
    QTest::addColumn<bool>("deviceHasKey");
    QTest::addColumn<bool>("stationHasKey"); // another key than the device's when both have one
    QTest::addColumn<int>("line");           // of refusalLines()
    // Three of the four combinations; the fourth, no key on either side, is a plain link and is
    // not refused.
    QTest::newRow("wrong key") << true << true << 0;
    QTest::newRow("plain device on a keyed station's port") << false << true << 1;
    QTest::newRow("keyed device, station without a key") << true << false << 2;
}

void SecureLinkTest::serviceRefusalsTakeNoRead()
{
    QFETCH(bool, deviceHasKey);
    QFETCH(bool, stationHasKey);
    QFETCH(int, line);
    requirePostgres();
    QTemporaryDir directory;
    const QString deviceKey = directory.filePath(QStringLiteral("device.key"));
    QVERIFY(writeKeyFile(deviceKey, randomKey()));
    // Both key files are written for every row, whether used or not; the simulator's arguments and
    // the settings decide who has a key. The two are drawn separately, which makes the "wrong key"
    // row.
    QVERIFY(writeKeyFile(directory.filePath(QStringLiteral("station.key")), randomKey()));
    Simulator device(Users, QStringLiteral("127.0.0.1:0"),
                     deviceHasKey ? QStringList{QStringLiteral("--key"), deviceKey}
                                  : QStringList{});
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    device.send(QStringLiteral("card 1001"));
    QVERIFY(!device.waitForLine(QStringLiteral("queued event")).isEmpty());
    QMap<QString, QString> settings;
    if (stationHasKey)
        settings.insert(QStringLiteral("Cihaz/AnahtarDosyasi"), QStringLiteral("station.key"));
    {
        // Lives in a block of its own so that it is gone before the second service starts in the
        // same directory and connects to the same device.
        StationService service(directory.path(), device.port(),
                               m_pg->connectionString(PgServer::Access::Qpsql), settings);
        QVERIFY(service.started());
        // Three attempts: at start, a second later, two seconds after that.
        for (int attempt = 0; attempt < 3; ++attempt)
            QVERIFY2(!device.waitForLine(QStringLiteral("error: dropped 127.0.0.1")).isEmpty(),
                     qPrintable(device.lines().join(QLatin1Char('\n'))));
        // At warning level, on standard error, once while the cause stays the same.
        const QString refusal =
            QStringLiteral("<4>kapikarti.device: ") + refusalLines(device.port()).at(line);
        // Waited for, because the device may report the dropped link before the service's line has
        // arrived here.
        QTRY_VERIFY2(service.err().contains(refusal), qPrintable(service.err()));
        QVERIFY(service.terminate() >= 0);
        // Counted after the stop: at least three attempts failed for the same cause, yet the cause
        // and the failure line each appear once.
        QCOMPARE(service.err().count(refusal), 1);
        QCOMPARE(service.lineCount(NotConnected), 1);
        QCOMPARE(service.lineCount(Connected), 0);
    }
    QCOMPARE(queueLine(device), QStringLiteral("queue 1 waiting, acknowledged up to 0"));
    QVERIFY(m_pg->storedRecords(QStringLiteral("PSGIRISID")).isEmpty());

    // The station set up right: the device's key, or none for a plain device.
    settings.clear();
    // For the plain device the settings stay empty, so this station connects without a key.
    if (deviceHasKey)
        settings.insert(QStringLiteral("Cihaz/AnahtarDosyasi"), QStringLiteral("device.key"));
    StationService right(directory.path(), device.port(),
                         m_pg->connectionString(PgServer::Access::Qpsql), settings);
    QVERIFY(right.started());
    QVERIFY2(right.waitForLine(QStringLiteral("Okunan Kart > 1001")), qPrintable(right.out()));
    QTRY_COMPARE_WITH_TIMEOUT(m_pg->storedRecords(QStringLiteral("PSGIRISID")).size(), 1, 20000);
    QVERIFY(right.terminate() >= 0);
    // Asked again after the stop: the wait above ends as soon as one row is there, so a second
    // copy delivered later would show only now.
    QCOMPARE(m_pg->storedRecords(QStringLiteral("PSGIRISID")).size(), 1);
    // The counterpart of the check before: the read has left the queue and is acknowledged as
    // number 1.
    QCOMPARE(queueLine(device), QStringLiteral("queue 0 waiting, acknowledged up to 1"));
}

// verify-full against the CA that signed the server's certificate connects and records; against
// another CA the connection fails with the driver's words and nothing reaches the server.
void SecureLinkTest::databaseServerIsChecked_data()
{
    QTest::addColumn<PgServer::Access>("access");
    QTest::addColumn<bool>("rightCa");
    // Each CA is tried with both drivers, as the same two SSL settings have to take effect through
    // QPSQL and through ODBC.
    QTest::newRow("the server's CA") << PgServer::Access::Qpsql << true;
    QTest::newRow("another CA") << PgServer::Access::Qpsql << false;
    QTest::newRow("ODBC, the server's CA") << PgServer::Access::Odbc << true;
    QTest::newRow("ODBC, another CA") << PgServer::Access::Odbc << false;
}

void SecureLinkTest::databaseServerIsChecked()
{
    QFETCH(PgServer::Access, access);
    QFETCH(bool, rightCa);
    requirePostgres();
    if (PgServer::caFile().isEmpty())
        QSKIP("the server's CA is not given (KAPIKARTI_PG_CA unset)");
    QTemporaryDir directory;
    // Only the rows with the wrong CA need the openssl program.
    if (!rightCa)
        QVERIFY(makeOtherCa(directory.path()));
    const QString ca =
        rightCa ? PgServer::caFile() : directory.filePath(QStringLiteral("other-ca.crt"));
    Simulator device(Users);
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    StationService service(directory.path(), device.port(),
                           m_pg->connectionString(access) +
                               QStringLiteral(";SSL Mode=verify-full;SSL Root Cert=") + ca);
    QVERIFY(service.started());
    // The device link does not depend on the database, so this line is expected with the wrong CA
    // as well.
    QVERIFY2(service.waitForLine(Connected), qPrintable(service.out() + service.err()));
    device.send(QStringLiteral("card 1002"));
    QVERIFY(!device.waitForLine(QStringLiteral("queued event")).isEmpty());
    // The read is logged as taken in both cases; only its delivery to the server differs, which
    // the branches below check.
    QVERIFY2(service.waitForLine(QStringLiteral("Okunan Kart > 1002")), qPrintable(service.out()));
    if (rightCa) {
        QTRY_COMPARE_WITH_TIMEOUT(m_pg->storedRecords(QStringLiteral("PSGIRISID")).size(), 1,
                                  20000);
    } else {
        // The words come from the TLS library through the database driver, hence English. Waiting
        // for them first gives the empty table below its meaning: a delivery was tried and
        // refused, not merely still to come.
        QTRY_VERIFY2_WITH_TIMEOUT(
            service.err().contains(QStringLiteral("certificate verify failed")),
            qPrintable(service.err()), 20000);
        QVERIFY(m_pg->storedRecords(QStringLiteral("PSGIRISID")).isEmpty());
    }
    QVERIFY(service.terminate() >= 0);
}

// The window tests need an application object with widgets, which QTEST_MAIN provides;
// QTEST_GUILESS_MAIN would not do.
QTEST_MAIN(SecureLinkTest)
#include "tst_securelink.moc"

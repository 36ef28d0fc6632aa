// SPDX-License-Identifier: GPL-3.0-or-later
// A contactless reader as the station's device ([Cihaz] Tur=PCSC): the real pcscd with the virtual
// reader, cards presented by the virtual card tool, the staff list of a real database as the
// card list, in the window and in the service.
#include "Clock.h"
#include "ErrorReporter.h"
#include "LoopProbe.h"
#include "Main.h"
#include "MemData.h"
#include "PcscLog.h"
#include "PcscTestBed.h"
#include "PgServer.h"
#include "Queries.h"
#include "SqliteFile.h"
#include "Startup.h"
#include "StationService.h"
#include "WindowFixture.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Each test seeds a personnel database with one staff card, brings up a station on the virtual
// reader, presents cards through m_bed and polls the stored rows until the expected ones appear or
// WaitMs runs out. The window test uses an SQLite file and a clock it moves by hand; the service
// test uses PostgreSQL. Both take their reader settings from readerSettings(). The test bed is
// made once, in initTestCase(), and shared, so cleanup() waits until no card is left on the
// reader.
constexpr int WaitMs = 20'000;
// A hold of the window while the reader waits for cards; the reader's waits run on a thread of
// their own, so the figure stays near the event loop's own (a few ms).
constexpr double LongestHoldMs = 500;

// Four bytes as upper-case hexadecimal text, leading zero kept: the tests compare this spelling
// with PDKSNO, so it has to agree with the KartNoBicimi setting below.
const QString KnownUid = QStringLiteral("04A1B2C3");
const QString NewUid = QStringLiteral("0A0B0C0D");

QMap<QString, QString> readerSettings()
{
    return {{QStringLiteral("Cihaz/Tur"), QStringLiteral("PCSC")},
            {QStringLiteral("Cihaz/Okuyucu"), QStringLiteral("Virtual PCD")},
            {QStringLiteral("Cihaz/KartNoBicimi"), QStringLiteral("onaltilik")}};
}

} // namespace

class PcscStationTest : public WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void theWindowRecordsTheStaffMembersCardsOnce();
    void theServiceRecordsAKnownCard();

private:
    std::unique_ptr<TFMain> createReaderWindow(const QString &database);
    QStringList storedRows(const QString &database) const;
    QStringList logLines() const;
    void present(const QString &uid);

    // Lives across the tests, so a test that stops pcscd has to start it again before it ends.
    std::unique_ptr<PcscTestBed> m_bed;
};

void PcscStationTest::initTestCase()
{
    // This slot takes the place of the fixture's own, which therefore has to be called by hand.
    WindowFixture::initTestCase();
    // A non-empty text is the reason the bed cannot run here; a skip in initTestCase() skips all
    // tests of the class.
    const QString whyNot = PcscTestBed::whyNot();
    if (!whyNot.isEmpty())
        QSKIP(qPrintable(whyNot));
    m_bed = std::make_unique<PcscTestBed>();
    QVERIFY2(m_bed->startError().isEmpty(), qPrintable(m_bed->startError()));
}

void PcscStationTest::cleanup()
{
    WindowFixture::cleanup();
    // An empty function replaces the clock the window test set, so the next test does not inherit
    // it.
    Clock::set({});
    if (m_bed)
        QVERIFY(m_bed->waitForNoCard());
}

// Goes through Startup with a --config argument, so the window gets its reader and database from
// an ini file. The inner block ends the QSettings object, which writes the file out before its
// permissions are set and the window reads it.
std::unique_ptr<TFMain> PcscStationTest::createReaderWindow(const QString &database)
{
    const QString iniPath = m_dir.filePath(QStringLiteral("window.ini"));
    {
        QSettings ini(iniPath, QSettings::IniFormat);
        ini.setValue("Istasyon/Gunluk", m_dir.filePath(QStringLiteral("window-journal.db")));
        ini.setValue("Veritabani/Baglanti",
                     QStringLiteral("Provider=SQLite;Data Source=") + database);
        ini.setValue("Veritabani/DosyaOlustur", QStringLiteral("1"));
        const QMap<QString, QString> reader = readerSettings();
        for (auto setting = reader.cbegin(); setting != reader.cend(); ++setting)
            ini.setValue(setting.key(), setting.value());
    }
    QFile::setPermissions(iniPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return Startup::createMainWindow(
        {QStringLiteral("kapikarti"), QStringLiteral("--config"), iniPath});
}

// Gives rows such as "04A1B2C3 Ayşe Yılmaz", the highest PSGIRISID last. The query and the
// connection must be gone before removeDatabase(), hence the inner block; removing the name lets
// the next poll add it again. A query that fails gives an empty list, so a polling caller just
// tries again.
QStringList PcscStationTest::storedRows(const QString &database) const
{
    QStringList rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "check");
        db.setDatabaseName(database);
        db.open();
        QSqlQuery query(QStringLiteral("SELECT PDKSNO, ACIKLAMA FROM PSGIRIS ORDER BY PSGIRISID"),
                        db);
        while (query.next())
            rows.append(query.value(0).toString() + u' ' + query.value(1).toString());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return rows;
}

QStringList PcscStationTest::logLines() const
{
    // Split into lines so that contains() on the list matches a whole line, not a part of one.
    return m_window->Memo1->toPlainText().split(u'\n');
}

void PcscStationTest::present(const QString &uid)
{
    // The reader must be empty first, so that the same card presented twice in a row arrives
    // twice. A failure here leaves only this helper: no card is sent, and the caller runs on to
    // its next check.
    QVERIFY(m_bed->waitForNoCard());
    m_bed->send(QStringLiteral("kart ") + uid);
}

// Bağlan starts the reader; a staff member's card gives one row with the name from PSICIL; a card
// of nobody gives none until the staff list holds it (read again at most every 10 s); pcscd
// going away is logged and the reader comes back by itself.
void PcscStationTest::theWindowRecordsTheStaffMembersCardsOnce()
{
    const QString database = m_dir.filePath(QStringLiteral("staff.db"));
    for (const QString &statement : Queries::sqliteSchema())
        QCOMPARE(execOnSqliteFile(database, statement), QString());
    QCOMPARE(execOnSqliteFile(database, QStringLiteral("INSERT INTO PSICIL VALUES (1, '%1', "
                                                       "'Ayşe', 'Yılmaz', 1)")
                                            .arg(KnownUid)),
             QString());
    QDateTime now = QDateTime::currentDateTime();
    // The lambda holds now by reference: the station's time stands still until the test assigns a
    // new value.
    Clock::set([&now] { return now; });
    m_window = createReaderWindow(database);
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitFor([&] { return m_window->openingDone(); }, WaitMs));

    m_window->btnBaglan->click();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->btnBaglan->isEnabled(), WaitMs);
    QVERIFY(!m_window->btnAktar->isEnabled());
    // The staff list is read on a thread of its own.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->pKartlar->recordCount(), 1, WaitMs);

    // Started after the staff list has arrived, so opening and connecting do not count towards the
    // longest hold.
    LoopProbe probe;
    present(KnownUid);
    QTRY_COMPARE_WITH_TIMEOUT(storedRows(database),
                              QStringList{KnownUid + QStringLiteral(" Ayşe Yılmaz")}, WaitMs);
    qInfo("longest hold of the window while the reader waited: %.1f ms", probe.longestGapMs());
    QVERIFY2(probe.longestGapMs() <= LongestHoldMs,
             qPrintable(QString::number(probe.longestGapMs())));

    present(NewUid);
    QTRY_VERIFY_WITH_TIMEOUT(logLines().contains(QStringLiteral("Okunan Kart > ") + NewUid),
                             WaitMs);
    QCOMPARE(execOnSqliteFile(database, QStringLiteral("INSERT INTO PSICIL VALUES (2, '%1', "
                                                       "'Yeni', 'Kişi', 1)")
                                            .arg(NewUid)),
             QString());
    // One second past the 10 s limit. Without this step the clock would stand still and the list
    // would not be read again, however long the test waited.
    now = now.addSecs(11);
    present(NewUid);
    // One row for each staff card: a total of 2 also shows that the first, unknown read of NewUid
    // left no row.
    QTRY_COMPARE_WITH_TIMEOUT(storedRows(database).size(), 2, WaitMs);
    QCOMPARE(storedRows(database).last(), NewUid + QStringLiteral(" Yeni Kişi"));

    QVERIFY2(m_bed->stopService(), qPrintable(m_bed->startError()));
    // The button coming back on marks the lost reader; its going off again below, with no click,
    // marks the reconnect.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->btnBaglan->isEnabled(), WaitMs);
    QVERIFY2(m_bed->startService(), qPrintable(m_bed->startError()));
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->btnBaglan->isEnabled(), WaitMs);
    present(KnownUid);
    QTRY_COMPARE_WITH_TIMEOUT(storedRows(database).size(), 3, WaitMs);
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join(u'\n')));
}

void PcscStationTest::theServiceRecordsAKnownCard()
{
    if (!PgServer::configured())
        QSKIP("no PostgreSQL server (scripts/test starts one)");
    // Declared before the service, so it is destroyed after it and the database outlasts its user.
    PgServer pg;
    QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
    QCOMPARE(pg.createStationTables(), QString());
    QCOMPARE(pg.exec({QStringLiteral("INSERT INTO PSICIL VALUES (7, '%1', 'Işık', 'Öztürk', 1)")
                          .arg(KnownUid)}),
             QString());
    QTemporaryDir state;
    StationService service(state.path(), 0, pg.connectionString(PgServer::Access::Qpsql),
                           readerSettings());
    QVERIFY(service.started());
    QVERIFY2(service.waitForLine(pcscNoClockLine()), qPrintable(service.out() + service.err()));
    present(KnownUid);
    QTRY_COMPARE_WITH_TIMEOUT(pg.storedRecords(QStringLiteral("PSGIRISID")).size(), 1, WaitMs);
    QVERIFY2(pg.storedRecords(QStringLiteral("PSGIRISID"))
                 .first()
                 .contains(QStringLiteral("Işık Öztürk")),
             qPrintable(pg.storedRecords(QStringLiteral("PSGIRISID")).join(u'|')));
    // The exit code means something only once the process has ended, so terminate() comes first.
    QVERIFY(service.terminate() >= 0);
    QCOMPARE(service.process().exitCode(), 0);
}

QTEST_MAIN(PcscStationTest)
#include "tst_pcscstation.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// Long runs of the window station, as a site runs it for weeks: 10,000 card reads at 50 a second
// through the simulator into an SQLite file and into the PostgreSQL server of the test run, and
// 100 links dropped by the device and made again. ctest runs this as soak/tst_soak (label soak),
// apart from the quick tests.
#include "AttendanceDataSet.h"
#include "Journal.h"
#include "Main.h"
#include "PgServer.h"
#include "Simulator.h"
#include "Startup.h"
#include "WallTime.h"
#include "WindowFixture.h"
#include "WindowStation.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QSet>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

#if defined(__SANITIZE_ADDRESS__)
#include <cstddef>
// The sanitizer's own count of live heap (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

constexpr int Reads = 10'000;
constexpr int ReadsPerSecond = 50;
constexpr int Users = 1000;
constexpr int FirstCard = 200'000;
constexpr int DropCycles = 100;
// Heap the station may gain per row its entry/exit list holds: the row itself, its place in the
// view's sort order and its share of the texts, with room to spare. Anything kept per read
// beyond the row and its log line (a statement, a buffer, a journal entry) would break it over
// 10,000 reads.
constexpr qint64 HeapPerRowBytes = 512;
constexpr int CatchUpMs = 120'000;

// Bytes of heap in use now (not memory freed and kept by the allocator).
qint64 heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    return qint64(mallinfo2().uordblks);
#endif
}

int openFileDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

QString cardOf(int read)
{
    return QString::number(FirstCard + read % Users);
}

// Heap of the log's lines: the window appends "Okunan Kart > N" for every read and keeps the
// log whole as long as it is open. Measured on a log view of the same kind, in the same run.
qint64 logLinesHeap(int lines)
{
    QPlainTextEdit log;
    log.setReadOnly(true);
    const qint64 before = heapInUse();
    for (int line = 0; line < lines; ++line)
        log.appendPlainText(QStringLiteral("Okunan Kart > ") + cardOf(line));
    return heapInUse() - before;
}

// Reads a second apart from yesterday 06:00: each read is its own record.
QDateTime timeOf(int read)
{
    return QDateTime(QDate::currentDate().addDays(-1), QTime(6, 0)).addSecs(read);
}

} // namespace

class SoakTest : public WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void tenThousandReadsAndAHundredDrops_data();
    void tenThousandReadsAndAHundredDrops();

private:
    StationSettings stationSettings(const QString &backend);
    QStringList storedReads(const QString &backend, const QString &connectionString) const;
    void dropAndReconnect();

    std::unique_ptr<PgServer> m_pg;
};

void SoakTest::initTestCase()
{
    WindowFixture::initTestCase();
    // A log line per read would bury the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("kapikarti.cards.info=false"));
}

void SoakTest::cleanup()
{
    WindowFixture::cleanup();
    m_pg.reset();
}

void SoakTest::tenThousandReadsAndAHundredDrops_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("SQLite") << "sqlite";
    QTest::newRow("PostgreSQL") << "postgresql";
}

// Each run a journal of its own (newSqliteStation): the journal remembers the events it has
// taken of a device.
StationSettings SoakTest::stationSettings(const QString &backend)
{
    StationSettings settings = newSqliteStation(m_device->port());
    if (backend == QLatin1String("sqlite"))
        return settings;
    m_pg = std::make_unique<PgServer>();
    const QString failure = m_pg->error().isEmpty() ? m_pg->createStationTables() : m_pg->error();
    if (!failure.isEmpty()) {
        qWarning("PostgreSQL: %s", qPrintable(failure));
        return {};
    }
    settings.connectionString = m_pg->connectionString(PgServer::Access::Qpsql);
    return settings;
}

// "card time" of every PSGIRIS row, in the order stored.
QStringList SoakTest::storedReads(const QString &backend, const QString &connectionString) const
{
    const QString sql =
        QStringLiteral("SELECT PDKSNO, TARIH, SAAT FROM PSGIRIS ORDER BY PSGIRISID");
    auto line = [](const QVariant &card, const QVariant &tarih, const QVariant &saat) {
        const qint64 day = WallTime::parse(tarih.toString()).value_or(-1);
        const qint64 time = WallTime::parse(saat.toString()).value_or(-1);
        return card.toString() + u' ' + WallTime::toIsoText(day) + u' ' + WallTime::toIsoText(time);
    };
    QStringList reads;
    if (backend != QLatin1String("sqlite")) {
        for (const QVariantList &row : m_pg->rows(sql))
            reads << line(row[0], row[1].toDateTime().toString(Qt::ISODateWithMs),
                          row[2].toDateTime().toString(Qt::ISODateWithMs));
        return reads;
    }
    const QString file = connectionString.section(QStringLiteral("Data Source="), 1);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "soak");
        db.setDatabaseName(file);
        QSqlQuery query(db);
        if (db.open() && query.exec(sql)) {
            while (query.next())
                reads << line(query.value(0), query.value(1), query.value(2));
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("soak"));
    return reads;
}

// The device closes the link; the window finds it at its next poll and connects again.
void SoakTest::dropAndReconnect()
{
    m_device->send(QStringLiteral("drop"));
    // Each check is one poll of the window, which finds the lost link.
    QVERIFY(QTest::qWaitFor(
        [&] {
            m_window->Timer1Timer(m_window->Timer1);
            return m_window->btnBaglan->isEnabled();
        },
        10'000));
    m_window->btnBaglan->click();
    QTRY_VERIFY(!m_window->btnBaglan->isEnabled());
}

void SoakTest::tenThousandReadsAndAHundredDrops()
{
    QFETCH(QString, backend);
    if (backend != QLatin1String("sqlite") && !PgServer::configured())
        QSKIP("no PostgreSQL server (KAPIKARTI_PG_HOST unset)");
    QStringList users;
    for (int user = 0; user < Users; ++user)
        users << QStringLiteral("%1;Kişi %2").arg(cardOf(user)).arg(user);
    startDevice(users, {QStringLiteral("--quiet-polls")});
    const StationSettings settings = stationSettings(backend);
    const QString &connection = settings.connectionString;
    QVERIFY2(!connection.isEmpty(), "no database (the warning above says why)");
    QVERIFY2(startWindow(settings), qPrintable(reportsText()));
    m_window->btnBaglan->click();
    QTRY_VERIFY(!m_window->btnBaglan->isEnabled());
    // Not a synchronisation: a second of idle polls before the heap's first figure, so that the
    // poll's own first allocations are not counted as growth.
    QTest::qWait(1000);
    const qint64 heapBefore = heapInUse();

    // 50 reads a second, the window polling on its own timer.
    QElapsedTimer clock;
    clock.start();
    int sent = 0;
    while (sent < Reads) {
        const int due = std::min<qint64>(Reads, clock.elapsed() * ReadsPerSecond / 1000 + 1);
        for (; sent < due; ++sent)
            m_device->send(QStringLiteral("card %1 at %2")
                               .arg(cardOf(sent), timeOf(sent).toString(Qt::ISODateWithMs)));
        QTest::qWait(20); // the pace of the reads, not a synchronisation
    }
    const qint64 sendingMs = clock.elapsed();
    const AttendanceDataSet &list = *m_window->tGirisCikis;
    QTRY_COMPARE_WITH_TIMEOUT(list.recordCount(), Reads, CatchUpMs);
    QTRY_COMPARE_WITH_TIMEOUT(Journal(settings.journalPath).pendingCount(), 0, CatchUpMs);
    // Not a synchronisation: the same second of idle polls as before the first figure.
    QTest::qWait(1000);
    const qint64 heapGrowth = heapInUse() - heapBefore;

    QStringList expected;
    for (int read = 0; read < Reads; ++read) {
        const QDateTime at = timeOf(read);
        expected << cardOf(read) + u' ' + WallTime::toIsoText(WallTime::fromDate(at.date())) +
                        u' ' +
                        WallTime::toIsoText(WallTime::fromDate(QDate(1899, 12, 30)) +
                                            at.time().msecsSinceStartOfDay());
    }
    const QStringList stored = storedReads(backend, connection);
    QCOMPARE(stored.size(), Reads);
    QCOMPARE(QSet<QString>(stored.begin(), stored.end()).size(), Reads); // none doubled
    QCOMPARE(stored, expected);                                          // none lost, in order
    const qint64 logHeap = logLinesHeap(Reads);
    qInfo("%d reads sent in %lld ms; heap grew by %lld bytes: %lld per row held beside its log "
          "line (%lld bytes a line; bound %lld per row)",
          Reads, sendingMs, heapGrowth, (heapGrowth - logHeap) / Reads, logHeap / Reads,
          HeapPerRowBytes);
    QVERIFY2(heapGrowth - logHeap <= Reads * HeapPerRowBytes,
             qPrintable(QString::number(heapGrowth - logHeap)));

    // Links dropped and made again leave no descriptor behind.
    dropAndReconnect(); // the first one may open what stays open (the journal's files)
    // The old link's socket may still be closing: that only raises the figure by one, while a
    // leak raises it by one a drop.
    const int descriptorsBefore = openFileDescriptors();
    for (int cycle = 0; cycle < DropCycles; ++cycle) {
        dropAndReconnect();
        if (QTest::currentTestFailed())
            return;
    }
    // The last link's old socket is closed at a later turn of the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(openFileDescriptors() <= descriptorsBefore, 5000);
    qInfo("%d drops: %d open descriptors before, %d after", DropCycles, descriptorsBefore,
          openFileDescriptors());
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join(u'\n')));
}

QTEST_MAIN(SoakTest)
#include "tst_soak.moc"

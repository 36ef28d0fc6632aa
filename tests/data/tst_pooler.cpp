// SPDX-License-Identifier: GPL-3.0-or-later
// Delivery through a connection pooler (PgBouncer, in transaction and in session pooling) and
// with a cached key sequence: two stations killed and started again while their backlogs go in
// batches lose and double nothing; no setting of theirs reaches another client of the pool; a
// batch cut by a dropped link is checked and sent once. On the PostgreSQL server of the test
// script, with a PgBouncer each test starts.
//
// A station here is this program run as a child ("--deliver JOURNAL CONNECTION [MAKINENO]"): the
// delivery of one journal, in a process that the test kills with SIGKILL.
#include "DelayProxy.h"
#include "DriverSetup.h"
#include "Journal.h"
#include "JournalDelivery.h"
#include "JournalFeed.h"
#include "PgBouncer.h"
#include "PgServer.h"
#include "Queries.h"
#include "TADOConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

constexpr int Kills = 6;
// The stations' link in each direction: a branch office's line. A commit seen in the database
// is still on its way to the station for this long, so a kill right after it lands before the
// station's journal heard of it.
constexpr int LinkDelayMs = 100;

EntryRecord readOf(int station, int index)
{
    const qint64 start = QDateTime(QDate(2026, 12, 14), QTime(8, 0)).toMSecsSinceEpoch();
    return EntryRecord::fromRead(QStringLiteral("Kişi %1").arg(index % 97),
                                 QString::number(station * 100000 + index % 50),
                                 start + qint64(index) * 1250 + station);
}

// Reads first .. first + count - 1 of a station kept in its journal.
QString keepBacklog(const QString &path, int station, int count, int first = 0)
{
    try {
        Journal journal(path);
        QList<Journal::KeptRead> reads;
        for (int index = first; index < first + count; ++index)
            reads.append({0, readOf(station, index)});
        journal.keepEvents(1, reads);
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

int pendingIn(const QString &path)
{
    Journal journal(path);
    return journal.pendingCount();
}

// A client of the pool other than the stations.
class PoolClient
{
public:
    PoolClient(int port, const QString &database, const QString &password = {})
        : m_name(QStringLiteral("client%1").arg(++s_serial))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(port);
        db.setUserName(PgServer::user());
        db.setPassword(password);
        db.setDatabaseName(database);
        db.open();
    }
    ~PoolClient() { QSqlDatabase::removeDatabase(m_name); }
    QString value(const QString &sql)
    {
        QSqlQuery query(QSqlDatabase::database(m_name));
        if (!query.exec(sql) || !query.next())
            return QStringLiteral("failed: ") + query.lastError().text();
        return query.value(0).toString();
    }
    bool run(const QString &sql)
    {
        QSqlQuery query(QSqlDatabase::database(m_name));
        return query.exec(sql);
    }

private:
    static inline int s_serial = 0;
    QString m_name;
};

class StationProcess
{
public:
    StationProcess(const QString &journal, const QString &connection, std::optional<int> machineNo)
    {
        m_arguments = QStringList{QStringLiteral("--deliver"), journal, connection};
        if (machineNo)
            m_arguments << QString::number(*machineNo);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    ~StationProcess() { kill(); }
    bool start()
    {
        m_process.start(QCoreApplication::applicationFilePath(), m_arguments);
        return m_process.waitForStarted(10'000);
    }
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10'000);
    }

private:
    QStringList m_arguments;
    QProcess m_process;
};

int deliverAsChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    std::optional<int> machineNo;
    if (arguments.size() > 4)
        machineNo = arguments[4].toInt();
    JournalFeed feed(arguments[2], arguments[3], machineNo);
    QObject::connect(feed.delivery(), &JournalDelivery::failed, &app,
                     [](const QString &message) { qWarning("delivery: %s", qPrintable(message)); });
    feed.start(false);
    // As the station's poll: reads the test keeps meanwhile are sent as they come.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &feed, &JournalFeed::wake);
    poll.start(50);
    return app.exec();
}

} // namespace

class PoolerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void killedStationsLoseAndDoubleNothing_data();
    void killedStationsLoseAndDoubleNothing();
    void aBatchCutByADroppedLinkIsSentOnce_data();
    void aBatchCutByADroppedLinkIsSentOnce();
    void aBatchThatLandedIsNotSentAgain();
    void aCommitWhoseAnswerIsLostIsNotSentAgain_data();
    void aCommitWhoseAnswerIsLostIsNotSentAgain();
    void aPoolThatHoldsTheStationFailsTheAttempt();

private:
    std::unique_ptr<QTemporaryDir> m_folder;
};

void PoolerTest::init()
{
    if (!PgServer::configured())
        QSKIP("no PostgreSQL test server (KAPIKARTI_PG_HOST unset)");
    m_folder = std::make_unique<QTemporaryDir>();
}

enum class Road { Direct, TransactionPool, SessionPool };

void PoolerTest::killedStationsLoseAndDoubleNothing_data()
{
    QTest::addColumn<Road>("road");
    QTest::addColumn<int>("sequenceCache");
    QTest::addColumn<bool>("machineNumbered");
    QTest::newRow("transaction pooling") << Road::TransactionPool << 1 << true;
    QTest::newRow("session pooling") << Road::SessionPool << 1 << true;
    QTest::newRow("direct, sequence cache 50") << Road::Direct << 50 << false;
    QTest::newRow("transaction pooling, sequence cache 50") << Road::TransactionPool << 50 << true;
}

void PoolerTest::killedStationsLoseAndDoubleNothing()
{
    QFETCH(Road, road);
    QFETCH(int, sequenceCache);
    QFETCH(bool, machineNumbered);
    PgServer pg;
    QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
    QString failure = pg.createStationTables();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    failure = pg.exec(
        {QStringLiteral("ALTER SEQUENCE psgiris_psgirisid_seq CACHE %1").arg(sequenceCache)});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    std::unique_ptr<PgBouncer> pool;
    if (road != Road::Direct) {
        pool =
            std::make_unique<PgBouncer>(road == Road::TransactionPool ? PgBouncer::Mode::Transaction
                                                                      : PgBouncer::Mode::Session);
        QVERIFY2(pool->error().isEmpty(), qPrintable(pool->error()));
    }
    const DelayProxy link(QHostAddress::LocalHost, quint16(pool ? pool->port() : PgServer::port()),
                          LinkDelayMs);
    QVERIFY(link.port() != 0);
    const QString connection =
        QStringLiteral("Provider=PostgreSQL;Data Source=127.0.0.1:%1;Initial Catalog=%2;"
                       "User ID=%3;Password=\"%4\"")
            .arg(link.port())
            .arg(pg.databaseName(), PgServer::user(), PgServer::password());
    std::vector<std::unique_ptr<StationProcess>> stations;
    QStringList journals;
    for (int station = 1; station <= 2; ++station) {
        journals << m_folder->filePath(QStringLiteral("journal%1.db").arg(station));
        QVERIFY(keepBacklog(journals.last(), station, 0).isEmpty());
        stations.push_back(std::make_unique<StationProcess>(
            journals.last(), connection,
            machineNumbered ? std::optional<int>(station) : std::nullopt));
        QVERIFY(stations.back()->start());
    }
    auto stored = [&pg] {
        return pg.rows(QStringLiteral("SELECT count(*) FROM PSGIRIS")).value(0).value(0).toInt();
    };
    // Reads keep coming to both stations in uneven numbers, so batches are of any size (and a
    // cached sequence's blocks are left half used). Each kill comes right after a batch of
    // either station was seen committed: the killed one has not heard the commit yet, or is
    // halfway through its next batch.
    int kept[2] = {0, 0};
    auto keepMore = [&](int round) {
        for (int station = 0; station < 2; ++station) {
            const int count = 20 + (round * 13 + station * 7) % 37;
            const QString failure =
                keepBacklog(journals[station], station + 1, count, kept[station]);
            kept[station] += count;
            if (!failure.isEmpty())
                return failure;
        }
        return QString();
    };
    // Rows of station 1 (cards 1000nn) and of station 2 (2000nn).
    auto storedOf = [&pg] {
        const QList<QVariantList> rows = pg.rows(QStringLiteral(
            "SELECT count(*) FILTER (WHERE PDKSNO < '2'), count(*) FILTER (WHERE PDKSNO >= '2') "
            "FROM PSGIRIS"));
        return std::pair{rows.value(0).value(0).toInt(), rows.value(0).value(1).toInt()};
    };
    std::pair<int, int> seen{0, 0};
    for (int kill = 0; kill < Kills; ++kill) {
        QCOMPARE(keepMore(kill), QString());
        QTRY_VERIFY_WITH_TIMEOUT(storedOf() != seen, 60'000);
        const std::pair<int, int> now = storedOf();
        StationProcess &killed = *stations[now.first != seen.first ? 0 : 1];
        killed.kill();
        seen = now;
        QVERIFY(killed.start());
    }
    QTRY_COMPARE_WITH_TIMEOUT(pendingIn(journals[0]) + pendingIn(journals[1]), 0, 120'000);
    for (auto &station : stations)
        station->kill();

    const int total = kept[0] + kept[1];
    qInfo("%d reads, %d kills", total, Kills);
    QCOMPARE(stored(), total);
    QCOMPARE(pg.rows(QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM PSGIRIS GROUP BY "
                                    "PDKSNO, TARIH, SAAT HAVING count(*) > 1) doubled"))
                 .value(0)
                 .value(0)
                 .toInt(),
             0);
    // Station 1's cards are 1000nn, station 2's 2000nn.
    const QString numbered = machineNumbered ? QStringLiteral("MAKINENO = PDKSNO::int / 100000")
                                             : QStringLiteral("MAKINENO IS NULL");
    QCOMPARE(pg.rows(QStringLiteral("SELECT count(*) FROM PSGIRIS WHERE %1").arg(numbered))
                 .value(0)
                 .value(0)
                 .toInt(),
             total);
    if (pool) {
        // Another client of the pool meets the server's own settings.
        PoolClient other(pool->port(), pg.databaseName());
        QCOMPARE(other.value(QStringLiteral("SHOW statement_timeout")), QStringLiteral("0"));
        const QString serverZone =
            pg.rows(QStringLiteral("SHOW TimeZone")).value(0).value(0).toString();
        QCOMPARE(other.value(QStringLiteral("SHOW TimeZone")), serverZone);
    }
}

void PoolerTest::aBatchCutByADroppedLinkIsSentOnce_data()
{
    QTest::addColumn<Road>("road");
    QTest::newRow("direct") << Road::Direct;
    QTest::newRow("transaction pooling") << Road::TransactionPool;
}

// The batch's insert waits for a lock; its server session is ended under it: the outcome is
// unknown to the station, which checks the batch and sends it once on a fresh connection.
void PoolerTest::aBatchCutByADroppedLinkIsSentOnce()
{
    QFETCH(Road, road);
    PgServer pg;
    QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
    QString failure = pg.createStationTables();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    std::unique_ptr<PgBouncer> pool;
    if (road != Road::Direct) {
        pool = std::make_unique<PgBouncer>(PgBouncer::Mode::Transaction);
        QVERIFY2(pool->error().isEmpty(), qPrintable(pool->error()));
    }
    const QString connection = pool ? pool->connectionString(pg.databaseName())
                                    : pg.connectionString(PgServer::Access::Qpsql);
    const QString journal = m_folder->filePath(QStringLiteral("journal.db"));
    constexpr int Records = 300;
    failure = keepBacklog(journal, 1, Records);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    PoolClient locker(PgServer::port(), pg.databaseName(), PgServer::password());
    QVERIFY(locker.run(QStringLiteral("BEGIN")));
    QVERIFY(locker.run(QStringLiteral("LOCK TABLE PSGIRIS IN EXCLUSIVE MODE")));

    JournalFeed feed(journal, connection);
    QSignalSpy delivered(feed.delivery(), &JournalDelivery::delivered);
    QSignalSpy failed(feed.delivery(), &JournalDelivery::failed);
    feed.start(false);
    const QString waitingInsert =
        QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                       "AND wait_event_type = 'Lock' AND query LIKE 'INSERT INTO PSGIRIS%'");
    QTRY_VERIFY_WITH_TIMEOUT(!pg.rows(waitingInsert).isEmpty(), 30'000);
    const QString pid = pg.rows(waitingInsert).value(0).value(0).toString();
    QVERIFY(pg.exec({QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid)}).isEmpty());
    QVERIFY(locker.run(QStringLiteral("COMMIT")));

    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), Records, 60'000);
    for (const QList<QVariant> &signal : std::as_const(delivered))
        QVERIFY(!signal[1].toBool());
    QCOMPARE(pg.rows(QStringLiteral("SELECT count(*), count(DISTINCT (PDKSNO, TARIH, SAAT)) "
                                    "FROM PSGIRIS"))
                 .value(0),
             QVariantList({Records, Records}));
    QCOMPARE(pendingIn(journal), 0);
}

// The batch committed and its answer was lost (the station died before its journal heard): its
// rows are found above its mark, only the records after it are sent.
void PoolerTest::aBatchThatLandedIsNotSentAgain()
{
    PgServer pg;
    QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
    QString failure = pg.createStationTables();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString journalPath = m_folder->filePath(QStringLiteral("journal.db"));
    constexpr int Records = 300;
    failure = keepBacklog(journalPath, 1, Records);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    failure = pg.exec({QStringLiteral("INSERT INTO PSGIRIS (PDKSNO, ACIKLAMA) "
                                      "SELECT '9', 'Eski' FROM generate_series(1, 40)")});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    {
        Journal journal(journalPath);
        QList<qint64> batch;
        const QList<JournalEntry> pending = journal.pending(JournalDelivery::BatchSize);
        for (const JournalEntry &entry : pending)
            batch << entry.id;
        journal.markAttempted(batch, 40);
        journal.keepDeliveryFloor(40);
        TADOConnection others(nullptr, QStringLiteral("others"));
        others.setConnectionString(pg.connectionString(PgServer::Access::Qpsql));
        // Another station's row between the mark and the batch, then the batch itself.
        others.execute(QStringLiteral("INSERT INTO PSGIRIS (PDKSNO, ACIKLAMA) VALUES ('9', 'Ara')"),
                       {});
        for (const JournalEntry &entry : pending)
            others.execute(
                Queries::attendanceInsert({QStringLiteral("ACIKLAMA"), QStringLiteral("TARIH"),
                                           QStringLiteral("SAAT"), QStringLiteral("PDKSNO")}),
                {entry.record.aciklama, others.dateTimeParameter(entry.record.tarihMs),
                 others.dateTimeParameter(entry.record.saatMs), entry.record.pdksNo});
    }
    JournalFeed feed(journalPath, pg.connectionString(PgServer::Access::Qpsql));
    QSignalSpy delivered(feed.delivery(), &JournalDelivery::delivered);
    feed.start(false);
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), Records, 60'000);
    int alreadyStored = 0;
    for (const QList<QVariant> &signal : std::as_const(delivered))
        alreadyStored += signal[1].toBool() ? 1 : 0;
    QCOMPARE(alreadyStored, JournalDelivery::BatchSize);
    QCOMPARE(pg.rows(QStringLiteral("SELECT count(*), count(DISTINCT (PDKSNO, TARIH, SAAT)) "
                                    "FROM PSGIRIS WHERE PDKSNO <> '9'"))
                 .value(0),
             QVariantList({Records, Records}));
}

void PoolerTest::aCommitWhoseAnswerIsLostIsNotSentAgain_data()
{
    QTest::addColumn<int>("sequenceCache");
    QTest::newRow("sequence cache 1") << 1;
    QTest::newRow("sequence cache 50") << 50;
}

// The link drops while the answer to a batch's commit is on its way: the station does not know
// the outcome, connects afresh (another server session) and must find the batch. With a cached
// sequence the batch's rows took ids left in the delivery's session block, below the rows
// another station wrote meanwhile.
void PoolerTest::aCommitWhoseAnswerIsLostIsNotSentAgain()
{
    QFETCH(int, sequenceCache);
    PgServer pg;
    QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
    QString failure = pg.createStationTables();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    failure = pg.exec(
        {QStringLiteral("ALTER SEQUENCE psgiris_psgirisid_seq CACHE %1").arg(sequenceCache)});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    DelayProxy link(QHostAddress::LocalHost, quint16(PgServer::port()), 300);
    const QString journal = m_folder->filePath(QStringLiteral("journal.db"));
    QVERIFY(keepBacklog(journal, 1, 1).isEmpty());
    JournalFeed feed(journal, QStringLiteral("Provider=PostgreSQL;Data Source=127.0.0.1:%1;"
                                             "Initial Catalog=%2;User ID=%3;Password=\"%4\"")
                                  .arg(link.port())
                                  .arg(pg.databaseName(), PgServer::user(), PgServer::password()));
    QSignalSpy delivered(feed.delivery(), &JournalDelivery::delivered);
    QSignalSpy failed(feed.delivery(), &JournalDelivery::failed);
    feed.start(false);
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 1, 60'000);
    // Another station's rows, from a session of its own.
    failure = pg.exec({QStringLiteral("INSERT INTO PSGIRIS (PDKSNO, ACIKLAMA) "
                                      "SELECT '9', 'Öteki' FROM generate_series(1, 60)")});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QVERIFY(keepBacklog(journal, 1, 7, 1).isEmpty());
    // Watched on a connection kept open: the cut comes well within the answer's 300 ms.
    PoolClient watcher(PgServer::port(), pg.databaseName(), PgServer::password());
    const QString batchRows = QStringLiteral("SELECT count(*) FROM PSGIRIS WHERE PDKSNO <> '9'");
    feed.wake();
    QTRY_VERIFY_WITH_TIMEOUT(watcher.value(batchRows) == QLatin1String("8"), 60'000);
    link.cut();
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 8, 60'000);
    int alreadyStored = 0;
    for (const QList<QVariant> &signal : std::as_const(delivered))
        alreadyStored += signal[1].toBool() ? 1 : 0;
    QCOMPARE(alreadyStored, 7);
    QCOMPARE(pg.rows(batchRows).value(0).value(0).toInt(), 8);
    QCOMPARE(pendingIn(journal), 0);
}

// The pool's only server session is held by another client: the station's transaction waits in
// the pool's queue, and the attempt fails within the station's bound; the records stay and go
// in once the pool frees.
void PoolerTest::aPoolThatHoldsTheStationFailsTheAttempt()
{
    PgServer pg;
    QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
    QString failure = pg.createStationTables();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    PgBouncer pool(PgBouncer::Mode::Transaction, 1);
    QVERIFY2(pool.error().isEmpty(), qPrintable(pool.error()));
    const QString journal = m_folder->filePath(QStringLiteral("journal.db"));
    failure = keepBacklog(journal, 1, 10);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    JournalFeed feed(journal, pool.connectionString(pg.databaseName()));
    QSignalSpy delivered(feed.delivery(), &JournalDelivery::delivered);
    QSignalSpy failed(feed.delivery(), &JournalDelivery::failed);
    feed.start(false);
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 10, 30'000);
    QVERIFY(keepBacklog(journal, 2, 10).isEmpty());

    PoolClient holder(pool.port(), pg.databaseName());
    QVERIFY(holder.run(QStringLiteral("BEGIN")));
    QVERIFY(holder.run(QStringLiteral("SELECT 1")));
    QElapsedTimer waited;
    waited.start();
    feed.wake();
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 60'000);
    const qint64 failedAfterMs = waited.elapsed();
    qInfo("the held pool failed the attempt after %lld ms (bound %d s)", failedAfterMs,
          DriverSetup::RequestStallSeconds);
    QVERIFY(failedAfterMs < 3 * DriverSetup::RequestStallSeconds * 1000);
    QCOMPARE(delivered.size(), 10);
    QCOMPARE(pendingIn(journal), 10);

    QVERIFY(holder.run(QStringLiteral("COMMIT")));
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 20, 60'000);
    QCOMPARE(pg.rows(QStringLiteral("SELECT count(*) FROM PSGIRIS")).value(0).value(0).toInt(), 20);
}

int main(int argc, char **argv)
{
    if (argc > 3 && qstrcmp(argv[1], "--deliver") == 0)
        return deliverAsChild(argc, argv);
    QCoreApplication app(argc, argv);
    PoolerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pooler.moc"

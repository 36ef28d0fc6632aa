// SPDX-License-Identifier: GPL-3.0-or-later
// The delivery of the journal's records to the database (JournalDelivery, on its own thread as in
// the station), on the database under test:
// - a backlog through a slow link: --records N (default 2000) records waiting in a journal, sent
//   through the bench's own delay proxy (--rtt MS round trip, default 100; PostgreSQL only), from
//   the start of the delivery until the journal is empty. Baseline, same run, same link: one bare
//   multi-row INSERT of the N rows in one transaction through the Qt driver;
// - the same backlog on the LAN (no proxy), in rows a second. Baseline, same run: bare multi-row
//   INSERTs in transactions of the delivery's batch size through the Qt driver;
// - the live path: one record kept while the delivery is idle, until the database has it, --live
//   times (default 30). Baseline, same run: one bare INSERT through the Qt driver.
// The rows it wrote are deleted again (those above the highest PSGIRISID before the run).
#include "Bench.h"
#include "DelayProxy.h"
#include "Measure.h"

#include "Journal.h"
#include "JournalDelivery.h"
#include "JournalFeed.h"
#include "WallTime.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <stdexcept>

namespace Bench {

namespace {

constexpr double TargetBacklogMs = 10000;
constexpr double TargetRowsPerSecond = 2000;
constexpr double TargetLiveP99Ms = 100;
constexpr int WaitMs = 600000;
const QString Name = QStringLiteral("bench-delivery");

void waitUntil(const std::function<bool()> &done, const char *what)
{
    const auto until = Measure::Clock::now() + std::chrono::milliseconds(WaitMs);
    while (!done()) {
        if (Measure::Clock::now() > until)
            throw std::runtime_error(std::string("timed out: ") + what);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
}

void execOrThrow(QSqlQuery &query, const QString &sql)
{
    if (!query.exec(sql))
        throw std::runtime_error(sql.left(200).toStdString() + ": " +
                                 query.lastError().text().toStdString());
}

int g_serial = 0;

EntryRecord recordNumber(int number)
{
    // Seconds apart from 1 January 2030 on: no read of a real site, none of another run twice.
    const qint64 start = QDateTime(QDate(2030, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
    return EntryRecord::fromRead(Name, QString::number(900000 + number % 1000),
                                 start + qint64(number) * 1000 + g_serial);
}

QString literal(const QString &text)
{
    return u'\'' + QString(text).replace(u'\'', QLatin1String("''")) + u'\'';
}

// count rows as one multi-row INSERT per batch of batchSize, each batch one transaction.
double bareInsertsMs(QSqlDatabase &db, int first, int count, int batchSize)
{
    QSqlQuery query(db);
    const auto start = Measure::Clock::now();
    for (int done = 0; done < count; done += batchSize) {
        QStringList rows;
        for (int number = first + done; number < first + std::min(count, done + batchSize);
             ++number) {
            const EntryRecord record = recordNumber(number);
            rows << QStringLiteral("(%1, %2, %3, %4)")
                        .arg(literal(record.aciklama), literal(WallTime::toIsoText(record.tarihMs)),
                             literal(WallTime::toIsoText(record.saatMs)), literal(record.pdksNo));
        }
        if (!db.transaction())
            throw std::runtime_error(db.lastError().text().toStdString());
        execOrThrow(query, QStringLiteral("INSERT INTO PSGIRIS (ACIKLAMA, TARIH, SAAT, PDKSNO) "
                                          "VALUES ") +
                               rows.join(QStringLiteral(", ")));
        if (!db.commit())
            throw std::runtime_error(db.lastError().text().toStdString());
    }
    return Measure::msBetween(start, Measure::Clock::now());
}

// A journal holding records first .. first + count - 1, delivered over connection; in ms.
double backlogMs(const QString &folder, const QString &connection, int first, int count)
{
    const QString path = QStringLiteral("%1/journal%2.db").arg(folder).arg(++g_serial);
    {
        Journal journal(path);
        QList<Journal::KeptRead> reads;
        for (int number = first; number < first + count; ++number)
            reads.append({0, recordNumber(number)});
        journal.keepEvents(1, reads);
    }
    JournalFeed feed(path, connection);
    int delivered = 0;
    QString failure;
    QObject::connect(feed.delivery(), &JournalDelivery::delivered, [&] { ++delivered; });
    QObject::connect(feed.delivery(), &JournalDelivery::failed,
                     [&](const QString &message) { failure = message; });
    const auto start = Measure::Clock::now();
    feed.start(false);
    waitUntil([&] { return delivered == count || !failure.isEmpty(); }, "backlog delivered");
    if (!failure.isEmpty())
        throw std::runtime_error(failure.toStdString());
    return Measure::msBetween(start, Measure::Clock::now());
}

// Each of count records kept while the delivery is idle, until delivered; in ms each.
std::vector<double> liveMs(const QString &folder, const QString &connection, int first, int count)
{
    const QString path = QStringLiteral("%1/journal%2.db").arg(folder).arg(++g_serial);
    Journal journal(path);
    JournalFeed feed(path, connection);
    int delivered = 0;
    QObject::connect(feed.delivery(), &JournalDelivery::delivered, [&] { ++delivered; });
    feed.start(false);
    std::vector<double> samples;
    // The first one also connects: not counted.
    for (int number = first; number <= first + count; ++number) {
        const auto start = Measure::Clock::now();
        journal.keepEvent(1, 0, recordNumber(number));
        feed.wake();
        waitUntil([&, wanted = number - first + 1] { return delivered == wanted; },
                  "live record delivered");
        if (number > first)
            samples.push_back(Measure::msBetween(start, Measure::Clock::now()));
    }
    return samples;
}

std::vector<double> bareLiveMs(QSqlDatabase &db, int first, int count)
{
    std::vector<double> samples;
    QSqlQuery query(db);
    for (int number = first; number < first + count; ++number) {
        const EntryRecord record = recordNumber(number);
        const auto start = Measure::Clock::now();
        execOrThrow(query,
                    QStringLiteral("INSERT INTO PSGIRIS (ACIKLAMA, TARIH, SAAT, PDKSNO) "
                                   "VALUES (%1, %2, %3, %4)")
                        .arg(literal(record.aciklama), literal(WallTime::toIsoText(record.tarihMs)),
                             literal(WallTime::toIsoText(record.saatMs)), literal(record.pdksNo)));
        samples.push_back(Measure::msBetween(start, Measure::Clock::now()));
    }
    return samples;
}

qint64 highestId(QSqlDatabase &db)
{
    QSqlQuery query(db);
    execOrThrow(query, QStringLiteral("SELECT MAX(PSGIRISID) FROM PSGIRIS"));
    return query.next() ? query.value(0).toLongLong() : 0;
}

} // namespace

int delivery(const Options &options)
{
    const Database database = Database::parse(options.value(QStringLiteral("db")));
    const QString size = options.value(QStringLiteral("size"), QStringLiteral("-"));
    const int records = options.number(QStringLiteral("records"), 2000);
    const int rttMs = options.number(QStringLiteral("rtt"), 100);
    const int live = options.number(QStringLiteral("live"), 30);
    const QString backend = database.backendName();
    QTemporaryDir folder;
    QSqlDatabase bare = database.open(QStringLiteral("bench-delivery-bare"));
    const qint64 before = highestId(bare);
    int next = 0;

    if (database.kind == Database::Kind::PostgreSQL) {
        DelayProxy link(QHostAddress(database.host), quint16(database.port), rttMs / 2);
        Database slow = database;
        slow.host = QStringLiteral("127.0.0.1");
        slow.port = link.port();
        double bareMs = 0;
        {
            QSqlDatabase bareSlow = slow.open(QStringLiteral("bench-delivery-slow"));
            bareMs = bareInsertsMs(bareSlow, next, records, records);
            bareSlow.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench-delivery-slow"));
        next += records;
        const double measured = backlogMs(folder.path(), slow.connectionString(), next, records);
        next += records;
        Measure::note("backlog over %d ms: %.0f ms, bare %.0f ms", rttMs, measured, bareMs);
        Measure::print({QStringLiteral("backlog of %1 reads through a %2 ms round trip")
                            .arg(records)
                            .arg(rttMs),
                        size, backend, Measure::ms(measured), Measure::ms(bareMs),
                        Measure::ratio(measured, bareMs), QStringLiteral("≤ 10 s"),
                        Measure::met(measured <= TargetBacklogMs)});
    }

    const double bareLanMs = bareInsertsMs(bare, next, records, JournalDelivery::BatchSize);
    next += records;
    const double lanMs = backlogMs(folder.path(), database.connectionString(), next, records);
    next += records;
    const double rate = records / (lanMs / 1000);
    const double bareRate = records / (bareLanMs / 1000);
    Measure::note("backlog on the LAN: %.0f ms (%.0f rows/s), bare %.0f ms", lanMs, rate,
                  bareLanMs);
    Measure::print({QStringLiteral("backlog of %1 reads on the LAN, rows a second").arg(records),
                    size, backend, QString::number(rate, 'f', 0), QString::number(bareRate, 'f', 0),
                    Measure::ratio(rate, bareRate), QStringLiteral("≥ 2,000/s"),
                    Measure::met(rate >= TargetRowsPerSecond)});

    const std::vector<double> bareLive = bareLiveMs(bare, next, live);
    next += live;
    const std::vector<double> liveSamples =
        liveMs(folder.path(), database.connectionString(), next, live);
    next += live + 1;
    const double p50 = Measure::median(liveSamples);
    const double p99 = Measure::percentile(liveSamples, 99);
    Measure::note("live: p50 %.2f ms, p99 %.2f ms; bare p50 %.2f ms", p50, p99,
                  Measure::median(bareLive));
    Measure::print({QStringLiteral("one live read kept to stored, p50 / p99"), size, backend,
                    Measure::ms(p50) + QStringLiteral(" / ") + Measure::ms(p99),
                    Measure::ms(Measure::median(bareLive)) + QStringLiteral(" / ") +
                        Measure::ms(Measure::percentile(bareLive, 99)),
                    Measure::ratio(p50, Measure::median(bareLive)), QStringLiteral("p99 ≤ 100 ms"),
                    Measure::met(p99 <= TargetLiveP99Ms)});

    QSqlQuery cleanUp(bare);
    execOrThrow(cleanUp, QStringLiteral("DELETE FROM PSGIRIS WHERE PSGIRISID > %1").arg(before));
    return 0;
}

int delayProxy(const Options &options)
{
    const QStringList target = options.value(QStringLiteral("to")).split(QLatin1Char(':'));
    const int roundTripMs = options.number(QStringLiteral("delay"), 100);
    if (target.size() != 2)
        throw std::runtime_error("--to HOST:PORT is needed");
    DelayProxy link(QHostAddress(target[0]), quint16(target[1].toUInt()), roundTripMs / 2);
    if (link.port() == 0)
        throw std::runtime_error("the delay proxy cannot listen");
    std::printf("listening 127.0.0.1:%u\n", unsigned(link.port()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

} // namespace Bench

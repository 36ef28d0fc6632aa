// SPDX-License-Identifier: GPL-3.0-or-later
// Card read to journal commit, in the real station: the window TFMain built from a settings file
// as the program builds it, connected over TCP to the real device simulator, on the real
// database, with its journal in the benchmark's temporary folder.
//
// Method. Cards are held to the simulated reader ("card N" on its console); the station then
// polls as its timer does (TFMain::Timer1Timer: ReadRTLog, then GetRTLog until the queue is
// empty). The poll wait and the network fetch are not counted: the clock starts when the device
// control delivers an event to the station's handler (TCZKEM::OnHIDNum, which the station bound
// to Station::takeCard; the benchmark wraps that binding) and stops when the handler returns.
// By then the event and its record are committed in the journal and the row is shown as
// pending; the database gets the row later, from the delivery thread. Where SQLite's own API is
// at hand, the journal connection of the window is traced as well (statement start and end), so
// the handler's time splits into: before the journal, BEGIN IMMEDIATE (the wait for the
// journal's write lock), the inserts, COMMIT (the WAL write and its flush), and after the commit
// (acknowledgement, pending count, the row placed in the sorted view).
//
// Two ways of holding cards, in alternating blocks:
// - a burst: a block of cards queued at once and taken in one poll, as after a pause of the
//   link; the delivery thread works on the earlier cards of the block meanwhile;
// - one card a poll, the next one held once the window shows the previous row settled (the
//   database has it). This also gives "card read -> row in the database": until the delivery
//   thread's word that the database has the row (a queued signal) reaches the window's thread,
//   seen by an application event filter, and until the window shows the row settled.
//
// Baselines, in the same run. For the journal commit: a bare single-row INSERT, autocommit, into
// an SQLite file of its own (PRAGMA journal_mode=WAL, synchronous=FULL) in the same folder as
// the journal, through the same Qt driver, prepared once; one after each card read (in a burst
// right after the handler returned, one card a poll once the row settled), so both see the same
// disk. For the row in the database: a parameterised single-row INSERT into PSGIRIS through the
// same Qt driver on a connection of its own, prepared once, after each card of the one-card
// polls. The first card read, which also loads the device's users, is reported apart.
#include "Bench.h"
#include "DataGenerator.h"
#include "Measure.h"

#include "AttendanceDataSet.h"
#include "ErrorReporter.h"
#include "JournalFeed.h"
#include "Main.h"
#include "MemData.h"
#include "Simulator.h"
#include "Startup.h"
#include "TCZKEM.h"

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <climits>
#include <functional>

#ifdef KAPIKARTI_BENCH_SQLITE_API
#include <sqlite3.h>
#endif

namespace Bench {

namespace {

constexpr int BlockSize = 100;
constexpr int WaitMs = 30000;

void execOrThrow(QSqlQuery &query, const QString &sql)
{
    if (!query.exec(sql))
        throw std::runtime_error(sql.toStdString() + ": " + query.lastError().text().toStdString());
}

// The moments of one handler's journal statements, taken from the window's journal connection.
struct JournalMoments
{
    bool armed = false;
    bool committed = false;
    Measure::Clock::time_point beginStart, beginEnd, commitStart, commitEnd;
};

#ifdef KAPIKARTI_BENCH_SQLITE_API
int onJournalStatement(unsigned type, void *context, void *statement, void *)
{
    auto &moments = *static_cast<JournalMoments *>(context);
    if (!moments.armed)
        return 0;
    const auto now = Measure::Clock::now();
    const char *sql = sqlite3_sql(static_cast<sqlite3_stmt *>(statement));
    if (!sql)
        return 0;
    const bool begin = qstrncmp(sql, "BEGIN", 5) == 0;
    const bool commit = qstrncmp(sql, "COMMIT", 6) == 0;
    if (type == SQLITE_TRACE_STMT) {
        if (begin)
            moments.beginStart = now;
        else if (commit)
            moments.commitStart = now;
    } else if (type == SQLITE_TRACE_PROFILE) {
        if (begin) {
            moments.beginEnd = now;
        } else if (commit) {
            moments.commitEnd = now;
            moments.committed = true;
        }
    }
    return 0;
}
#endif

// Traces the window's journal connection for as long as it lives. The window opens its journal
// in its constructor, before the delivery thread opens its own on the same file, so the
// window's is the journal connection with the lowest number.
class JournalTrace
{
public:
    explicit JournalTrace(JournalMoments &moments)
    {
#ifdef KAPIKARTI_BENCH_SQLITE_API
        const QString prefix = QStringLiteral("kapikarti.journal.");
        QString name;
        int lowest = INT_MAX;
        for (const QString &connection : QSqlDatabase::connectionNames()) {
            bool ok = false;
            const int serial = connection.mid(prefix.size()).toInt(&ok);
            if (connection.startsWith(prefix) && ok && serial < lowest) {
                lowest = serial;
                name = connection;
            }
        }
        const QSqlDatabase db = QSqlDatabase::database(name, false);
        const QVariant handle = db.isValid() ? db.driver()->handle() : QVariant();
        if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
            throw std::runtime_error("the window's journal connection was not found");
        m_handle = *static_cast<sqlite3 *const *>(handle.constData());
        sqlite3_trace_v2(m_handle, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, onJournalStatement,
                         &moments);
#else
        Q_UNUSED(moments);
#endif
    }
    ~JournalTrace()
    {
#ifdef KAPIKARTI_BENCH_SQLITE_API
        if (m_handle)
            sqlite3_trace_v2(m_handle, 0, nullptr, nullptr);
#endif
    }
    JournalTrace(const JournalTrace &) = delete;
    JournalTrace &operator=(const JournalTrace &) = delete;
    static constexpr bool available()
    {
#ifdef KAPIKARTI_BENCH_SQLITE_API
        return true;
#else
        return false;
#endif
    }

private:
#ifdef KAPIKARTI_BENCH_SQLITE_API
    sqlite3 *m_handle = nullptr;
#endif
};

// Stamps the first word of the delivery thread that reaches the window's thread once armed: a
// queued signal, received by the station (the context of its connections to the delivery) or by
// a JournalFeed. The database has the record by then.
class FeedWord : public QObject
{
public:
    explicit FeedWord(const QObject *station) : m_station(station) {}

    bool armed = false;
    bool seen = false;
    Measure::Clock::time_point at;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (armed && event->type() == QEvent::MetaCall &&
            (watched == m_station || qobject_cast<JournalFeed *>(watched))) {
            at = Measure::Clock::now();
            seen = true;
            armed = false;
        }
        return false;
    }

private:
    const QObject *m_station;
};

// One timed card read, in µs from the delivery to the handler.
struct Read
{
    double handled = 0;   // the read's row pending: its poll's round kept
    double committed = 0; // the journal's COMMIT returned
    // The parts of handled (with the trace).
    double before = 0;  // log line, card lookup, the record, the round's other reads
    double lock = 0;    // BEGIN IMMEDIATE
    double inserts = 0; // the record and the event's position
    double commit = 0;  // COMMIT
    double after = 0;   // acknowledgement, pending count, the row in the view
};

struct Series
{
    std::vector<Read> reads;
    std::vector<double> bare;     // bare WAL INSERT
    std::vector<double> told;     // delivery -> the window is told the database has the row
    std::vector<double> settled;  // delivery -> the window shows the row settled
    std::vector<double> database; // bare INSERT into PSGIRIS

    std::vector<double> of(double Read::*part) const
    {
        std::vector<double> values;
        values.reserve(reads.size());
        for (const Read &read : reads)
            values.push_back(read.*part);
        return values;
    }
};

// The values of one inserted row, made before the clock starts.
struct Values
{
    QString name, tarih, saat, card;
};

} // namespace

int cardRead(const Options &options)
{
    const Database database = Database::parse(options.value(QStringLiteral("db")));
    const QString size = options.value(QStringLiteral("size"));
    const int reads = options.number(QStringLiteral("reads"), 1000);
    const QStringList userLines = readUserLines(options.value(QStringLiteral("users")));
    QStringList cards;
    for (const QString &line : userLines) {
        const QString card = line.section(QLatin1Char(';'), 0, 0);
        if (!card.isEmpty())
            cards.append(card);
    }

    QStringList errors;
    ErrorReporter::setRecorder([&](const QString &, const QString &text) { errors.append(text); });
    auto checkErrors = [&] {
        if (!errors.isEmpty())
            throw std::runtime_error("the station reported: " +
                                     errors.join(QLatin1Char('\n')).toStdString());
    };

    Simulator device(userLines);
    if (!device.isListening())
        throw std::runtime_error(device.startError().toStdString());
    // The journal, the bare baseline's file and the settings in one fresh folder: no record of
    // an earlier run is ever delivered here.
    QTemporaryDir dir;
    if (!dir.isValid())
        throw std::runtime_error("no temporary folder");
    const QString settings = dir.filePath(QStringLiteral("station.ini"));
    writeSettings(settings, database, device.port(), dir.filePath(QStringLiteral("journal.db")));
    std::unique_ptr<TFMain> window = Startup::createMainWindow(
        {QStringLiteral("kapikarti"), QStringLiteral("--config"), settings});
    if (!window)
        throw std::runtime_error("the station did not start");
    window->show();
    // The records come in from a thread of their own; the figures start once they are all in.
    while (!window->openingDone())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
    checkErrors();
    AttendanceDataSet *list = window->tGirisCikis;
    const int rowsAtStart = list->recordCount();
    if (list->pendingRowCount() != 0)
        throw std::runtime_error("the new journal holds records");

    window->btnBaglan->click();
    if (window->btnBaglan->isEnabled())
        throw std::runtime_error("the station did not connect to the simulator");
    // The benchmark polls itself, with the timer's own handler, instead of waiting for ticks.
    window->Timer1->stop();

    auto *control =
        qobject_cast<TCZKEM *>(findComponent(window.get(), QStringLiteral("czTurnike")));
    if (!control || !control->OnHIDNum)
        throw std::runtime_error("no device control bound");

    // Runs the event loop until done() holds; done() is asked again at every change of a row of
    // the list (a pending row settles with rowSettled).
    auto waitUntil = [&](const std::function<bool()> &done, const char *what) {
        if (!done()) {
            QEventLoop loop;
            QTimer::singleShot(WaitMs, &loop, &QEventLoop::quit);
            QObject::connect(list, &AttendanceDataSet::rowSettled, &loop, [&] {
                if (done())
                    loop.quit();
            });
            loop.exec();
        }
        checkErrors();
        if (!done())
            throw std::runtime_error(std::string("the station did not settle: ") + what);
    };

    // The moment the delivery thread's word that the database has the row reaches the window.
    FeedWord word(&window->station());
    qApp->installEventFilter(&word);
    // The moment the window shows the awaited row settled: this slot is connected after the
    // views' own, so they have taken the change by then.
    int awaitedRow = -1;
    Measure::Clock::time_point settledAt;
    QObject::connect(list, &AttendanceDataSet::rowSettled, [&](int row) {
        if (row == awaitedRow && !list->isPending(row)) {
            settledAt = Measure::Clock::now();
            awaitedRow = -1;
        }
    });

    DataGenerator::Random random(0xCA4D5EEDull);
    // The cards held to the reader, in a shuffled order without repeats until all were held: the
    // journal takes the same card at the same instant (one second) once, so a card drawn twice
    // in one burst would be one row, not two.
    QStringList heldOrder = cards;
    for (qsizetype i = heldOrder.size() - 1; i > 0; --i)
        heldOrder.swapItemsAt(i, qsizetype(random.below(quint64(i + 1))));
    qsizetype held = 0;
    auto nextHeldCard = [&] { return heldOrder.at(held++ % heldOrder.size()); };
    const QString name = QStringLiteral("Çağrı Öztürk");
    auto nextValues = [&] {
        const QDateTime now = QDateTime::currentDateTime();
        return Values{
            name,
            now.date().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00.000"),
            QStringLiteral("1899-12-30 ") + now.time().toString(QStringLiteral("HH:mm:ss.zzz")),
            cards.at(qsizetype(random.below(quint64(cards.size()))))};
    };

    // Baseline of the journal commit: a file of its own beside the journal.
    const QString bareConnection = QStringLiteral("bench-bare");
    const QString databaseConnection = QStringLiteral("bench-baseline");
    Series burst, single;
    double firstReadUs = 0;
    int users = 0;
    int handlerCalls = 0;
    qint64 databaseRowsAtStart = 0, databaseRowsAtEnd = 0;
    int baselineRows = 0;
    {
        QSqlDatabase bareDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), bareConnection);
        bareDb.setDatabaseName(dir.filePath(QStringLiteral("bare.db")));
        if (!bareDb.open())
            throw std::runtime_error("cannot open the bare file: " +
                                     bareDb.lastError().text().toStdString());
        QSqlQuery setup(bareDb);
        execOrThrow(setup, QStringLiteral("PRAGMA journal_mode=WAL"));
        if (!setup.next() || setup.value(0).toString() != QLatin1String("wal"))
            throw std::runtime_error("the bare file is not in WAL mode");
        setup.finish();
        execOrThrow(setup, QStringLiteral("PRAGMA synchronous=FULL"));
        execOrThrow(setup, QStringLiteral("CREATE TABLE records (id INTEGER PRIMARY KEY, "
                                          "aciklama TEXT NOT NULL, tarih TEXT NOT NULL, "
                                          "saat TEXT NOT NULL, pdksno TEXT NOT NULL)"));
        QSqlQuery bareInsert(bareDb);
        if (!bareInsert.prepare(QStringLiteral(
                "INSERT INTO records (aciklama, tarih, saat, pdksno) VALUES (?, ?, ?, ?)")))
            throw std::runtime_error(bareInsert.lastError().text().toStdString());

        QSqlDatabase baselineDb = database.open(databaseConnection);
        QSqlQuery count(baselineDb);
        auto databaseRows = [&] {
            execOrThrow(count, QStringLiteral("SELECT COUNT(*) FROM PSGIRIS"));
            const qint64 rows = count.next() ? count.value(0).toLongLong() : -1;
            count.finish();
            return rows;
        };
        databaseRowsAtStart = databaseRows();
        QSqlQuery databaseInsert(baselineDb);
        if (!databaseInsert.prepare(QStringLiteral(
                "INSERT INTO PSGIRIS (ACIKLAMA, TARIH, SAAT, PDKSNO) VALUES (?, ?, ?, ?)")))
            throw std::runtime_error(databaseInsert.lastError().text().toStdString());

        // Binding and executing are timed.
        auto timedInsert = [&](QSqlQuery &insert) {
            const Values values = nextValues();
            const auto start = Measure::Clock::now();
            insert.bindValue(0, values.name);
            insert.bindValue(1, values.tarih);
            insert.bindValue(2, values.saat);
            insert.bindValue(3, values.card);
            if (!insert.exec())
                throw std::runtime_error(insert.lastError().text().toStdString());
            return Measure::usBetween(start, Measure::Clock::now());
        };

        JournalMoments moments;
        const JournalTrace trace(moments);
        Series *recording = nullptr;
        bool bareAfterHandler = false;
        bool awaitRow = false;
        Measure::Clock::time_point delivered, handled;
        int handledRow = -1;
        // A poll hands out its cards, then keeps them as one round: a read's row is pending once
        // the poll has returned, and the round's one journal commit serves all its reads.
        std::vector<Measure::Clock::time_point> roundReads;
        const auto original = control->OnHIDNum;
        control->OnHIDNum = [&, original](QObject *sender, qint32 cardNumber) {
            if (roundReads.empty()) {
                moments = {};
                moments.armed = true;
            }
            delivered = Measure::Clock::now();
            roundReads.push_back(delivered);
            original(sender, cardNumber);
            ++handlerCalls;
        };
        auto endRound = [&] {
            handled = Measure::Clock::now();
            moments.armed = false;
            const auto reads = std::exchange(roundReads, {});
            if (reads.empty())
                return;
            handledRow = list->recordCount() - 1;
            if (!list->isPending(handledRow))
                throw std::runtime_error("a card was handled without a pending row");
            if (awaitRow) {
                awaitedRow = handledRow;
                word.seen = false;
                word.armed = true;
            }
            if (!recording)
                return;
            if (JournalTrace::available() && !moments.committed)
                throw std::runtime_error("a card was handled without a journal commit");
            for (const Measure::Clock::time_point &at : reads) {
                Read read;
                read.handled = Measure::usBetween(at, handled);
                if (JournalTrace::available()) {
                    read.committed = Measure::usBetween(at, moments.commitEnd);
                    read.before = Measure::usBetween(at, moments.beginStart);
                    read.lock = Measure::usBetween(moments.beginStart, moments.beginEnd);
                    read.inserts = Measure::usBetween(moments.beginEnd, moments.commitStart);
                    read.commit = Measure::usBetween(moments.commitStart, moments.commitEnd);
                    read.after = Measure::usBetween(moments.commitEnd, handled);
                }
                recording->reads.push_back(read);
                if (bareAfterHandler)
                    recording->bare.push_back(timedInsert(bareInsert));
            }
        };
        auto holdCards = [&](int count) {
            for (int i = 0; i < count; ++i)
                device.send(QStringLiteral("card ") + nextHeldCard());
            for (int i = 0; i < count; ++i) {
                if (device.waitForLine(QStringLiteral("queued event")).isEmpty())
                    throw std::runtime_error("the simulator did not queue the cards");
            }
            const int target = handlerCalls + count;
            for (int polls = 0; handlerCalls < target; ++polls) {
                if (polls > 100)
                    throw std::runtime_error("the station did not receive the cards");
                window->Timer1Timer(window->Timer1);
                endRound();
                checkErrors();
            }
        };
        auto drained = [&] { return list->pendingRowCount() == 0; };
        auto burstOf = [&](int count, Series *into) {
            recording = into;
            bareAfterHandler = true;
            holdCards(count);
            recording = nullptr;
            waitUntil(drained, "burst delivered");
        };
        auto oneByOne = [&](int count, Series *into) {
            for (int i = 0; i < count; ++i) {
                recording = into;
                bareAfterHandler = false;
                awaitRow = true;
                holdCards(1);
                recording = nullptr;
                awaitRow = false;
                waitUntil([&] { return awaitedRow < 0; }, "row delivered");
                if (!word.seen)
                    throw std::runtime_error("the row settled without word from the delivery");
                if (into) {
                    into->told.push_back(Measure::usBetween(delivered, word.at));
                    into->settled.push_back(Measure::usBetween(delivered, settledAt));
                    into->bare.push_back(timedInsert(bareInsert));
                    into->database.push_back(timedInsert(databaseInsert));
                    ++baselineRows;
                }
            }
        };

        // The first read loads the device's users into the card list.
        holdCards(1);
        firstReadUs = Measure::usBetween(delivered, handled);
        users = window->pKartlar->recordCount();
        waitUntil(drained, "first card delivered");

        // Warm both ways and the baselines up, then alternate blocks.
        for (int i = 0; i < 20; ++i)
            timedInsert(bareInsert);
        burstOf(20, nullptr);
        oneByOne(20, nullptr);
        for (int done = 0; done < reads; done += BlockSize) {
            const int block = std::min(BlockSize, reads - done);
            burstOf(block, &burst);
            oneByOne(block, &single);
        }
        control->OnHIDNum = original;
        databaseRowsAtEnd = databaseRows();
    }
    QSqlDatabase::removeDatabase(bareConnection);
    QSqlDatabase::removeDatabase(databaseConnection);

    // Every card read once in the database, no more, no less.
    const qint64 expectedRows = databaseRowsAtStart + handlerCalls + baselineRows;
    if (databaseRowsAtEnd != expectedRows)
        throw std::runtime_error("PSGIRIS holds " + std::to_string(databaseRowsAtEnd) +
                                 " rows, expected " + std::to_string(expectedRows));

    Measure::note("card %s %s: first read %.0f us (loads %d users); %d rows in the list at start, "
                  "%d now; %d cards handled, PSGIRIS %lld -> %lld rows",
                  qPrintable(database.backendName()), qPrintable(size), firstReadUs, users,
                  rowsAtStart, list->recordCount(), handlerCalls,
                  static_cast<long long>(databaseRowsAtStart),
                  static_cast<long long>(databaseRowsAtEnd));

    const QString backend = database.backendName();
    const QString sizeText =
        QStringLiteral("%1 rows, %2 users, %3 reads").arg(size).arg(users).arg(reads);
    auto bareText = [](double us) {
        return Measure::us(us) + QStringLiteral(" (bare WAL INSERT)");
    };
    auto pair = [](const QString &a, const QString &b) { return a + QStringLiteral(" / ") + b; };

    auto report = [&](const Series &series, const QString &way) {
        const std::vector<double> handledUs = series.of(&Read::handled);
        const double bare50 = Measure::percentile(series.bare, 50);
        const double bare99 = Measure::percentile(series.bare, 99);
        const double handled50 = Measure::percentile(handledUs, 50);
        const double handled99 = Measure::percentile(handledUs, 99);
        Measure::note("card %s, %s: %zu reads, handler p50 %.0f p99 %.0f max %.0f us; bare WAL "
                      "insert p50 %.0f p99 %.0f max %.0f us",
                      qPrintable(backend), qPrintable(way), handledUs.size(), handled50, handled99,
                      Measure::percentile(handledUs, 100), bare50, bare99,
                      Measure::percentile(series.bare, 100));
        // The journal's COMMIT is the read made safe; the handler goes on to show the row.
        const bool traced = JournalTrace::available();
        const std::vector<double> committedUs = traced ? series.of(&Read::committed) : handledUs;
        const double committed50 = Measure::percentile(committedUs, 50);
        const double committed99 = Measure::percentile(committedUs, 99);
        const QString commitLabel = traced ? QStringLiteral("Card read → journal commit")
                                           : QStringLiteral("Card read → journal commit "
                                                            "(handler returned, untraced)");
        Measure::print({QStringLiteral("%1, p50, %2").arg(commitLabel, way), sizeText, backend,
                        Measure::us(committed50), bareText(bare50),
                        Measure::ratio(committed50, bare50)});
        Measure::print({QStringLiteral("%1, p99, %2").arg(commitLabel, way), sizeText, backend,
                        Measure::us(committed99), bareText(bare99),
                        Measure::ratio(committed99, bare99), QStringLiteral("≤ 1.5x"),
                        Measure::met(committed99 <= 1.5 * bare99)});
        if (traced) {
            Measure::print(
                {QStringLiteral("Card read → handler returned (row shown), p50 / p99, %1").arg(way),
                 sizeText, backend, pair(Measure::us(handled50), Measure::us(handled99)),
                 pair(bareText(bare50), Measure::us(bare99)),
                 pair(Measure::ratio(handled50, bare50), Measure::ratio(handled99, bare99))});
            // Where the time goes: each part's p50 and p99, and its mean over the slowest 1 %
            // of the handlers.
            const double threshold = handled99;
            auto part = [&](const char *label, double Read::*member) {
                const std::vector<double> values = series.of(member);
                double slowSum = 0;
                int slow = 0;
                for (const Read &read : series.reads) {
                    if (read.handled >= threshold) {
                        slowSum += read.*member;
                        ++slow;
                    }
                }
                Measure::note("card %s, %s: %-10s p50 %6.0f p99 %6.0f max %6.0f us; mean of the "
                              "slowest 1 %% of the handlers %6.0f us",
                              qPrintable(backend), qPrintable(way), label,
                              Measure::percentile(values, 50), Measure::percentile(values, 99),
                              Measure::percentile(values, 100), slow ? slowSum / slow : 0.0);
            };
            part("before", &Read::before);
            part("BEGIN", &Read::lock);
            part("inserts", &Read::inserts);
            part("COMMIT", &Read::commit);
            part("after", &Read::after);
        }
    };
    report(burst, QStringLiteral("%1 cards a poll").arg(BlockSize));
    report(single, QStringLiteral("one card a poll"));

    const double told50 = Measure::percentile(single.told, 50);
    const double told99 = Measure::percentile(single.told, 99);
    const double settled50 = Measure::percentile(single.settled, 50);
    const double settled99 = Measure::percentile(single.settled, 99);
    const double database50 = Measure::percentile(single.database, 50);
    const double database99 = Measure::percentile(single.database, 99);
    Measure::note("card %s: window told the database has the row p50 %.0f p99 %.0f max %.0f us; "
                  "row shown settled p50 %.0f p99 %.0f max %.0f us; bare PSGIRIS insert p50 %.0f "
                  "p99 %.0f max %.0f us",
                  qPrintable(backend), told50, told99, Measure::percentile(single.told, 100),
                  settled50, settled99, Measure::percentile(single.settled, 100), database50,
                  database99, Measure::percentile(single.database, 100));
    Measure::print(
        {QStringLiteral("Card read → row in the database (window told), p50 / p99, one card a "
                        "poll"),
         sizeText, backend, pair(Measure::us(told50), Measure::us(told99)),
         pair(Measure::us(database50) + QStringLiteral(" (bare INSERT into PSGIRIS)"),
              Measure::us(database99)),
         pair(Measure::ratio(told50, database50), Measure::ratio(told99, database99))});
    Measure::print(
        {QStringLiteral("Card read → row shown settled, p50 / p99, one card a poll"), sizeText,
         backend, pair(Measure::us(settled50), Measure::us(settled99)),
         pair(Measure::us(database50) + QStringLiteral(" (bare INSERT into PSGIRIS)"),
              Measure::us(database99)),
         pair(Measure::ratio(settled50, database50), Measure::ratio(settled99, database99))});
    Measure::print({QStringLiteral("First card read (loads the device's users)"), sizeText, backend,
                    Measure::us(firstReadUs), QStringLiteral("-")});
    window.reset();
    device.stop();
    ErrorReporter::setRecorder({});
    return 0;
}

} // namespace Bench

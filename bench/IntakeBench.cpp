// SPDX-License-Identifier: GPL-3.0-or-later
// Intake in the real window, on the real database (its list open), connected over TCP to the
// real device simulator, polling by its own timer:
// - a crowd: the device hands out "flood N" (N reads at once, as after a long link loss); from
//   the command until every read's record is kept in the journal (the station's recordsKept).
//   Baseline, same run, same folder: N bare INSERTs into an SQLite file of its own (WAL,
//   synchronous=FULL) in one transaction, through the same Qt driver;
// - the device's users: the window's read of every user of a device with --big-users users into
//   its card list (TFMain::KullaniciAl), from the call until it returns with the list full.
//   Baseline, same run: the same users fetched and handed out by a device control of its own,
//   stored nowhere;
// and, for both, the longest time the window's event loop could not run (LoopProbe). Each is
// measured --runs times (default 3), each run with a window and a simulator of its own; the
// table has the medians, and the highest hold of any run next to their median.
#include "Bench.h"
#include "LoopProbe.h"
#include "Measure.h"

#include "ErrorReporter.h"
#include "Main.h"
#include "MemData.h"
#include "Simulator.h"
#include "Startup.h"
#include "Station.h"
#include "TCZKEM.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

namespace Bench {

namespace {

constexpr double TargetReadsPerSecond = 1000;
constexpr double TargetHoldMs = 200;
constexpr double TargetUsersMs = 3000;
constexpr int WaitMs = 600000;

void waitUntil(const std::function<bool()> &done, const char *what)
{
    Measure::Clock::time_point until = Measure::Clock::now() + std::chrono::milliseconds(WaitMs);
    while (!done()) {
        if (Measure::Clock::now() > until)
            throw std::runtime_error(std::string("timed out: ") + what);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
}

void execOrThrow(QSqlQuery &query, const QString &sql)
{
    if (!query.exec(sql))
        throw std::runtime_error(sql.toStdString() + ": " + query.lastError().text().toStdString());
}

// count bare INSERTs in one transaction into a new WAL file with synchronous=FULL, in ms.
double bareInsertsMs(const QString &file, int count)
{
    const QString name = QStringLiteral("bench-intake-bare");
    double elapsed = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
        QSqlQuery query(db);
        execOrThrow(query, QStringLiteral("PRAGMA journal_mode=WAL"));
        execOrThrow(query, QStringLiteral("PRAGMA synchronous=FULL"));
        execOrThrow(query, QStringLiteral("CREATE TABLE records (id INTEGER PRIMARY KEY, "
                                          "aciklama TEXT, tarih TEXT, saat TEXT, pdksno TEXT)"));
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral(
            "INSERT INTO records (aciklama, tarih, saat, pdksno) VALUES (?, ?, ?, ?)"));
        const auto start = Measure::Clock::now();
        execOrThrow(query, QStringLiteral("BEGIN"));
        for (int i = 0; i < count; ++i) {
            insert.bindValue(0, QStringLiteral("Çağrı Öztürk"));
            insert.bindValue(1, QStringLiteral("2026-12-16 00:00:00.000"));
            insert.bindValue(2, QStringLiteral("1899-12-30 08:00:00.%1").arg(i % 1000));
            insert.bindValue(3, QString::number(1000 + i));
            if (!insert.exec())
                throw std::runtime_error(insert.lastError().text().toStdString());
        }
        execOrThrow(query, QStringLiteral("COMMIT"));
        elapsed = Measure::msBetween(start, Measure::Clock::now());
    }
    QSqlDatabase::removeDatabase(name);
    return elapsed;
}

// Every user of the device fetched and handed out by a control of its own, in ms.
double bareUserFetchMs(quint16 port, int expected)
{
    TCZKEM control;
    if (!control.Connect_Net(QStringLiteral("127.0.0.1"), port))
        throw std::runtime_error("the bare control did not connect");
    const auto start = Measure::Clock::now();
    if (!control.ReadAllUserID(1))
        throw std::runtime_error("the bare control did not fetch the users");
    int enrollNumber = 0, privilege = 0, users = 0;
    bool enabled = false;
    QString name, password, card;
    while (control.GetAllUserInfo(1, enrollNumber, name, password, privilege, enabled)) {
        control.GetStrCardNumber(card);
        ++users;
    }
    const double elapsed = Measure::msBetween(start, Measure::Clock::now());
    if (users != expected)
        throw std::runtime_error("the bare control got " + std::to_string(users) + " users");
    return elapsed;
}

std::unique_ptr<TFMain> connectedWindow(const Database &database, const QTemporaryDir &dir,
                                        const QString &name, quint16 port, QStringList &errors)
{
    const QString settings = dir.filePath(name + QStringLiteral(".ini"));
    writeSettings(settings, database, port, dir.filePath(name + QStringLiteral("-journal.db")));
    std::unique_ptr<TFMain> window = Startup::createMainWindow(
        {QStringLiteral("kapikarti"), QStringLiteral("--config"), settings});
    if (!window)
        throw std::runtime_error("the station did not start");
    window->show();
    waitUntil([&] { return window->openingDone(); }, "the list to open");
    window->btnBaglan->click();
    if (window->btnBaglan->isEnabled() || !errors.isEmpty())
        throw std::runtime_error("the station did not connect: " +
                                 errors.join(QLatin1Char('\n')).toStdString());
    return window;
}

std::unique_ptr<Simulator> listeningSimulator(const QStringList &users)
{
    auto device = std::make_unique<Simulator>(users, QStringLiteral("127.0.0.1:0"),
                                              QStringList{QStringLiteral("--quiet-polls")});
    if (!device->isListening())
        throw std::runtime_error(device->startError().toStdString());
    return device;
}

struct Run
{
    double measuredMs = 0; // the crowd's intake, or the users' read
    double baselineMs = 0;
    double holdMs = 0;
    double idleMs = 0;
};

Run crowdRun(const Database &database, const QStringList &users, int count)
{
    QStringList errors;
    ErrorReporter::setRecorder([&](const QString &, const QString &text) { errors.append(text); });
    const std::unique_ptr<Simulator> simulator = listeningSimulator(users);
    Simulator &device = *simulator;
    QTemporaryDir dir;
    std::unique_ptr<TFMain> window =
        connectedWindow(database, dir, QStringLiteral("crowd"), device.port(), errors);
    int kept = 0;
    QObject::connect(&window->station(), &Station::recordsKept,
                     [&kept](const QList<JournalEntry> &entries) { kept += int(entries.size()); });
    // The first read also reads the device's users: not part of the crowd.
    device.send(QStringLiteral("card ") + users.first().section(QLatin1Char(';'), 0, 0));
    waitUntil([&] { return kept == 1; }, "the first read");

    Run run;
    run.baselineMs = bareInsertsMs(dir.filePath(QStringLiteral("bare.db")), count);
    run.idleMs = LoopProbe::idleBaselineMs(1000);
    LoopProbe probe;
    const auto start = Measure::Clock::now();
    device.send(QStringLiteral("flood %1").arg(count));
    waitUntil([&] { return kept == 1 + count || !errors.isEmpty(); }, "the crowd's records");
    run.measuredMs = Measure::msBetween(start, Measure::Clock::now());
    run.holdMs = probe.longestGapMs();
    if (!errors.isEmpty())
        throw std::runtime_error("the station reported: " +
                                 errors.join(QLatin1Char('\n')).toStdString());
    Measure::note("intake: %d reads in %.0f ms (%.0f a second), bare inserts %.1f ms, event loop "
                  "held %.1f ms at most (idle %.2f ms)",
                  count, run.measuredMs, count / (run.measuredMs / 1000), run.baselineMs,
                  run.holdMs, run.idleMs);
    return run;
}

Run usersRun(const Database &database, const QStringList &users)
{
    QStringList errors;
    ErrorReporter::setRecorder([&](const QString &, const QString &text) { errors.append(text); });
    const std::unique_ptr<Simulator> simulator = listeningSimulator(users);
    Simulator &device = *simulator;
    Run run;
    run.baselineMs = bareUserFetchMs(device.port(), int(users.size()));
    QTemporaryDir dir;
    std::unique_ptr<TFMain> window =
        connectedWindow(database, dir, QStringLiteral("users"), device.port(), errors);
    run.idleMs = LoopProbe::idleBaselineMs(1000);
    LoopProbe probe;
    const auto start = Measure::Clock::now();
    window->KullaniciAl();
    run.measuredMs = Measure::msBetween(start, Measure::Clock::now());
    run.holdMs = probe.longestGapMs();
    const int stored = window->pKartlar->recordCount();
    if (stored != users.size() || !errors.isEmpty())
        throw std::runtime_error("the card list holds " + std::to_string(stored) + " users; " +
                                 errors.join(QLatin1Char('\n')).toStdString());
    Measure::note("users: %d read and stored in %.0f ms, bare fetch %.0f ms, event loop held "
                  "%.1f ms at most",
                  stored, run.measuredMs, run.baselineMs, run.holdMs);
    return run;
}

// Medians of the runs; the hold is the highest of any run, next to its median.
struct Summary
{
    double measuredMs, baselineMs, holdMedianMs, holdMs, idleMs;
};

Summary summarize(const std::vector<Run> &runs)
{
    std::vector<double> measured, baseline, hold, idle;
    for (const Run &run : runs) {
        measured.push_back(run.measuredMs);
        baseline.push_back(run.baselineMs);
        hold.push_back(run.holdMs);
        idle.push_back(run.idleMs);
    }
    return {Measure::median(measured), Measure::median(baseline), Measure::median(hold),
            *std::max_element(hold.begin(), hold.end()), Measure::median(idle)};
}

void printHold(const QString &figure, const QString &label, const Database &database,
               const Summary &summary)
{
    Measure::print({figure, label, database.backendName(),
                    Measure::ms(summary.holdMs) +
                        QStringLiteral(" (median %1)").arg(Measure::ms(summary.holdMedianMs)),
                    Measure::ms(summary.idleMs) + QStringLiteral(" (idle loop, 1 s)"),
                    Measure::ratio(summary.holdMs, summary.idleMs), QStringLiteral("≤ 200 ms"),
                    Measure::met(summary.holdMs <= TargetHoldMs)});
}

void crowd(const Database &database, const QString &size, const QStringList &users, int count,
           int runs)
{
    std::vector<Run> measured;
    for (int run = 0; run < runs; ++run)
        measured.push_back(crowdRun(database, users, count));
    const Summary summary = summarize(measured);
    const double perSecond = count / (summary.measuredMs / 1000);
    const QString rows = size + QStringLiteral(" rows, %1 runs").arg(runs);
    Measure::print(
        {QStringLiteral("Crowd: flood of %1 reads kept in the journal (window), reads "
                        "a second")
             .arg(count),
         rows, database.backendName(),
         Measure::ms(summary.measuredMs) +
             QStringLiteral(" (%1 a second)").arg(perSecond, 0, 'f', 0),
         Measure::ms(summary.baselineMs) + QStringLiteral(" (%1 bare INSERTs, one transaction, "
                                                          "synchronous=FULL)")
                                               .arg(count),
         Measure::ratio(summary.measuredMs, summary.baselineMs), QStringLiteral("≥ 1,000 a second"),
         Measure::met(perSecond >= TargetReadsPerSecond)});
    printHold(QStringLiteral("Crowd: event loop held, longest"), rows, database, summary);
}

void deviceUsers(const Database &database, const QStringList &users, int runs)
{
    std::vector<Run> measured;
    for (int run = 0; run < runs; ++run)
        measured.push_back(usersRun(database, users));
    const Summary summary = summarize(measured);
    const QString label = QStringLiteral("%1 users, %2 runs").arg(users.size()).arg(runs);
    Measure::print({QStringLiteral("Device users read and stored in the card list (window)"), label,
                    database.backendName(), Measure::ms(summary.measuredMs),
                    Measure::ms(summary.baselineMs) +
                        QStringLiteral(" (the same users fetched, stored nowhere)"),
                    Measure::ratio(summary.measuredMs, summary.baselineMs), QStringLiteral("≤ 3 s"),
                    Measure::met(summary.measuredMs <= TargetUsersMs)});
    printHold(QStringLiteral("Device users read: event loop held, longest"), label, database,
              summary);
}

} // namespace

int intake(const Options &options)
{
    const Database database = Database::parse(options.value(QStringLiteral("db")));
    const QString size = options.value(QStringLiteral("size"));
    const QStringList users = readUserLines(options.value(QStringLiteral("users")));
    const QStringList bigUsers = readUserLines(options.value(QStringLiteral("big-users")));
    const int count = options.number(QStringLiteral("flood"), 10000);
    const int runs = std::max(1, options.number(QStringLiteral("runs"), 3));
    if (users.isEmpty() || bigUsers.isEmpty())
        throw std::runtime_error("no users");
    crowd(database, size, users, count, runs);
    deviceUsers(database, bigUsers, runs);
    return 0;
}

} // namespace Bench

// SPDX-License-Identifier: GPL-3.0-or-later
// The window's event loop while the station waits for the device or the database: the longest
// time a zero-interval timer could not fire while the station connects where nothing answers,
// polls a device that stalled, reads a first card that loads the device's users, and opens its
// lists on a database server that never answers (the handshake dropped, or made and never
// answered), until the connect time-outs have run out and the failures are shown. Baseline: the
// same probe over an idle event loop for a second, in the same run.
#include "Bench.h"
#include "ErrorReporter.h"
#include "LoopProbe.h"
#include "Main.h"
#include "Measure.h"
#include "MemData.h"
#include "Simulator.h"
#include "Startup.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <stdexcept>

namespace {

constexpr double TargetMs = 50;

double longestHoldMs(const std::function<void()> &work)
{
    LoopProbe probe;
    work();
    return probe.longestGapMs();
}

std::unique_ptr<TFMain> station(const QTemporaryDir &dir, const QString &name, quint16 port)
{
    const QString settings = dir.filePath(name + QStringLiteral(".ini"));
    Bench::writeSettings(settings,
                         Bench::Database::parse(QStringLiteral("sqlite:") +
                                                dir.filePath(name + QStringLiteral(".db"))),
                         port, dir.filePath(name + QStringLiteral("-journal.db")));
    std::unique_ptr<TFMain> window = Startup::createMainWindow(
        {QStringLiteral("kapikarti"), QStringLiteral("--config"), settings});
    if (!window)
        throw std::runtime_error("the station did not start");
    window->show();
    // The records come in from a thread of their own; the figures start once they are all in.
    while (!window->openingDone())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return window;
}

// The window started on a PostgreSQL server at 127.0.0.1:port that never answers: the longest
// hold from its first turn of the event loop until its lists have failed to open.
double databaseHoldMs(const QTemporaryDir &dir, const QString &name, quint16 port)
{
    QStringList reports;
    ErrorReporter::setRecorder(
        [&reports](const QString &, const QString &text) { reports.append(text); });
    Bench::Database database;
    database.kind = Bench::Database::Kind::PostgreSQL;
    database.host = QStringLiteral("127.0.0.1");
    database.port = port;
    database.name = database.user = database.password = QStringLiteral("kapi");
    const QString settings = dir.filePath(name + QStringLiteral(".ini"));
    Bench::writeSettings(settings, database, unusedPort(),
                         dir.filePath(name + QStringLiteral("-journal.db")));
    std::unique_ptr<TFMain> window = Startup::createMainWindow(
        {QStringLiteral("kapikarti"), QStringLiteral("--config"), settings});
    if (!window)
        throw std::runtime_error("the station did not start");
    window->show();
    // From the first paint on: the paint is the window's own work, not a wait for the server.
    if (!QTest::qWaitForWindowExposed(window.get()))
        throw std::runtime_error("the window was not shown");
    const double holdMs = longestHoldMs([&] {
        while (!window->openingDone())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    });
    window.reset();
    ErrorReporter::setRecorder({});
    if (reports.size() != 3)
        throw std::runtime_error("expected three boxes, got " + std::to_string(reports.size()));
    return holdMs;
}

} // namespace

int Bench::eventLoop(const Options &options)
{
    const QStringList users = readUserLines(options.value(QStringLiteral("users")));
    QTemporaryDir dir;
    if (users.isEmpty() || !dir.isValid())
        throw std::runtime_error("no users or no temporary folder");

    const double idleMs = longestHoldMs([] { QTest::qWait(1000); });

    UnansweredPort unanswered;
    std::unique_ptr<TFMain> window = station(dir, QStringLiteral("unanswered"), unanswered.port());
    const double connectMs = longestHoldMs([&] { window->btnBaglan->click(); });
    window.reset();

    Simulator device(users);
    if (!device.isListening())
        throw std::runtime_error(device.startError().toStdString());
    window = station(dir, QStringLiteral("device"), device.port());
    window->btnBaglan->click();
    device.send(QStringLiteral("stall"));
    if (device.waitForLine(QStringLiteral("stalled")).isEmpty())
        throw std::runtime_error("the simulator did not stall");
    const double stalledMs = longestHoldMs([&] { window->Timer1Timer(window->Timer1); });

    window->btnBaglan->click();
    if (window->btnBaglan->isEnabled())
        throw std::runtime_error("no connection after the stall");
    device.send(QStringLiteral("card ") + users.back().section(QLatin1Char(';'), 0, 0));
    if (device.waitForLine(QStringLiteral("queued event")).isEmpty())
        throw std::runtime_error("the card was not queued");
    const double loadMs = longestHoldMs([&] { window->Timer1Timer(window->Timer1); });
    const int loaded = window->pKartlar->recordCount();
    if (loaded != users.size())
        throw std::runtime_error("the card list holds " + std::to_string(loaded) + " users");

    window.reset();

    const double databaseDroppedMs =
        databaseHoldMs(dir, QStringLiteral("db-dropped"), unanswered.port());
    SilentServer silent;
    const double databaseSilentMs = databaseHoldMs(dir, QStringLiteral("db-silent"), silent.port());

    Measure::note("event loop: idle %.2f ms, connect %.2f ms, stalled poll %.2f ms, first read "
                  "with %lld users %.2f ms, database handshake dropped %.2f ms, database silent "
                  "%.2f ms (longest holds)",
                  idleMs, connectMs, stalledMs, static_cast<long long>(users.size()), loadMs,
                  databaseDroppedMs, databaseSilentMs);
    const QString baseline = Measure::ms(idleMs) + QStringLiteral(" (idle loop, 1 s)");
    auto row = [&](const QString &figure, const QString &size, double measured) {
        Measure::print({figure, size, QStringLiteral("-"), Measure::ms(measured), baseline,
                        Measure::ratio(measured, idleMs), QStringLiteral("≤ 50 ms"),
                        Measure::met(measured <= TargetMs)});
    };
    row(QStringLiteral("Event loop held, longest: connect where nothing answers (3 s)"),
        QStringLiteral("-"), connectMs);
    row(QStringLiteral("Event loop held, longest: poll of a stalled device (3 s)"),
        QStringLiteral("-"), stalledMs);
    row(QStringLiteral("Event loop held, longest: first card read, loads the users"),
        QStringLiteral("%1 users").arg(users.size()), loadMs);
    row(QStringLiteral("Event loop held, longest: lists opened where the database drops the "
                       "handshake (5 s)"),
        QStringLiteral("-"), databaseDroppedMs);
    row(QStringLiteral("Event loop held, longest: lists opened where the database never answers "
                       "(5 s)"),
        QStringLiteral("-"), databaseSilentMs);
    return 0;
}

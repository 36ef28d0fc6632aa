// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up: the station's window started as a user starts it (its own process, offscreen
// platform), as kapikarti-startup-probe. Three kinds of runs alternate in one invocation: the
// station on the measured database; the station on a database with the same schema and staff but no
// records, the baseline of the window with its first page; and the database's own client
// reading the whole table, the baseline of the whole list.
#include "Bench.h"
#include "Measure.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "Process.h"

namespace Bench {

// Measures start-up by running the station as a child process and reading the marker lines it
// writes to standard error. runStation turns one such run into a StationRun, with times counted
// from the moment before the process was created. startup calls it for the full and the empty
// database and then runs the client, round after round, and compares the medians once all rounds
// are done. A failed process, a missing first-paint marker or an unexpected row count throws, so
// no table row is printed from a broken series.
StationRun runStation(const QString &station, const QString &config, const QString &errorFile)
{
    const Process::Run run =
        Process::spawnAndWait({station, QStringLiteral("--config"), config}, errorFile);
    // The two literals join into one pattern, and the space that ends the first one separates the
    // fields. Groups 5 and 6 are the absolute stamps used below. The memory field may be negative.
    static const QRegularExpression firstPaint(QStringLiteral(
        R"(bench-startup rows=(\d+) shown_ms=([\d.]+) painted_ms=([\d.]+) vmhwm_kb=(-?\d+) )"
        R"(shown_ns=(\d+) painted_ns=(\d+))"));
    static const QRegularExpression loaded(QStringLiteral(
        R"(bench-loaded rows=(\d+) loaded_ms=([\d.]+) vmhwm_kb=(-?\d+) loaded_ns=(\d+))"));
    const QRegularExpressionMatch first = firstPaint.match(run.errorOutput);
    if (!run.succeeded() || !first.hasMatch())
        throw std::runtime_error("the station did not report its start-up (status " +
                                 std::to_string(run.status) + "):\n" +
                                 run.errorOutput.toStdString());
    // The stamps must come from the same clock as startNs. CLOCK_MONOTONIC is shared by all
    // processes of the machine, which makes the difference meaningful: a start at 5,000,000,000 ns
    // and a stamp of 5,120,000,000 ns give 120 ms.
    auto sinceSpawnMs = [&](const QString &ns) {
        return double(ns.toLongLong() - run.startNs) / 1e6;
    };
    StationRun result;
    result.firstRows = first.captured(1).toInt();
    result.ownShownMs = first.captured(2).toDouble();
    result.shownMs = sinceSpawnMs(first.captured(5));
    result.paintedMs = sinceSpawnMs(first.captured(6));
    // The kernel's peak and the station's own figure are combined by taking the larger, so a
    // reported -1 has no effect.
    result.maxRssKb = std::max(run.maxRssKb, first.captured(4).toLong());
    const QRegularExpressionMatch whole = loaded.match(run.errorOutput);
    // The second marker is optional, and its presence alone decides whether the run counts as
    // streamed.
    if (whole.hasMatch()) {
        result.streamed = true;
        result.rows = whole.captured(1).toInt();
        result.loadedMs = sinceSpawnMs(whole.captured(4));
        result.maxRssKb = std::max(result.maxRssKb, whole.captured(3).toLong());
    } else {
        // A station that reads the whole list before it shows the window.
        result.rows = result.firstRows;
        result.loadedMs = result.shownMs;
    }
    return result;
}

// Takes one uncounted and then the counted rounds, and prints four table rows. Without a rows
// option the expected count is -1, which turns that check off. At least one counted run is needed:
// with runs at 0 the warm-up still takes place, but Measure::median then throws on the empty
// samples.
int startup(const Options &options)
{
    const Database database = Database::parse(options.value(QStringLiteral("db")));
    const QString size = options.value(QStringLiteral("size"));
    const QString station = options.value(QStringLiteral("station"));
    const QString config = options.value(QStringLiteral("config"));
    const QString emptyConfig = options.value(QStringLiteral("empty-config"));
    const int expectedRows = options.number(QStringLiteral("rows"), -1);
    const int runs = options.number(QStringLiteral("runs"), 5);
    const QStringList client = options.rest();
    const bool targets = options.value(QStringLiteral("targets")) == QLatin1String("yes");
    if (emptyConfig.isEmpty() || client.isEmpty())
        throw std::runtime_error("startup needs --empty-config and a client after --");
    QTemporaryDir dir;
    // All runs can share this file, since each one truncates it at the start and its text is read
    // back before spawnAndWait returns.
    const QString errorFile = dir.filePath(QStringLiteral("stderr.txt"));

    auto runClient = [&] {
        const Process::Run run = Process::spawnAndWait(client, errorFile);
        if (!run.succeeded())
            throw std::runtime_error("the client failed: " + run.errorOutput.toStdString());
        return run;
    };
    // A timing counts only if the right data was shown, so the rows are checked on each run, the
    // warm-up included.
    auto runFull = [&] {
        const StationRun s = runStation(station, config, errorFile);
        if (expectedRows >= 0 && s.rows != expectedRows)
            throw std::runtime_error("the station showed " + std::to_string(s.rows) + " of " +
                                     std::to_string(expectedRows) + " rows");
        // The first paint has to hold at least one row and no more than the whole list, otherwise
        // its time would not be that of a first page. An empty list passes.
        if (s.rows > 0 && (s.firstRows <= 0 || s.firstRows > s.rows))
            throw std::runtime_error("the first paint showed " + std::to_string(s.firstRows) +
                                     " rows of " + std::to_string(s.rows));
        return s;
    };
    // The baseline stands for a window without records, so a single row in it would make the
    // comparison void.
    auto runEmpty = [&] {
        const StationRun s = runStation(station, emptyConfig, errorFile);
        if (s.rows != 0 || s.firstRows != 0)
            throw std::runtime_error("the empty database showed rows");
        return s;
    };

    // One of each first, not counted: all then read from a warm page cache.
    runFull();
    runEmpty();
    runClient();

    std::vector<double> shown, painted, loaded, emptyShown, emptyPainted, clientMs;
    long maxRssKb = 0, clientRssKb = 0;
    int rows = 0;
    // Stays true only while each counted run has streamed; one run that did not changes the label
    // of the whole-list row.
    bool streamed = true;
    // The three kinds take turns within each round, so a slow drift of the machine's load falls on
    // all of them and not on one side of a ratio.
    for (int i = 0; i < runs; ++i) {
        const StationRun s = runFull();
        const StationRun e = runEmpty();
        const Process::Run c = runClient();
        rows = s.rows;
        streamed = streamed && s.streamed;
        shown.push_back(s.shownMs);
        painted.push_back(s.paintedMs);
        loaded.push_back(s.loadedMs);
        emptyShown.push_back(e.shownMs);
        emptyPainted.push_back(e.paintedMs);
        clientMs.push_back(c.ms());
        // Memory is kept as the highest value over the runs, unlike the times, which are reduced
        // to medians.
        maxRssKb = std::max(maxRssKb, s.maxRssKb);
        clientRssKb = std::max(clientRssKb, c.maxRssKb);
        Measure::note("startup %s %s run %d: shown %.1f ms (own clock %.1f), first paint %.1f ms "
                      "(%d rows), whole list %.1f ms (%d rows%s), rss %ld kB; empty table: shown "
                      "%.1f ms, first paint %.1f ms, rss %ld kB; client %.1f ms, rss %ld kB",
                      qPrintable(database.backendName()), qPrintable(size), i + 1, s.shownMs,
                      s.ownShownMs, s.paintedMs, s.firstRows, s.loadedMs, s.rows,
                      s.streamed ? "" : ", loaded before the window was shown", s.maxRssKb,
                      e.shownMs, e.paintedMs, e.maxRssKb, c.ms(), c.maxRssKb);
    }
    const QString backend = database.backendName();
    const QString sizeText = QStringLiteral("%1 rows").arg(size);
    const QString clientName = QFileInfo(client.value(0)).fileName();

    const double paintedMedian = Measure::median(painted);
    const double emptyPaintedMedian = Measure::median(emptyPainted);
    Measure::Row firstPage{QStringLiteral("Start-up: window shown with its first page of records "
                                          "(first paint)"),
                           sizeText,
                           backend,
                           Measure::ms(paintedMedian),
                           Measure::ms(emptyPaintedMedian) +
                               QStringLiteral(" (same start, PSGIRIS empty)"),
                           Measure::ratio(paintedMedian, emptyPaintedMedian)};
    // Without targets=yes both fields keep the dash that Row gives them. With it, an empty-table
    // median of 400 ms allows up to 600 ms.
    if (targets) {
        firstPage.target = QStringLiteral("≤ 1.5x");
        firstPage.met = Measure::met(paintedMedian <= 1.5 * emptyPaintedMedian);
    }
    Measure::print(firstPage);

    const double shownMedian = Measure::median(shown);
    const double emptyShownMedian = Measure::median(emptyShown);
    // This row names no target, so its last two cells are dashes even when targets are asked for.
    Measure::print({QStringLiteral("Start-up: window shown (show() returned)"), sizeText, backend,
                    Measure::ms(shownMedian),
                    Measure::ms(emptyShownMedian) + QStringLiteral(" (same start, PSGIRIS empty)"),
                    Measure::ratio(shownMedian, emptyShownMedian)});

    const double loadedMedian = Measure::median(loaded);
    const double clientMedian = Measure::median(clientMs);
    // When a run did not stream, its loaded time is its shown time, so the label has to say that
    // the list came before the window.
    Measure::Row whole{streamed ? QStringLiteral("Start-up: whole list loaded, in the view")
                                : QStringLiteral("Start-up: whole list loaded (before the window "
                                                 "was shown)"),
                       sizeText,
                       backend,
                       Measure::ms(loadedMedian),
                       Measure::ms(clientMedian) +
                           QStringLiteral(" (%1 full read)").arg(clientName),
                       Measure::ratio(loadedMedian, clientMedian)};
    // The limit is the client's own median: 900 ms against 1000 ms prints 0.90x and is met, and an
    // equal time is met too.
    if (targets) {
        whole.target = QStringLiteral("≤ 1.0x");
        whole.met = Measure::met(loadedMedian <= clientMedian);
    }
    Measure::print(whole);

    // The bound a station's memory is held to: a fixed part and a share per row.
    const double boundKb = 80.0 * 1024 + 60.0 * double(rows) / 1024;
    // The bound is in kB, as is the measured peak. For 1,000,000 rows it is 81,920 + 58,594 =
    // 140,514 kB, printed as 137 MB. This target is judged whether or not the targets option is
    // set.
    Measure::print({QStringLiteral("Peak RSS of the start-up (highest of the runs)"), sizeText,
                    backend, Measure::mb(double(maxRssKb)),
                    Measure::mb(boundKb) + QStringLiteral(" (bound: 80 MB + 60 B a row)"),
                    Measure::ratio(double(maxRssKb), boundKb), QStringLiteral("≤ 1.0x"),
                    Measure::met(double(maxRssKb) <= boundKb)});
    // The client's peak is given for information on standard error and enters no ratio.
    Measure::note("startup %s %s: %s peak RSS %ld kB", qPrintable(backend), qPrintable(size),
                  qPrintable(clientName), clientRssKb);
    return 0;
}

} // namespace Bench

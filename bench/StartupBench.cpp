// Start-up: the station started as a user starts it (its own process, offscreen platform) with
// --bench-startup --bench-quit, against the database's own client reading the same table, run
// alternately in the same invocation.
#include "Bench.h"
#include "Measure.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "Process.h"

namespace Bench {

StationRun runStation(const QString &station, const QString &config, const QString &errorFile)
{
    const Process::Run run =
        Process::spawnAndWait({station, QStringLiteral("--config"), config,
                               QStringLiteral("--bench-startup"), QStringLiteral("--bench-quit")},
                              errorFile);
    static const QRegularExpression line(QStringLiteral(
        R"(bench-startup rows=(\d+) shown_ms=([\d.]+) painted_ms=([\d.]+) vmhwm_kb=(-?\d+) )"
        R"(shown_ns=(\d+) painted_ns=(\d+))"));
    const QRegularExpressionMatch match = line.match(run.errorOutput);
    if (!run.succeeded() || !match.hasMatch())
        throw std::runtime_error("the station did not report its start-up (status " +
                                 std::to_string(run.status) + "):\n" +
                                 run.errorOutput.toStdString());
    StationRun result;
    result.rows = match.captured(1).toInt();
    result.ownShownMs = match.captured(2).toDouble();
    result.shownMs = double(match.captured(5).toLongLong() - run.startNs) / 1e6;
    result.paintedMs = double(match.captured(6).toLongLong() - run.startNs) / 1e6;
    result.maxRssKb = std::max(run.maxRssKb, match.captured(4).toLong());
    return result;
}

int startup(const Options &options)
{
    const Database database = Database::parse(options.value(QStringLiteral("db")));
    const QString size = options.value(QStringLiteral("size"));
    const QString station = options.value(QStringLiteral("station"));
    const QString config = options.value(QStringLiteral("config"));
    const int runs = options.number(QStringLiteral("runs"), 5);
    const QStringList client = options.rest();
    const bool largest = options.value(QStringLiteral("targets")) == QLatin1String("yes");
    QTemporaryDir dir;
    const QString errorFile = dir.filePath(QStringLiteral("stderr.txt"));

    auto runClient = [&] {
        const Process::Run run = Process::spawnAndWait(client, errorFile);
        if (!run.succeeded())
            throw std::runtime_error("the client failed: " + run.errorOutput.toStdString());
        return run;
    };

    // One of each first, not counted: both then read from a warm page cache.
    runStation(station, config, errorFile);
    runClient();

    std::vector<double> shown, painted, ownShown, rss, clientMs, clientRss;
    int rows = 0;
    for (int i = 0; i < runs; ++i) {
        const StationRun s = runStation(station, config, errorFile);
        rows = s.rows;
        shown.push_back(s.shownMs);
        painted.push_back(s.paintedMs);
        ownShown.push_back(s.ownShownMs);
        rss.push_back(double(s.maxRssKb));
        const Process::Run c = runClient();
        clientMs.push_back(double(c.endNs - c.startNs) / 1e6);
        clientRss.push_back(double(c.maxRssKb));
        Measure::note("startup %s %s run %d: shown %.1f ms (own clock %.1f), painted %.1f ms, "
                      "rss %ld kB; client %.1f ms, rss %ld kB",
                      qPrintable(database.backendName()), qPrintable(size), i + 1, s.shownMs,
                      s.ownShownMs, s.paintedMs, s.maxRssKb, clientMs.back(), c.maxRssKb);
    }
    const double shownMedian = Measure::median(shown);
    const double paintedMedian = Measure::median(painted);
    const double clientMedian = Measure::median(clientMs);
    const double rssMedian = Measure::median(rss);
    const QString clientName = QFileInfo(client.value(0)).fileName();
    const QString sizeText = QStringLiteral("%1 rows").arg(size);
    if (rows <= 0)
        throw std::runtime_error("the station showed no rows");

    Measure::Row startupRow{QStringLiteral("Start-up: window shown, records loaded and sorted"),
                            sizeText,
                            database.backendName(),
                            Measure::ms(shownMedian),
                            Measure::ms(clientMedian) +
                                QStringLiteral(" (%1 full read)").arg(clientName),
                            Measure::ratio(shownMedian, clientMedian)};
    if (largest) {
        startupRow.target = QStringLiteral("≤ 2x");
        startupRow.met = Measure::met(shownMedian <= 2 * clientMedian);
    }
    Measure::print(startupRow);
    Measure::print({QStringLiteral("First paint of the records"), sizeText, database.backendName(),
                    Measure::ms(paintedMedian),
                    Measure::ms(clientMedian) + QStringLiteral(" (%1 full read)").arg(clientName),
                    Measure::ratio(paintedMedian, clientMedian)});
    Measure::Row rssRow{QStringLiteral("Peak RSS of the start-up"),
                        sizeText,
                        database.backendName(),
                        Measure::mb(rssMedian),
                        Measure::mb(Measure::median(clientRss)) +
                            QStringLiteral(" (%1)").arg(clientName),
                        Measure::ratio(rssMedian, Measure::median(clientRss))};
    if (largest) {
        rssRow.target = QStringLiteral("< 200 MB");
        rssRow.met = Measure::met(rssMedian < 200 * 1024);
    }
    Measure::print(rssRow);
    return 0;
}

} // namespace Bench

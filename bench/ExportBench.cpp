// SPDX-License-Identifier: GPL-3.0-or-later
// CSV export of the records view at a site's size, against reading the same table through the
// Qt driver in the same run.
//
// The real station window on the database: its export handler (TFMain::actDisaAktarExecute,
// the records view's context menu item) is run with the file name given in place of the box,
// as the user runs it: the rows as the view shows them, in chunks, with the progress box and
// the event loop going between chunks, through a temporary file that is synced and renamed.
// Timed until the handler returns. Also: the longest hold of the window's event loop during an
// export (tests/support/LoopProbe: how long the window does not answer), and two parts of the
// export alone: the display texts of every shown cell (the view's formatting), and the bytes of the
// export written with QFile to a new file in the same folder, flushed and synced. Baseline: the
// bare read of PSGIRIS through the Qt driver the station uses (forward-only SELECT *, every value
// of every row fetched), one after each export.
#include "Bench.h"
#include "Measure.h"

#include "ErrorReporter.h"
#include "LoopProbe.h"
#include "Main.h"
#include "SaveFilePrompt.h"
#include "Startup.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <unistd.h>

namespace Bench {

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

double plainWriteMs(const QString &path, const QByteArray &bytes)
{
    QFile::remove(path);
    const auto start = Measure::Clock::now();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() ||
        ::fsync(file.handle()) != 0)
        throw std::runtime_error("cannot write " + path.toStdString());
    file.close();
    return Measure::msBetween(start, Measure::Clock::now());
}

// Every shown cell's text as the view asks for it, in the view's order.
double displayTextsMs(const TFMain &window)
{
    const QAbstractItemModel &model = *window.DBG->model();
    const QList<int> columns = window.DBG->shownColumns();
    const auto start = Measure::Clock::now();
    qsizetype characters = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
        for (const int column : columns)
            characters += model.index(row, column).data().toString().size();
    }
    const double ms = Measure::msBetween(start, Measure::Clock::now());
    if (characters == 0)
        throw std::runtime_error("the records view shows nothing");
    return ms;
}

} // namespace

int csvExport(const Options &options)
{
    const Database database = Database::parse(options.value(QStringLiteral("db")));
    const QString size = options.value(QStringLiteral("size"));
    const int runs = options.number(QStringLiteral("runs"), 5);

    QStringList errors;
    QTemporaryDir dir;
    std::unique_ptr<TFMain> window = startWindow(database, dir.path(), errors);
    const int rows = window->DBG->model()->rowCount();
    const QString exportPath = dir.filePath(QStringLiteral("kayitlar.csv"));
    const QString plainPath = dir.filePath(QStringLiteral("plain.csv"));
    SaveFilePrompt::setResponder([&](const QString &) { return exportPath; });

    const QString expectedLog =
        QStringLiteral("Dışa aktarıldı: %1 kayıt → %2").arg(rows).arg(exportPath);
    std::vector<double> exports, holds, plain, texts, reads;
    QByteArray bytes;
    for (int run = 0; run < runs; ++run) {
        QFile::remove(exportPath);
        {
            LoopProbe probe;
            const auto start = Measure::Clock::now();
            window->actDisaAktar->trigger();
            exports.push_back(Measure::msBetween(start, Measure::Clock::now()));
            holds.push_back(probe.longestGapMs());
        }
        if (!errors.isEmpty() || !window->Memo1->toPlainText().endsWith(expectedLog))
            throw std::runtime_error("the export failed: " +
                                     errors.join(QLatin1Char('\n')).toStdString());
        bytes = readFile(exportPath);
        plain.push_back(plainWriteMs(plainPath, bytes));
        texts.push_back(displayTextsMs(*window));
        reads.push_back(driverReadMs(database, QStringLiteral("bench-export")));
    }
    if (bytes.count('\n') < rows + 1)
        throw std::runtime_error("the file holds fewer lines than the view rows");

    const double readMs = Measure::median(reads);
    const QString baseline =
        Measure::ms(readMs) + QStringLiteral(" (Qt driver read of PSGIRIS, %1 rows)").arg(rows);
    const QString sizeText = QStringLiteral("%1 rows").arg(size);
    auto report = [&](const QString &figure, const std::vector<double> &samples) {
        const double value = Measure::median(samples);
        Measure::print({figure, sizeText, database.backendName(), Measure::ms(value), baseline,
                        Measure::ratio(value, readMs)});
        Measure::note("%s: median %.1f ms, max %.1f ms", qPrintable(figure), value,
                      Measure::percentile(samples, 100));
    };
    report(QStringLiteral("CSV export of the records view (context menu handler, progress box)"),
           exports);
    report(QStringLiteral("Export part: display texts of every shown cell"), texts);
    report(QStringLiteral("Export part: QFile write + fsync of the same %1 MB")
               .arg(double(bytes.size()) / (1024 * 1024), 0, 'f', 0),
           plain);
    const double longestHold = Measure::median(holds);
    Measure::print({QStringLiteral("Export: event loop held, longest"), sizeText,
                    database.backendName(), Measure::ms(longestHold), QStringLiteral("-"),
                    QStringLiteral("-"), QStringLiteral("≤ 50 ms"),
                    Measure::met(longestHold <= 50)});
    Measure::note("event loop held during an export, longest: median %.1f ms, max %.1f ms",
                  longestHold, Measure::percentile(holds, 100));
    Measure::note("export file: %lld bytes, %d rows", qlonglong(bytes.size()), rows);

    window.reset();
    SaveFilePrompt::setResponder({});
    ErrorReporter::setRecorder({});
    return 0;
}

} // namespace Bench

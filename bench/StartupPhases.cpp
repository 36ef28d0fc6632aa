// SPDX-License-Identifier: GPL-3.0-or-later
// Where the start-up time goes, on the same data as the start-up figure, each against the
// database's own client reading the whole table in the same run:
// - the station's own start (its own process, as in "startup"): the first paint of the records
//   view with its first page, then the rest of the list streamed in until the whole list is in
//   the view (a station that reads the whole list before it shows the window has no second
//   part);
// - in this process, as references: the bare reading of the table through the Qt SQL driver the
//   station uses (forward-only SELECT * FROM PSGIRIS, every value of every row fetched as a
//   QVariant), the least any station built on Qt SQL pays; and, SQLite only, a prototype that
//   is not the station's code: the same rows read through the SQLite C API straight into compact
//   rows (integers as integers, date texts parsed from their UTF-8 bytes, texts interned by
//   their UTF-8 bytes and made QStrings once per distinct text).
#include "Bench.h"
#include "Measure.h"
#include "Process.h"

#include "RowStore.h"

#include <QFileInfo>
#include <QHash>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#ifdef KAPIKARTI_BENCH_SQLITE_API
#include <sqlite3.h>
#endif

namespace Bench {

namespace {

#ifdef KAPIKARTI_BENCH_SQLITE_API
// Days from 1970-01-01 of a proleptic Gregorian date.
qint64 civilDays(int y, int m, int d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// "YYYY-MM-DD[ HH:MM[:SS[.zzz]]]" as wall-clock milliseconds; false for anything else.
bool parseIso(const unsigned char *p, int n, qint64 &ms)
{
    auto digits = [&](int at, int count, int &value) {
        value = 0;
        for (int i = at; i < at + count; ++i) {
            if (i >= n || p[i] < '0' || p[i] > '9')
                return false;
            value = value * 10 + (p[i] - '0');
        }
        return true;
    };
    int y, mo, d, h = 0, mi = 0, sec = 0, milli = 0;
    if (!digits(0, 4, y) || n < 10 || p[4] != '-' || !digits(5, 2, mo) || p[7] != '-' ||
        !digits(8, 2, d))
        return false;
    if (n > 10 && (!digits(11, 2, h) || !digits(14, 2, mi)))
        return false;
    if (n > 16 && !digits(17, 2, sec))
        return false;
    if (n > 19 && !digits(20, 3, milli))
        return false;
    ms = civilDays(y, mo, d) * 86'400'000 + ((h * 60 + mi) * 60 + sec) * 1000 + milli;
    return true;
}

struct CompactRow
{
    qint64 tarih = 0;
    qint64 saat = 0;
    qint32 sicilId = 0, psgirisId = 0, makineNo = 0, sekli = 0;
    quint32 tip = 0, aciklama = 0, pdksNo = 0, personel = 0;
    quint16 nulls = 0;
};

// The prototype reader; returns the rows read.
qint64 readWithCApi(const QString &file)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("sqlite3_open_v2 failed");
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT SICILID, TARIH, SAAT, TIP, ACIKLAMA, PSGIRISID, PDKSNO, MAKINENO, "
                       "SEKLI FROM PSGIRIS WHERE 1=1",
                       -1, &statement, nullptr);
    RowStore<CompactRow> rows;
    QHash<QByteArray, quint32> ids;
    std::vector<QString> texts{QString()};
    auto intern = [&](int column, CompactRow &row, quint32 &target, int bit) {
        if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
            row.nulls |= quint16(1u << bit);
            return;
        }
        const auto *bytes = sqlite3_column_text(statement, column);
        const int size = sqlite3_column_bytes(statement, column);
        const QByteArray key = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), size);
        const auto found = ids.constFind(key);
        if (found != ids.constEnd()) {
            target = *found;
            return;
        }
        target = quint32(texts.size());
        texts.push_back(QString::fromUtf8(key));
        ids.insert(QByteArray(key.constData(), key.size()), target);
    };
    auto integer = [&](int column, CompactRow &row, qint32 &target, int bit) {
        if (sqlite3_column_type(statement, column) == SQLITE_NULL)
            row.nulls |= quint16(1u << bit);
        else
            target = qint32(sqlite3_column_int64(statement, column));
    };
    auto dateTime = [&](int column, CompactRow &row, qint64 &target, int bit) {
        if (sqlite3_column_type(statement, column) == SQLITE_NULL ||
            !parseIso(sqlite3_column_text(statement, column),
                      sqlite3_column_bytes(statement, column), target))
            row.nulls |= quint16(1u << bit);
    };
    while (sqlite3_step(statement) == SQLITE_ROW) {
        CompactRow row;
        integer(0, row, row.sicilId, 0);
        dateTime(1, row, row.tarih, 1);
        dateTime(2, row, row.saat, 2);
        intern(3, row, row.tip, 4);
        intern(4, row, row.aciklama, 5);
        integer(5, row, row.psgirisId, 6);
        intern(6, row, row.pdksNo, 7);
        integer(7, row, row.makineNo, 8);
        integer(8, row, row.sekli, 9);
        rows.append(row);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows.size();
}

constexpr bool sqliteApi = true;
#else
constexpr bool sqliteApi = false;
qint64 readWithCApi(const QString &)
{
    return 0;
}
#endif

} // namespace

int startupPhases(const Options &options)
{
    const Database database = Database::parse(options.value(QStringLiteral("db")));
    const QString size = options.value(QStringLiteral("size"));
    const QString station = options.value(QStringLiteral("station"));
    const QString config = options.value(QStringLiteral("config"));
    const int runs = options.number(QStringLiteral("runs"), 5);
    const QStringList client = options.rest();
    QTemporaryDir dir;
    const QString errorFile = dir.filePath(QStringLiteral("stderr.txt"));

    std::vector<double> firstPage, streamedPart, wholeList, clientRead, driverRead, capiRead;
    bool streamed = true;
    for (int run = 0; run <= runs; ++run) {
        const bool counted = run > 0; // the first of each warms the caches
        const StationRun s = runStation(station, config, errorFile);
        const Process::Run c = Process::spawnAndWait(client, errorFile);
        if (!c.succeeded())
            throw std::runtime_error("the client failed: " + c.errorOutput.toStdString());

        const double driverMs = driverReadMs(database, QStringLiteral("bench-phases"));

        double capiMs = 0;
        const bool prototype = database.kind == Database::Kind::SQLite && sqliteApi;
        if (prototype) {
            const auto start = Measure::Clock::now();
            if (readWithCApi(database.file) <= 0)
                throw std::runtime_error("the C API read found no rows");
            capiMs = Measure::msBetween(start, Measure::Clock::now());
        }
        Measure::note("phases %s %s run %d: station first page %.0f ms (%d rows), whole list "
                      "%.0f ms (%d rows%s), client %.0f ms, Qt driver read %.0f ms, C API read "
                      "%.0f ms",
                      qPrintable(database.backendName()), qPrintable(size), run, s.paintedMs,
                      s.firstRows, s.loadedMs, s.rows,
                      s.streamed ? "" : ", loaded before the window was shown", c.ms(), driverMs,
                      capiMs);
        if (!counted)
            continue;
        streamed = streamed && s.streamed;
        firstPage.push_back(s.paintedMs);
        streamedPart.push_back(std::max(0.0, s.loadedMs - s.paintedMs));
        wholeList.push_back(s.loadedMs);
        clientRead.push_back(c.ms());
        driverRead.push_back(driverMs);
        capiRead.push_back(capiMs);
    }
    const double clientMs = Measure::median(clientRead);
    const QString baseline =
        Measure::ms(clientMs) +
        QStringLiteral(" (%1 full read)").arg(QFileInfo(client.value(0)).fileName());
    const QString sizeText = QStringLiteral("%1 rows").arg(size);
    auto row = [&](const QString &figure, double value) {
        Measure::print({figure, sizeText, database.backendName(), Measure::ms(value), baseline,
                        Measure::ratio(value, clientMs)});
    };
    row(QStringLiteral("Start-up phase: process start to the first page painted"),
        Measure::median(firstPage));
    if (streamed)
        row(QStringLiteral("Start-up phase: first page painted to the whole list in the view"),
            Measure::median(streamedPart));
    row(streamed ? QStringLiteral("Start-up phase: process start to the whole list in the view")
                 : QStringLiteral("Start-up phase: process start to the whole list loaded (before "
                                  "the window was shown)"),
        Measure::median(wholeList));
    row(QStringLiteral("Reference: Qt driver read of PSGIRIS alone (in process)"),
        Measure::median(driverRead));
    if (database.kind == Database::Kind::SQLite && sqliteApi)
        row(QStringLiteral("Prototype, not the station: SQLite C API read into compact rows"),
            Measure::median(capiRead));
    return 0;
}

} // namespace Bench

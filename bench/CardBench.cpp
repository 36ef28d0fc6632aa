// Card read to committed row, in the real station: the window TFMain built from a settings file
// as the program builds it, connected over TCP to the real device simulator, on the real
// database.
//
// Method. Cards are held to the simulated reader in blocks ("card N" on its console); the
// station then polls as its timer does (TFMain::Timer1Timer: ReadRTLog, then GetRTLog until the
// queue is empty). The poll wait and the network fetch are not counted: the clock starts when
// the device control delivers an event to the station's handler (TCZKEM::OnHIDNum, which the
// window bound to TFMain::KartKontrol; the benchmark wraps that binding) and stops when the row
// is committed. The row is committed when the list's INSERT has returned (autocommit): the list
// leaves its insert state right after that, before it tells the views about the new row, so the
// benchmark takes the moment from the list's stateChanged signal. The time until the handler
// returns (row also placed in the sorted view and focused) is reported too.
//
// Baseline, in the same run on the same database and table: one parameterised single-row INSERT
// of the same columns through the same Qt driver on a connection of its own, prepared once and
// executed per row (the bare cost of writing a row); blocks of it alternate with the blocks of
// card reads. The first card read, which also loads the device's users, is reported apart.
#include "Bench.h"
#include "DataGenerator.h"
#include "Measure.h"

#include "AttendanceDataSet.h"
#include "ErrorReporter.h"
#include "Main.h"
#include "MemData.h"
#include "Queries.h"
#include "Simulator.h"
#include "Startup.h"
#include "TADOConnection.h"
#include "TCZKEM.h"
#include "WallTime.h"

#include <QApplication>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

namespace Bench {

namespace {

constexpr int BlockSize = 100;

QStringList readUserLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    QStringList lines;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            lines.append(line);
    }
    return lines;
}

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
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("station.ini"));
    writeSettings(settings, database, device.port());
    std::unique_ptr<TFMain> window = Startup::createMainWindow(
        {QStringLiteral("kapikarti"), QStringLiteral("--config"), settings});
    if (!window)
        throw std::runtime_error("the station did not start");
    window->show();
    QCoreApplication::processEvents();
    checkErrors();
    const int rowsAtStart = window->tGirisCikis->recordCount();

    window->btnBaglan->click();
    if (window->btnBaglan->isEnabled())
        throw std::runtime_error("the station did not connect to the simulator");
    // The benchmark polls itself, with the timer's own handler, instead of waiting for ticks.
    window->Timer1->stop();

    auto *control =
        qobject_cast<TCZKEM *>(findComponent(window.get(), QStringLiteral("czTurnike")));
    if (!control || !control->OnHIDNum)
        throw std::runtime_error("no device control bound");
    bool inHandler = false;
    bool commitSeen = false;
    int handlerCalls = 0;
    Measure::Clock::time_point delivered, begun, committed, handled;
    QObject::connect(window->tGirisCikis, &DataSet::stateChanged, [&] {
        if (inHandler && window->tGirisCikis->state() == DataSet::State::Insert)
            begun = Measure::Clock::now();
        if (inHandler && !commitSeen && window->tGirisCikis->state() == DataSet::State::Browse) {
            committed = Measure::Clock::now();
            commitSeen = true;
        }
    });
    const auto original = control->OnHIDNum;
    DataGenerator::Random random(0xCA4D5EEDull);

    // Per delivered card, the figures recorded by the wrapper.
    std::vector<double> toCommit, toHandled, toInsert;
    auto record = [&] {
        if (!commitSeen)
            throw std::runtime_error("a card was handled without a committed row");
        toInsert.push_back(Measure::usBetween(delivered, begun));
        toCommit.push_back(Measure::usBetween(delivered, committed));
        toHandled.push_back(Measure::usBetween(delivered, handled));
    };
    bool recording = false;
    control->OnHIDNum = [&, original](QObject *sender, qint32 cardNumber) {
        inHandler = true;
        commitSeen = false;
        delivered = Measure::Clock::now();
        original(sender, cardNumber);
        handled = Measure::Clock::now();
        inHandler = false;
        ++handlerCalls;
        if (recording)
            record();
    };
    auto holdCards = [&](int count) {
        for (int i = 0; i < count; ++i)
            device.send(QStringLiteral("card ") +
                        cards.at(qsizetype(random.below(quint64(cards.size())))));
        for (int i = 0; i < count; ++i) {
            if (device.waitForLine(QStringLiteral("queued event")).isEmpty())
                throw std::runtime_error("the simulator did not queue the cards");
        }
        const int target = handlerCalls + count;
        for (int polls = 0; handlerCalls < target; ++polls) {
            if (polls > 100)
                throw std::runtime_error("the station did not receive the cards");
            window->Timer1Timer(window->Timer1);
            checkErrors();
        }
    };

    // The first read loads the device's users into the card list.
    holdCards(1);
    const double firstReadUs = Measure::usBetween(delivered, handled);
    const int users = window->pKartlar->recordCount();
    if (!commitSeen)
        throw std::runtime_error("the first card wrote no row");

    // Baseline: the same INSERT on a connection of its own, through the same driver, prepared
    // once. Also timed: the same INSERT prepared anew for every row in a fresh QSqlQuery.
    std::vector<double> bare, preparedEach, ownExecute;
    {
        QSqlDatabase baselineDb = database.open(QStringLiteral("bench-baseline"));
        const QString sql = QStringLiteral(
            "INSERT INTO PSGIRIS (ACIKLAMA, TARIH, SAAT, PDKSNO) VALUES (?, ?, ?, ?)");
        QSqlQuery insert(baselineDb);
        if (!insert.prepare(sql))
            throw std::runtime_error(insert.lastError().text().toStdString());
        // The values are made before the clock starts; binding and executing are timed.
        struct Values
        {
            QString tarih, saat, card;
        };
        auto nextValues = [&] {
            const QDateTime now = QDateTime::currentDateTime();
            return Values{
                now.date().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00.000"),
                QStringLiteral("1899-12-30 ") + now.time().toString(QStringLiteral("HH:mm:ss.zzz")),
                cards.at(qsizetype(random.below(quint64(cards.size()))))};
        };
        const QString name = QStringLiteral("Çağrı Öztürk");
        auto bind = [&](QSqlQuery &query, const Values &values) {
            query.bindValue(0, name);
            query.bindValue(1, values.tarih);
            query.bindValue(2, values.saat);
            query.bindValue(3, values.card);
        };
        auto bareInserts = [&](int count, bool keep) {
            for (int i = 0; i < count; ++i) {
                const Values values = nextValues();
                const auto start = Measure::Clock::now();
                bind(insert, values);
                if (!insert.exec())
                    throw std::runtime_error(insert.lastError().text().toStdString());
                const auto end = Measure::Clock::now();
                if (keep)
                    bare.push_back(Measure::usBetween(start, end));
            }
        };
        auto preparedInserts = [&](int count) {
            for (int i = 0; i < count; ++i) {
                const Values values = nextValues();
                const auto start = Measure::Clock::now();
                {
                    QSqlQuery query(baselineDb);
                    if (!query.prepare(sql))
                        throw std::runtime_error(query.lastError().text().toStdString());
                    bind(query, values);
                    if (!query.exec())
                        throw std::runtime_error(query.lastError().text().toStdString());
                }
                preparedEach.push_back(Measure::usBetween(start, Measure::Clock::now()));
            }
        };
        // The station's own connection class with the station's INSERT text, on a connection
        // of its own: what the list's Post() costs without the list.
        TADOConnection own(nullptr, QStringLiteral("benchOwn"));
        own.setConnectionString(database.connectionString());
        own.Open();
        const QString ownSql =
            Queries::attendanceInsert({QStringLiteral("TARIH"), QStringLiteral("SAAT"),
                                       QStringLiteral("ACIKLAMA"), QStringLiteral("PDKSNO")});
        auto ownInserts = [&](int count) {
            for (int i = 0; i < count; ++i) {
                const QDateTime now = QDateTime::currentDateTime();
                const auto start = Measure::Clock::now();
                own.execute(ownSql,
                            {own.dateTimeParameter(WallTime::fromDate(now.date())),
                             own.dateTimeParameter(WallTime::fromDateTime(
                                 QDateTime(QDate(1899, 12, 30), now.time()))),
                             name, cards.at(qsizetype(random.below(quint64(cards.size()))))});
                ownExecute.push_back(Measure::usBetween(start, Measure::Clock::now()));
            }
        };
        // Warm both up, then alternate blocks.
        bareInserts(20, false);
        holdCards(20);
        recording = true;
        for (int done = 0; done < reads; done += BlockSize) {
            const int block = std::min(BlockSize, reads - done);
            holdCards(block);
            bareInserts(block, true);
            preparedInserts(block / 2);
            ownInserts(block / 2);
        }
        recording = false;
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-baseline"));

    Measure::note("card %s %s: first read %.0f us (loads %d users); %d rows at start, %d now",
                  qPrintable(database.backendName()), qPrintable(size), firstReadUs, users,
                  rowsAtStart, window->tGirisCikis->recordCount());
    const double bare50 = Measure::percentile(bare, 50);
    const double bare99 = Measure::percentile(bare, 99);
    const double commit50 = Measure::percentile(toCommit, 50);
    const double commit99 = Measure::percentile(toCommit, 99);
    const double handled50 = Measure::percentile(toHandled, 50);
    const double handled99 = Measure::percentile(toHandled, 99);
    Measure::note("card %s: %zu reads, to commit p50 %.0f p99 %.0f max %.0f us; handled p50 %.0f "
                  "p99 %.0f us; bare insert p50 %.0f p99 %.0f max %.0f us",
                  qPrintable(database.backendName()), toCommit.size(), commit50, commit99,
                  Measure::percentile(toCommit, 100), handled50, handled99, bare50, bare99,
                  Measure::percentile(bare, 100));

    const QString sizeText =
        QStringLiteral("%1 rows, %2 users, %3 reads").arg(size).arg(users).arg(toCommit.size());
    const QString backend = database.backendName();
    auto bareText = [](double us) { return Measure::us(us) + QStringLiteral(" (bare INSERT)"); };
    Measure::print({QStringLiteral("Card read → committed row, p50"), sizeText, backend,
                    Measure::us(commit50), bareText(bare50), Measure::ratio(commit50, bare50)});
    Measure::print({QStringLiteral("Card read → committed row, p99"), sizeText, backend,
                    Measure::us(commit99), bareText(bare99), Measure::ratio(commit99, bare99),
                    QStringLiteral("≤ 3x"), Measure::met(commit99 <= 3 * bare99)});
    Measure::print({QStringLiteral("Card read → handler done (row shown), p99"), sizeText, backend,
                    Measure::us(handled99), bareText(bare99), Measure::ratio(handled99, bare99)});
    const double each50 = Measure::percentile(preparedEach, 50);
    const double each99 = Measure::percentile(preparedEach, 99);
    Measure::note("card %s: TADOConnection::execute of the station's INSERT p50 %.0f p99 %.0f us",
                  qPrintable(database.backendName()), Measure::percentile(ownExecute, 50),
                  Measure::percentile(ownExecute, 99));
    Measure::note("card %s: INSERT prepared for each row p50 %.0f p99 %.0f us; delivery to "
                  "Insert() (log line, Locate) p50 %.0f p99 %.0f us",
                  qPrintable(database.backendName()), each50, each99,
                  Measure::percentile(toInsert, 50), Measure::percentile(toInsert, 99));
    Measure::print(
        {QStringLiteral("INSERT prepared anew for each row, p50 / p99"), sizeText, backend,
         Measure::us(each50) + QStringLiteral(" / ") + Measure::us(each99),
         bareText(bare50) + QStringLiteral(" / ") + Measure::us(bare99),
         Measure::ratio(each50, bare50) + QStringLiteral(" / ") + Measure::ratio(each99, bare99)});
    Measure::print({QStringLiteral("First card read (loads the device's users)"), sizeText, backend,
                    Measure::us(firstReadUs), QStringLiteral("-")});
    window.reset();
    device.stop();
    ErrorReporter::setRecorder({});
    return 0;
}

} // namespace Bench

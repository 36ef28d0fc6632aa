// SPDX-License-Identifier: GPL-3.0-or-later
// The opening of the database lists on SQLite files: at the start the records' failure comes
// before the staff list's, and lists that stayed closed open by themselves once the database has
// what they read, with one log line and no further box.
#include "AttendanceDataSet.h"
#include "CardList.h"
#include "ListsOpening.h"
#include "MemData.h"
#include "PendingRows.h"
#include "Queries.h"
#include "SqliteFile.h"
#include "StaffDataSet.h"
#include "Station.h"
#include "TADOConnection.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The window's parts of the opening, on an SQLite file of the test's folder.
struct Lists
{
    explicit Lists(const QTemporaryDir &dir)
    {
        settings.connectionString =
            QStringLiteral("Provider=SQLite;Data Source=") + dir.filePath(QStringLiteral("p.db"));
        settings.journalPath = dir.filePath(QStringLiteral("journal.db"));
        CardList::declareFields(cards);
        db.setConnectionString(settings.connectionString);
        station = std::make_unique<Station>(settings, cards, &owner, Station::Reconnect::AsSet);
        pendingRows = new PendingRows(*station, records, station.get());
        opening = std::make_unique<ListsOpening>(settings.connectionString, *station, *pendingRows,
                                                 staff, records);
        QObject::connect(opening.get(), &ListsOpening::failed,
                         [this](const QString &message) { failures.append(message); });
        QObject::connect(opening.get(), &ListsOpening::logged,
                         [this](const QString &line) { lines.append(line); });
    }
    ~Lists()
    {
        station->stop();
        records.stopLoading();
    }

    bool start()
    {
        opening->startRecordsRead();
        opening->startStaffRead();
        return QTest::qWaitFor([this] { return opening->startDone(); }, 30'000);
    }

    Settings settings;
    QObject owner;
    MemData cards{&owner, QStringLiteral("pKartlar")};
    TADOConnection db{&owner, QStringLiteral("DB")};
    StaffDataSet staff{&owner, QStringLiteral("tKartlar"), &db};
    AttendanceDataSet records{&owner, QStringLiteral("tGirisCikis"), &db, &staff};
    std::unique_ptr<Station> station;
    PendingRows *pendingRows = nullptr;
    std::unique_ptr<ListsOpening> opening;
    QStringList failures;
    QStringList lines;
};

QString failuresText(const QStringList &failures)
{
    return failures.join(QLatin1Char('\n'));
}

} // namespace

class ListsOpeningTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void theStartReportsInTheListsOrder_data();
    void theStartReportsInTheListsOrder();
    void listsClosedAtTheStartOpenOnceTheTableIsThere();
};

void ListsOpeningTest::theStartReportsInTheListsOrder_data()
{
    QTest::addColumn<QStringList>("tables");
    // What each failure names, in the order of the boxes.
    QTest::addColumn<QStringList>("failureNames");
    const QStringList schema = Queries::sqliteSchema();
    QTest::newRow("both lists") << schema << QStringList{};
    QTest::newRow("no records table")
        << QStringList{schema[1]} << QStringList{QStringLiteral("no such table: PSGIRIS")};
    QTest::newRow("neither table") << QStringList{QStringLiteral("CREATE TABLE X (A INTEGER)")}
                                   << QStringList{QStringLiteral("no such table: PSGIRIS"),
                                                  QStringLiteral("no such table: PSICIL")};
}

void ListsOpeningTest::theStartReportsInTheListsOrder()
{
    QFETCH(QStringList, tables);
    QFETCH(QStringList, failureNames);
    QTemporaryDir dir;
    Lists lists(dir);
    for (const QString &table : tables)
        QCOMPARE(execOnSqliteFile(dir.filePath(QStringLiteral("p.db")), table), QString());

    QVERIFY(lists.start());
    QCOMPARE(lists.failures.size(), failureNames.size());
    for (int i = 0; i < failureNames.size(); ++i)
        QVERIFY2(lists.failures[i].contains(failureNames[i]),
                 qPrintable(failuresText(lists.failures)));
    QCOMPARE(lists.records.active(), failureNames.isEmpty());
    QCOMPARE(lists.staff.active(), !failureNames.contains(QStringLiteral("no such table: PSICIL")));
    // The start's outcome is in boxes, never in the log.
    QCOMPARE(lists.lines, QStringList{});
}

void ListsOpeningTest::listsClosedAtTheStartOpenOnceTheTableIsThere()
{
    QTemporaryDir dir;
    Lists lists(dir);
    const QString database = dir.filePath(QStringLiteral("p.db"));
    QCOMPARE(execOnSqliteFile(database, Queries::sqliteSchema()[1]), QString());
    // The table is made while the start's failure is reported, before the delivery starts and
    // finds the database answering.
    QObject::connect(lists.opening.get(), &ListsOpening::failed, [&] {
        QCOMPARE(execOnSqliteFile(database, Queries::sqliteSchema()[0]), QString());
    });

    QVERIFY(lists.start());
    QCOMPARE(lists.failures.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(lists.records.active(), 30'000);
    QTRY_COMPARE(lists.lines, QStringList{QStringLiteral("Veritabanı listeleri açıldı")});
    QCOMPARE(lists.failures.size(), 1);
    QVERIFY(lists.staff.active());
}

QTEST_GUILESS_MAIN(ListsOpeningTest)
#include "tst_listsopening.moc"

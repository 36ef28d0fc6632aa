// SPDX-License-Identifier: GPL-3.0-or-later
// Which rows of the entry/exit list are shown and in what order, over a real SQLite file read
// into the list, without a model.
#include "AttendanceDataSet.h"
#include "Queries.h"
#include "RecordSelection.h"
#include "SqliteFile.h"
#include "StaffDataSet.h"
#include "TADOConnection.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <numeric>

using namespace Qt::StringLiterals;
using A = AttendanceDataSet;
using Conditions = QList<std::pair<int, QString>>;
using SortKeys = QList<RecordSelection::SortKey>;

namespace {

// PSGIRISID, TARIH, SAAT, SICILID, ACIKLAMA, PDKSNO; staff 1 and 2 name PERSONEL.
const QStringList Rows{
    u"1, '2026-12-12 00:00:00.000', '1899-12-30 13:45:10.000', NULL, NULL, '1234'"_s,
    u"2, '2026-12-13 00:00:00.000', '1899-12-30 17:30:00.000', 1, 'Zeynep Ak', '123'"_s,
    u"3, '2026-12-14 00:00:00.000', '1899-12-30 09:05:30.000', 2, 'Ahmet Can', '4294967295'"_s,
    u"4, '2026-12-14 00:00:00.000', '1899-12-30 08:00:00.000', 1, 'Zeynep Ak', '123'"_s,
    u"5, '2026-12-15 00:00:00.000', '1899-12-30 09:05:00.000', 12, 'Mehmet Er', '77'"_s,
    u"6, '2026-12-11 00:00:00.000', '1899-12-30 10:00:00.000', NULL, 'Işıl Çelik', '555'"_s,
};

} // namespace

// Builds one small SQLite file, reads it once into an AttendanceDataSet and then puts a new
// RecordSelection over that list in each test run. The tests only read the shared list, so they
// don't depend on each other, but all of them need initTestCase to have succeeded. Expected
// results are given as PSGIRISID values, which ids() looks up for the row indexes that the
// selection works with.
class TestRecordSelection : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void filter_data();
    void filter();
    void order_data();
    void order();
    void filterValues_data();
    void filterValues();
    void sameEntryChangesNothing();

private:
    // The PSGIRISID of each row of rows.
    QList<int> ids(const std::vector<int> &rows) const;
    // Every row index from 0 up to the record count, in the order the list holds them; filter and
    // order both start from it.
    std::vector<int> listOrder() const;

    // Declared before m_owner, so it is destroyed after it: the objects working on the database
    // file go first, then the directory with the file is removed.
    QTemporaryDir m_dir;
    std::unique_ptr<QObject> m_owner;
    // Not owned here. It is created with m_owner as its owner and is null until initTestCase has
    // run.
    AttendanceDataSet *m_list = nullptr;
};

// Each check returns from this function when it fails, and Qt Test then skips the test functions,
// so none of them meets a list that is missing or half filled.
void TestRecordSelection::initTestCase()
{
    const QString path = m_dir.filePath(u"personel.db"_s);
    // The result of execOnSqliteFile is an error text, and an empty one is what these checks take
    // as success.
    for (const QString &statement : Queries::sqliteSchema())
        QCOMPARE(execOnSqliteFile(path, statement), QString());
    // Only staff 1 and 2 exist. Row 5 names staff 12, and rows 1 and 6 name nobody, so these three
    // have an empty PERSONEL, which the looked-up name rows in order_data build on.
    QCOMPARE(execOnSqliteFile(path,
                              u"INSERT INTO PSICIL (SICILID, PDKSNO, ADI, SOYADI, CALISIYOR) "
                              "VALUES (1, '', 'Zeynep', 'Ak', 1), (2, '', 'Ahmet', 'Can', 1)"_s),
             QString());
    for (const QString &row : Rows)
        QCOMPARE(execOnSqliteFile(path, u"INSERT INTO PSGIRIS (PSGIRISID, TARIH, SAAT, SICILID, "
                                        "ACIKLAMA, PDKSNO) VALUES ("_s +
                                            row + u')'),
                 QString());

    m_owner = std::make_unique<QObject>();
    auto *connection = new TADOConnection(m_owner.get(), u"DB"_s);
    const QString connectionString = u"Provider=SQLite;Data Source="_s + path;
    connection->setConnectionString(connectionString);
    auto *staff = new StaffDataSet(m_owner.get(), u"tKartlar"_s, connection);
    m_list = new AttendanceDataSet(m_owner.get(), u"tGirisCikis"_s, connection, staff);
    // Both spies are set up before the load starts, so a signal sent during OpenStreamed itself
    // isn't missed.
    QSignalSpy finished(m_list, &AttendanceDataSet::loadFinished);
    QSignalSpy failed(m_list, &AttendanceDataSet::openFailed);
    m_list->OpenStreamed(connectionString);
    // Waits for either outcome, so a failed open ends the wait at once instead of using up the
    // minute. The next check then tells which of the two it was.
    QTRY_VERIFY_WITH_TIMEOUT(finished.size() + failed.size() > 0, 60'000);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(m_list->recordCount(), Rows.size());
}

// Keeps the order of the rows it is given; order() relies on that, and filter() sorts the result
// itself.
QList<int> TestRecordSelection::ids(const std::vector<int> &rows) const
{
    QList<int> result;
    for (const int row : rows)
        result.append(int(m_list->integerValue(row, A::PSGIRISID)));
    return result;
}

std::vector<int> TestRecordSelection::listOrder() const
{
    std::vector<int> rows(size_t(m_list->recordCount()));
    std::iota(rows.begin(), rows.end(), 0);
    return rows;
}

void TestRecordSelection::filter_data()
{
    QTest::addColumn<Conditions>("conditions");
    QTest::addColumn<QList<int>>("shown"); // PSGIRISID, ascending
    QTest::addColumn<bool>("valid");       // of the last condition's entry

    const QList<int> all{1, 2, 3, 4, 5, 6};
    QTest::newRow("text: whole, case ignored")
        << Conditions{{A::ACIKLAMA, u"zeynep ak"_s}} << QList<int>{2, 4} << true;
    QTest::newRow("text: Turkish I pairs with ı")
        << Conditions{{A::ACIKLAMA, u"IŞIL*"_s}} << QList<int>{6} << true;
    QTest::newRow("text: Turkish i pairs with İ, not with ı")
        << Conditions{{A::ACIKLAMA, u"işil*"_s}} << QList<int>{} << true;
    QTest::newRow("text: ? and *")
        << Conditions{{A::ACIKLAMA, u"?eynep*"_s}} << QList<int>{2, 4} << true;
    // The card number of row 1 is 1234, so a filter that looked for a part of the text would show
    // it too.
    QTest::newRow("text: no part match")
        << Conditions{{A::PDKSNO, u"123"_s}} << QList<int>{2, 4} << true;
    QTest::newRow("text: a prefix with *")
        << Conditions{{A::PDKSNO, u"123*"_s}} << QList<int>{1, 2, 4} << true;
    QTest::newRow("looked-up name")
        << Conditions{{A::PERSONEL, u"ahmet can"_s}} << QList<int>{3} << true;
    QTest::newRow("integer") << Conditions{{A::SICILID, u"1"_s}} << QList<int>{2, 4} << true;
    // The wildcard works on the digits: 1* takes staff 1 and 12 but not 2, and the rows without a
    // staff number stay out.
    QTest::newRow("integer: decimal text with *")
        << Conditions{{A::SICILID, u"1*"_s}} << QList<int>{2, 4, 5} << true;
    // An entry that can't be read as a number is kept out of the filtering, so all rows stay
    // visible, and isFilterValid reports it.
    QTest::newRow("integer: not a number, ignored")
        << Conditions{{A::SICILID, u"bir"_s}} << all << false;
    QTest::newRow("day") << Conditions{{A::TARIH, u"2026-12-14"_s}} << QList<int>{3, 4} << true;
    QTest::newRow("day: not a date, ignored") << Conditions{{A::TARIH, u"dün"_s}} << all << false;
    // 9:05 takes 09:05:30 of row 3 as well as 09:05:00 of row 5.
    QTest::newRow("time of day, seconds ignored")
        << Conditions{{A::SAAT, u"9:05"_s}} << QList<int>{3, 5} << true;
    // Conditions on different columns must all hold. The day alone gives 3 and 4, the time alone 3
    // and 5, and together only 3 is left.
    QTest::newRow("every column's condition")
        << Conditions{{A::TARIH, u"2026-12-14"_s}, {A::SAAT, u"09:05"_s}} << QList<int>{3} << true;
    QTest::newRow("an ignored entry beside a valid one")
        << Conditions{{A::PDKSNO, u"123"_s}, {A::SAAT, u"sabah"_s}} << QList<int>{2, 4} << false;
    QTest::newRow("nothing matches") << Conditions{{A::PDKSNO, u"999"_s}} << QList<int>{} << true;
    QTest::newRow("a blank entry is no condition")
        << Conditions{{A::PDKSNO, u"  "_s}} << all << true;
    // A second entry for the same column replaces the first one, and an empty one takes the
    // condition away.
    QTest::newRow("an emptied entry removes the condition")
        << Conditions{{A::PDKSNO, u"123"_s}, {A::PDKSNO, QString()}} << all << true;
}

void TestRecordSelection::filter()
{
    QFETCH(Conditions, conditions);
    QFETCH(QList<int>, shown);
    QFETCH(bool, valid);

    RecordSelection selection(*m_list);
    for (const auto &[column, entry] : conditions)
        selection.setFilterText(column, entry);
    std::vector<int> rows;
    for (const int row : listOrder()) {
        if (selection.accepts(row))
            rows.push_back(row);
    }
    // This test is about which rows pass, not their order, so the result is put into the ascending
    // order of the expected lists.
    QList<int> accepted = ids(rows);
    std::sort(accepted.begin(), accepted.end());
    QCOMPARE(accepted, shown);
    // Only the last condition is checked for validity, so a data row needs at least one condition,
    // and the entry in question has to come last.
    QCOMPARE(selection.isFilterValid(conditions.constLast().first), valid);
    // Works because each data row here either hides at least one record or has no effective
    // condition. A valid entry that matched all six rows would not fit this comparison.
    QCOMPARE(selection.filters(), shown.size() < Rows.size());
}

void TestRecordSelection::order_data()
{
    QTest::addColumn<SortKeys>("keys");
    QTest::addColumn<QList<int>>("order"); // PSGIRISID in view order

    // A sort key without a direction goes upwards.
    QTest::newRow("PSGIRISID up") << SortKeys{{A::PSGIRISID}} << QList<int>{1, 2, 3, 4, 5, 6};
    QTest::newRow("PSGIRISID down")
        << SortKeys{{A::PSGIRISID, Qt::DescendingOrder}} << QList<int>{6, 5, 4, 3, 2, 1};
    // The time decides only within a day: rows 3 and 4 are both of 14 December, and 09:05:30 comes
    // before 08:00:00 when going down.
    QTest::newRow("newest first") << SortKeys{{A::TARIH, Qt::DescendingOrder},
                                              {A::SAAT, Qt::DescendingOrder}}
                                  << QList<int>{5, 3, 4, 2, 1, 6};
    // Sorting is finer than filtering: 09:05:00 of row 5 comes before 09:05:30 of row 3, though
    // one filter entry finds both.
    QTest::newRow("time of day, to the second")
        << SortKeys{{A::SAAT}} << QList<int>{4, 5, 3, 6, 1, 2};
    QTest::newRow("an empty number counts as the lowest")
        << SortKeys{{A::SICILID}, {A::PSGIRISID}} << QList<int>{1, 6, 2, 4, 3, 5};
    // The direction turns the place of the empty numbers too: rows 1 and 6 move to the end. Among
    // themselves they still follow the second key upwards.
    QTest::newRow("an empty number counts as the lowest, also going down")
        << SortKeys{{A::SICILID, Qt::DescendingOrder}, {A::PSGIRISID}}
        << QList<int>{5, 3, 2, 4, 1, 6};
    QTest::newRow("looked-up names, empty first; ties by the next key")
        << SortKeys{{A::PERSONEL}, {A::PSGIRISID, Qt::DescendingOrder}}
        << QList<int>{6, 5, 1, 3, 4, 2};
    // As texts going down, 77 and 555 come before 4294967295, because the first characters decide.
    // As numbers, row 3 would lead.
    QTest::newRow("card numbers are texts")
        << SortKeys{{A::PDKSNO, Qt::DescendingOrder}, {A::PSGIRISID}}
        << QList<int>{5, 6, 3, 1, 2, 4};
}

void TestRecordSelection::order()
{
    QFETCH(SortKeys, keys);
    QFETCH(QList<int>, order);

    RecordSelection selection(*m_list);
    selection.setSortKeys(keys);
    std::vector<int> rows = listOrder();
    selection.sort(rows);
    QCOMPARE(ids(rows), order);
    // The order a posted row is placed by agrees with the sort.
    for (size_t i = 1; i < rows.size(); ++i) {
        // Neighbours are compared both ways, so they must not tie. Each set of keys above tells
        // all six rows apart; a new one has to do so as well, for instance by ending in PSGIRISID.
        QVERIFY(selection.lessThan(rows[i - 1], rows[i]));
        QVERIFY(!selection.lessThan(rows[i], rows[i - 1]));
    }
}

void TestRecordSelection::filterValues_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("values");

    // The cast gives the value the type the column was declared with, which a test table insists
    // on. Zeynep Ak stands in two records and is offered once.
    QTest::newRow("texts, the empty one left out")
        << int(A::ACIKLAMA)
        << QStringList{u"Ahmet Can"_s, u"Işıl Çelik"_s, u"Mehmet Er"_s, u"Zeynep Ak"_s};
    // Sorted by value; as texts, 12 would come before 2.
    QTest::newRow("numbers, in their order")
        << int(A::SICILID) << QStringList{u"1"_s, u"2"_s, u"12"_s};
    // Rows 3 and 5 fall into the same minute, so 09:05 is offered once for both.
    QTest::newRow("times of day, once each minute")
        << int(A::SAAT) << QStringList{u"08:00"_s, u"09:05"_s, u"10:00"_s, u"13:45"_s, u"17:30"_s};
    QTest::newRow("no column") << int(A::FieldCount) << QStringList{};
}

void TestRecordSelection::filterValues()
{
    QFETCH(int, column);
    QFETCH(QStringList, values);

    QCOMPARE(RecordSelection(*m_list).filterValues(column), values);
}

// setFilterText returns whether the filter changed. Entries are trimmed before they are compared,
// so surrounding blanks don't count as a change, and a blank entry where no condition stands is no
// change either.
void TestRecordSelection::sameEntryChangesNothing()
{
    RecordSelection selection(*m_list);
    QVERIFY(selection.setFilterText(A::PDKSNO, u" 123 "_s));
    QCOMPARE(selection.filterText(A::PDKSNO), u"123"_s);
    QVERIFY(!selection.setFilterText(A::PDKSNO, u"123"_s));
    QVERIFY(selection.setFilterText(A::PDKSNO, QString()));
    QVERIFY(!selection.setFilterText(A::PDKSNO, u"  "_s));
    QVERIFY(!selection.filters());
}

// Makes a QCoreApplication without a GUI; waiting for the load signals needs its event handling.
QTEST_GUILESS_MAIN(TestRecordSelection)
#include "tst_recordselection.moc"

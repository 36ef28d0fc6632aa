// SPDX-License-Identifier: GPL-3.0-or-later
// The entry/exit list's filter and sort rules on single values, in the Turkish locale the
// station runs in.
#include "RecordRules.h"
#include "WallTime.h"

#include <QLocale>
#include <QtTest>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace RecordRules;

// Test table columns hold their values through Qt's meta-type system, which this makes the enum
// known to, so that kind can be a column below.
Q_DECLARE_METATYPE(RecordRules::ColumnKind)

namespace {

// A wall-clock value from "yyyy-MM-dd HH:mm:ss"; empty text is an empty value.
std::optional<qint64> at(const QString &text)
{
    // An empty optional stands for a cell without a value. It has to be kept apart from zero,
    // which is a valid number and a valid point in time.
    if (text.isEmpty())
        return std::nullopt;
    return WallTime::parse(text);
}

} // namespace

// Runs the rules of RecordRules directly on typed values, with no list or database behind them.
// Each _data function fills a table and the function of the same name runs once for each of its
// rows. An entry goes through Filter::parse and is then put to passes or passesText; the other
// tests cover the way back from a value to its text, and the order of values. Columns that a test
// names only inside QTEST hold the expected results, which that macro fetches by itself.
class TestRecordRules : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey)); }

    void filterEntries_data()
    {
        QTest::addColumn<ColumnKind>("kind");
        QTest::addColumn<bool>("timeOfDay");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("value"); // date-time text, or a number
        QTest::addColumn<bool>("passes");

        const auto integer = ColumnKind::Integer;
        const auto dateTime = ColumnKind::DateTime;
        QTest::newRow("number equal") << integer << false << "42" << true << "42" << true;
        QTest::newRow("number other") << integer << false << "42" << true << "7" << false;
        // A valid filter lets no empty value through, while the row "no number" below shows that
        // an entry that can't be read lets even an empty value through.
        QTest::newRow("number, empty value") << integer << false << "42" << true << "" << false;
        // With a wildcard the number is matched as decimal text and as a whole: 4* takes 42 but
        // not 142, and 4? needs exactly one more character, so 4 alone fails.
        QTest::newRow("number pattern") << integer << false << "4*" << true << "42" << true;
        QTest::newRow("number pattern, whole text")
            << integer << false << "4*" << true << "142" << false;
        QTest::newRow("number, one character") << integer << false << "4?" << true << "4" << false;
        QTest::newRow("no number: hides nothing")
            << integer << false << "abc" << false << "" << true;
        QTest::newRow("day, Turkish short date")
            << dateTime << false << "5.03.2024" << true << "2024-03-05 08:00:00" << true;
        // A day runs from its midnight up to, but not including, the next one. The last
        // millisecond of 5 March still passes, and 2024-03-06 00:00:00 in the next row doesn't.
        QTest::newRow("day, d.M.yyyy, last millisecond")
            << dateTime << false << "5.3.2024" << true << "2024-03-05 23:59:59.999" << true;
        QTest::newRow("day, next midnight")
            << dateTime << false << "5.3.2024" << true << "2024-03-06 00:00:00" << false;
        QTest::newRow("day, ISO") << dateTime << false << "2024-03-05" << true
                                  << "2024-03-05 00:00:00" << true;
        QTest::newRow("day, d/M/yyyy")
            << dateTime << false << "5/3/2024" << true << "2024-03-05 12:00:00" << true;
        // Times of day in these tables sit on 1899-12-30, so a day filter must also work for dates
        // that old.
        QTest::newRow("day, before 1900")
            << dateTime << false << "30.12.1899" << true << "1899-12-30 08:00:00" << true;
        QTest::newRow("day, empty value") << dateTime << false << "5.3.2024" << true << "" << false;
        QTest::newRow("no date: hides nothing")
            << dateTime << false << "yarın" << false << "" << true;
        // A time entry covers its whole minute: 8:05 takes 08:05:00 up to 08:05:59, and 08:06:00
        // is outside.
        QTest::newRow("time, seconds ignored")
            << dateTime << true << "8:05" << true << "1899-12-30 08:05:59" << true;
        QTest::newRow("time, next minute")
            << dateTime << true << "08:05" << true << "1899-12-30 08:06:00" << false;
        QTest::newRow("time with a dot")
            << dateTime << true << "8.05" << true << "1899-12-30 08:05:00" << true;
        // Only the time part counts for a time-of-day column, so a value on another date than
        // 1899-12-30 passes as well.
        QTest::newRow("time, any day")
            << dateTime << true << "8:05" << true << "2024-03-05 08:05:00" << true;
        // Hour 25 doesn't exist, so the entry is invalid and hides nothing, just like a word in a
        // number or date column.
        QTest::newRow("no time: hides nothing")
            << dateTime << true << "25:00" << false << "" << true;
    }
    void filterEntries()
    {
        QFETCH(ColumnKind, kind);
        QFETCH(bool, timeOfDay);
        QFETCH(QString, entry);
        QFETCH(QString, value);
        const Filter filter = Filter::parse(kind, timeOfDay, entry);
        QTEST(filter.kind != Filter::Kind::Invalid, "valid");
        // An empty value of an Integer row goes to at() too, which gives no value. Converting it
        // with toLongLong would give 0, and the row would then test the number zero instead of an
        // empty cell.
        const std::optional<qint64> typed =
            kind == ColumnKind::Integer && !value.isEmpty() ? value.toLongLong() : at(value);
        QTEST(filter.passes(typed), "passes");
    }

    void textEntries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("passes");
        QTest::newRow("whole text, Turkish case") << "ismail ışık"
                                                  << "İSMAİL IŞIK" << true;
        QTest::newRow("i is not I") << "ali"
                                    << "ALI" << false;
        QTest::newRow("part of the text") << "ali"
                                          << "ALİ VELİ" << false;
        QTest::newRow("any run") << "ali*"
                                 << "ALİ VELİ" << true;
        QTest::newRow("one character") << "al?"
                                       << "ALİ" << true;
        // The * also stands for no characters at all, so it lets an empty text through.
        QTest::newRow("empty text") << "*"
                                    << "" << true;
    }
    void textEntries()
    {
        QFETCH(QString, entry);
        QFETCH(QString, value);
        const Filter filter = Filter::parse(ColumnKind::Text, false, entry);
        // Wildcards don't change the kind: a text entry with * or ? is still a Text filter and is
        // asked through passesText.
        QCOMPARE(filter.kind, Filter::Kind::Text);
        QTEST(filter.passesText(value), "passes");
    }

    // What a filter drop-down offers is an entry that lets its value through.
    void offeredEntriesFindTheirValues_data()
    {
        QTest::addColumn<ColumnKind>("kind");
        QTest::addColumn<bool>("timeOfDay");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("offered");
        QTest::newRow("number") << ColumnKind::Integer << false << "-17"
                                << "-17";
        // The time is dropped from what is offered: 2024-03-05 08:07:09 becomes the key of its day
        // and then 5.03.2024.
        QTest::newRow("day") << ColumnKind::DateTime << false << "2024-03-05 08:07:09"
                             << "5.03.2024";
        QTest::newRow("old day") << ColumnKind::DateTime << false << "1899-12-30 23:59:59"
                                 << "30.12.1899";
        QTest::newRow("time") << ColumnKind::DateTime << true << "1899-12-30 08:07:09"
                              << "08:07";
    }
    void offeredEntriesFindTheirValues()
    {
        QFETCH(ColumnKind, kind);
        QFETCH(bool, timeOfDay);
        QFETCH(QString, value);
        // No row of this table has an empty value, which the dereference relies on. A new row with
        // an empty date-time would dereference an empty optional.
        const qint64 typed = kind == ColumnKind::Integer ? value.toLongLong() : *at(value);
        // Two steps: filterKey reduces the value to what the filter tells apart, a day or a minute
        // for date-times, and filterEntry writes that key as the text a user could have typed.
        const QString offered = filterEntry(kind, timeOfDay, filterKey(kind, timeOfDay, typed));
        QTEST(offered, "offered");
        // Parses the text that was really offered, so a change to the writing side that the
        // parsing side can't read fails here.
        QVERIFY(Filter::parse(kind, timeOfDay, offered).passes(typed));
    }

    void dateTimeCells_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("displayFormat");
        QTest::addColumn<QString>("text");
        // With no display format the time is written only when it isn't midnight, so a value at
        // exactly 00:00:00 looks like a plain date.
        QTest::newRow("midnight: the date alone") << "2024-03-05 00:00:00"
                                                  << ""
                                                  << "5.03.2024";
        QTest::newRow("date and time") << "2024-03-05 08:07:09"
                                       << ""
                                       << "5.03.2024 08:07:09";
        QTest::newRow("time of day, n for minutes") << "1899-12-30 08:07:09"
                                                    << "hh:nn"
                                                    << "08:07";
        // One format holds both meanings: the mm after dd gives the month 03, and the mm after hh
        // gives the minutes 07.
        QTest::newRow("m after an hour is minutes, else month") << "2024-03-05 08:07:00"
                                                                << "dd.mm.yyyy hh:mm"
                                                                << "05.03.2024 08:07";
    }
    void dateTimeCells()
    {
        QFETCH(QString, value);
        QFETCH(QString, displayFormat);
        QTEST(dateTimeText(*at(value), displayFormat), "text");
    }

    void timeOfDayFormats_data()
    {
        QTest::addColumn<QString>("displayFormat");
        QTest::addColumn<bool>("timeOfDay");
        // An empty format doesn't count as a time of day; the column is then treated as holding
        // days.
        QTest::newRow("none") << "" << false;
        QTest::newRow("hours and minutes") << "hh:nn" << true;
        QTest::newRow("with seconds") << "hh:nn:ss" << true;
        QTest::newRow("a day") << "dd hh:nn" << false;
        // Without an hour before it mm is the month, so this format shows a date part and not
        // minutes.
        QTest::newRow("a month") << "mm" << false;
        QTest::newRow("a year") << "yyyy" << false;
    }
    void timeOfDayFormats()
    {
        QFETCH(QString, displayFormat);
        QTEST(showsTimeOfDay(displayFormat), "timeOfDay");
    }

    // The radix sort's keys give the order that comparing gives, empty lowest, both directions.
    void sortKeysFollowTheComparison_data()
    {
        QTest::addColumn<bool>("descending");
        QTest::newRow("ascending") << false;
        QTest::newRow("descending") << true;
    }
    void sortKeysFollowTheComparison()
    {
        QFETCH(bool, descending);
        const std::optional<qint64> none;
        // Holds negative and positive numbers, zero, a repeated value, an empty one and the
        // largest qint64. The smallest qint64 itself isn't among them; the list starts one above
        // it.
        std::vector<std::optional<qint64>> values{5,  none,
                                                  -3, std::numeric_limits<qint64>::min() + 1,
                                                  0,  std::numeric_limits<qint64>::max(),
                                                  -3};
        std::vector<std::optional<qint64>> byKey = values;
        std::stable_sort(byKey.begin(), byKey.end(), [&](auto a, auto b) {
            return sortKey(a, descending) < sortKey(b, descending);
        });
        // The reference order. Ascending it is empty, min + 1, -3, -3, 0, 5, max, and descending
        // is the exact reverse, so the empty value moves to the end.
        std::stable_sort(values.begin(), values.end(), [&](auto a, auto b) {
            const int order = compareValues(a, b);
            return descending ? order > 0 : order < 0;
        });
        QCOMPARE(byKey, values);
        QCOMPARE(byKey.front() == none, !descending);
        // The < binds tighter than the !=, so this reads (key of 1 < key of 2) != descending: rank
        // 1 must come below rank 2 going up and must not going down.
        QVERIFY(sortKeyOfRank(1, descending) < sortKeyOfRank(2, descending) != descending);
    }

    void textsCompareByCollation_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        // Ç is a letter of its own ahead of D. Comparing character codes would put it behind,
        // since Ç is U+00C7 and D is U+0044.
        QTest::newRow("ç after c") << "Çelik"
                                   << "Demir" << -1;
        // The first letter has to decide, because the second letters, ş and n, would give the
        // opposite order.
        QTest::newRow("ı before i") << "Işık"
                                    << "İnce" << -1;
        QTest::newRow("empty lowest") << ""
                                      << "Ali" << -1;
        QTest::newRow("equal") << "Ali"
                               << "Ali" << 0;
    }
    void textsCompareByCollation()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        // Compares with exactly -1 or 0, so for these rows a result that merely has the right
        // sign, such as -5, fails.
        QTEST(compareTexts(a, b), "order");
        // Swapping the texts must flip the sign; a sort needs that to get a consistent order.
        QCOMPARE(compareTexts(b, a), -compareTexts(a, b));
    }
};

QTEST_GUILESS_MAIN(TestRecordRules)
#include "tst_recordrules.moc"

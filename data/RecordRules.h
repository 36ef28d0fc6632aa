// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <memory>
#include <optional>

class TextPattern;

// The entry/exit list's filter and sort rules on single values, apart from the list and the view
// (AttendanceModel applies them to its rows). Date-times are wall-clock milliseconds (WallTime).
namespace RecordRules {

enum class ColumnKind { Integer, DateTime, Text };

// A display format in the fields' own notation ("h" hours, "n" minutes, "m" minutes right after
// an hour and months elsewhere; "d", "y", "s", "z" as in Qt) in Qt's.
QString qtFormat(const QString &displayFormat);
// A date-time shown with displayFormat holds a time of day: the format shows no part of a date.
bool showsTimeOfDay(const QString &displayFormat);
// The locale's short date form with a four-digit year: how the filter takes and offers days.
QString entryDateFormat();

qint64 dayOf(qint64 ms);
qint64 minuteOfDay(qint64 ms);

// A date-time cell: the locale's short date, then a blank and the time unless it is midnight;
// through displayFormat when there is one.
QString dateTimeText(qint64 ms, const QString &displayFormat);

// The filter row's entry for one column.
struct Filter
{
    // Text: a text column. Pattern: an integer column's decimal text with "*" or "?". Day, Minute:
    // a date-time's day or time of day. Invalid: an entry that cannot be read; it lets every row
    // through.
    enum class Kind { Invalid, Text, Pattern, Integer, Day, Minute };
    Kind kind = Kind::Invalid;
    qint64 number = 0;
    std::shared_ptr<const TextPattern> text;

    static Filter parse(ColumnKind column, bool timeOfDay, const QString &entry);
    // A value of an integer or date-time column; nullopt is an empty one.
    bool passes(std::optional<qint64> value) const;
    bool passesText(const QString &value) const;
};

// What a filter drop-down offers for a value of a number column, and the entry it takes.
qint64 filterKey(ColumnKind column, bool timeOfDay, qint64 value);
QString filterEntry(ColumnKind column, bool timeOfDay, qint64 key);

// The order of two values of one sort key; an empty value counts as the lowest. Texts compare
// with the locale's collation, case significant.
int compareValues(std::optional<qint64> a, std::optional<qint64> b);
int compareTexts(const QString &a, const QString &b);
// A number whose unsigned order is the key's order (for the radix sort), of a value or of a
// text's collation rank.
quint64 sortKey(std::optional<qint64> value, bool descending);
quint64 sortKeyOfRank(quint32 rank, bool descending);

} // namespace RecordRules

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RecordRules.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <Qt>

#include <optional>
#include <vector>

class AttendanceDataSet;

// Which rows of the entry/exit list the view shows and in what order: the filter row's
// conditions and the sort keys, applied to the list's rows by their typed values (no model, no
// view). The rules on single values are RecordRules'; AttendanceModel keeps the indexes.
//
// Order: the sort keys in turn, then the list's own order. Text keys compare with the locale's
// collation (QString::localeAwareCompare, case significant); an empty value counts as the
// lowest.
//
// Filter row, per column; a condition holds when all columns' conditions do:
// - text columns: the whole text equals the entry, letter case ignored by Turkish rules (i/İ and
//   ı/I pair up); "*" stands for any run of characters and "?" for one character (TextPattern).
// - integer columns: the number equals the entry (with "*" or "?": its decimal text matches).
// - a date-time column shown as a time of day (SAAT): same hour and minute; the entry is
//   "H:mm", seconds ignored.
// - other date-time columns (TARIH): same day; the entry is the locale's short date (with a
//   four-digit year), "d.M.yyyy", "d/M/yyyy" or "yyyy-MM-dd".
// An entry that is no number, date or time is ignored: it hides no row (the view is told through
// the header role ModelRoles::FilterValidRole). An empty entry removes the condition.
class RecordSelection
{
public:
    struct SortKey
    {
        int column = 0;
        Qt::SortOrder order = Qt::AscendingOrder;
        bool operator==(const SortKey &) const = default;
    };
    using ColumnKind = RecordRules::ColumnKind;

    explicit RecordSelection(const AttendanceDataSet &list);

    ColumnKind columnKind(int column) const;
    // A date-time whose display format shows no part of the date holds a time of day.
    bool isTimeOfDay(int column) const;

    const QList<SortKey> &sortKeys() const { return m_sortKeys; }
    void setSortKeys(const QList<SortKey> &keys) { m_sortKeys = keys; }
    // Row a comes before row b: the sort keys, then the list's own order.
    bool lessThan(int a, int b) const;
    // rows (in the list's own order) into view order.
    void sort(std::vector<int> &rows) const;

    QString filterText(int column) const;
    // The entry trimmed; an empty one removes the column's condition. False when it is the same.
    bool setFilterText(int column, const QString &text);
    // False while the column's entry is no number, date or time (and so filters nothing).
    bool isFilterValid(int column) const;
    // Some condition can hide a row.
    bool filters() const;
    bool accepts(int listRow) const;
    // The column's distinct values as filter entries, ascending.
    QStringList filterValues(int column) const;

    // The list was read again: its text ids mean other texts now.
    void forgetTexts();

private:
    enum Verdict : quint8 { Unknown, Match, NoMatch };
    struct Condition
    {
        RecordRules::Filter filter;
        QString entry; // as entered, for the filter row
        // Text: the verdict on each text id of the list met so far.
        mutable std::vector<quint8> verdicts;
    };

    bool matches(const Condition &condition, int column, int listRow) const;
    bool matchesText(const Condition &condition, quint32 textId) const;
    // An integer or date-time value; nullopt when empty.
    std::optional<qint64> value(int listRow, int column) const;
    int compareRows(int a, int b) const;
    // Per row of rows, a number whose unsigned order is the key's order.
    std::vector<quint64> keysOf(const std::vector<int> &rows, const SortKey &key) const;
    // The collation rank of every text id the column's rows hold (equal texts share a rank).
    const std::vector<quint32> &textRanks(int column, const std::vector<int> &rows) const;

    const AttendanceDataSet &m_list;
    QList<SortKey> m_sortKeys;
    std::vector<std::optional<Condition>> m_conditions;
    // Per text column: the collation rank of each text id met so far (NoRank: not met).
    mutable std::vector<std::vector<quint32>> m_textRanks;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AttendanceDataSet.h"
#include "RecordRules.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// The entry/exit list as the view shows it: sorted, filtered, formatted. A site keeps a million
// rows, so the model copies none of them. It keeps an index of the list's row numbers in view
// order, sorted once with the list's typed accessors and kept in order as rows are posted (a new
// row goes to its place by binary search); a filter scans the typed columns into a second
// index. Cells are formatted only when the view asks for them.
//
// Order: the sort keys in turn, then the list's own order. Text keys compare with the locale's
// collation (QString::localeAwareCompare, case significant); an empty value counts as the
// lowest. The model never moves the list's current row by itself: a (re)loaded list keeps the
// first row read as its current row, wherever the order puts it.
//
// Filter row, per column; a condition holds when all columns' conditions do:
// - text columns: the whole text equals the entry, letter case ignored by Turkish rules (i/İ and
//   ı/I pair up); "*" stands for any run of characters and "?" for one character (TextPattern).
// - integer columns: the number equals the entry (with "*" or "?": its decimal text matches).
// - a date-time column shown as a time of day (SAAT): same hour and minute; the entry is
//   "H:mm", seconds ignored.
// - other date-time columns (TARIH): same day; the entry is the locale's short date (with a
//   four-digit year), "d.M.yyyy", "d/M/yyyy" or "yyyy-MM-dd".
// An entry that is no number, date or time is ignored: it hides no row, and the header role
// ModelRoles::FilterValidRole tells the view so. An empty entry removes the condition.
// The rules on single values (entries, matching, order, cell texts) are RecordRules'; this class
// applies them to the list's rows and keeps the indexes.
class AttendanceModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct SortKey
    {
        int column = 0;
        Qt::SortOrder order = Qt::AscendingOrder;
        bool operator==(const SortKey &) const = default;
    };

    explicit AttendanceModel(AttendanceDataSet *dataSet, QObject *parent = nullptr);
    ~AttendanceModel() override;

    AttendanceDataSet *dataSet() const { return m_dataSet; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Field names as headers; the ModelRoles header roles for sort marks and the filter row.
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role = Qt::EditRole) override;
    // Makes column the only sort key.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    const QList<SortKey> &sortKeys() const { return m_sortKeys; }
    void setSortKeys(const QList<SortKey> &keys);

    QString filterText(int column) const;
    void setFilterText(int column, const QString &text);
    bool isFiltered() const { return m_filtered; }
    // False while the column's entry is no number, date or time (and so filters nothing).
    bool isFilterValid(int column) const;
    // The column's distinct values as filter entries, ascending: what its filter drop-down offers.
    QStringList filterValues(int column) const;

    // The list row shown in viewRow.
    int listRow(int viewRow) const;
    // Where listRow is shown; -1 when the filter hides it or there is no such row.
    int viewRow(int listRow) const;
    // Makes the row shown in viewRow the list's current row.
    void setCurrentViewRow(int viewRow);

    // The text of a cell: TARIH as the locale's short date, then a blank and the time when it
    // is not midnight; date-times with a display format through it ("hh:nn"); numbers in
    // decimal; an empty value as an empty text.
    QString displayText(int listRow, int column) const;

signals:
    // The list's current row moved or the rows were rearranged around it: where it is shown
    // now, -1 when the filter hides it or there is none.
    void currentViewRowChanged(int viewRow);

private:
    // A valid index of this model within its rows and columns.
    bool holds(const QModelIndex &index) const
    {
        return index.isValid() && index.model() == this && index.row() < rowCount() &&
               index.column() < columnCount();
    }
    using ColumnKind = RecordRules::ColumnKind;

    enum Verdict : quint8 { Unknown, Match, NoMatch };
    struct Condition
    {
        RecordRules::Filter filter;
        QString entry; // as entered, for the filter row
        // Text: the verdict on each text id of the list met so far.
        mutable std::vector<quint8> verdicts;
    };

    ColumnKind columnKind(int column) const;
    bool isTimeOfDay(int column) const;
    Condition parseCondition(int column, const QString &entry) const;
    bool accepts(int listRow) const;
    bool matches(const Condition &condition, int column, int listRow) const;
    bool matchesText(const Condition &condition, quint32 textId) const;
    // An integer or date-time value; nullopt when empty.
    std::optional<qint64> value(int listRow, int column) const;

    int compareRows(int a, int b) const;
    // The view order: the sort keys, then the list order.
    bool lessThan(int a, int b) const;
    // rows (in the list's own order) into view order: a stable sort by each key in turn, from
    // the last key to the first.
    void sortRows(std::vector<int> &rows) const;
    // Per row of rows, a number whose unsigned order is the key's order.
    std::vector<quint64> sortKeys(const std::vector<int> &rows, const SortKey &key) const;
    // The collation rank of every text id the column's rows hold (equal texts share a rank).
    const std::vector<quint32> &textRanks(int column, const std::vector<int> &rows) const;
    void sortAll();
    // Merges rows sorted in view order into order; the view is told when notify.
    void merge(std::vector<int> &order, const std::vector<int> &rows, bool notify);
    void filterAll();
    const std::vector<int> &shown() const { return m_filtered ? m_filteredRows : m_sortedRows; }
    void rearrange();

    void onRowsReset();
    void onRowsAppended(int first, int count);
    void onRowInserted(int listRow);
    void onRowChanged(int listRow);
    void onRowSettled(int listRow);
    void onRowRemoved(int listRow);
    void onCurrentRowChanged(int listRow);
    void insertIntoIndexes(int listRow);
    void removeFromIndexes(int listRow);

    QPointer<AttendanceDataSet> m_dataSet;
    QList<SortKey> m_sortKeys;
    std::vector<std::optional<Condition>> m_conditions;
    bool m_filtered = false;
    // Every list row, in view order.
    std::vector<int> m_sortedRows;
    // The rows the filter lets through, in view order; used only while filtered.
    std::vector<int> m_filteredRows;
    // Per text column: the collation rank of each text id met so far (NoRank: not met).
    mutable std::vector<std::vector<quint32>> m_textRanks;
};

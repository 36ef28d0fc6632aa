// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AttendanceDataSet.h"
#include "RecordSelection.h"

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
// Which rows are shown and in what order (the filter row and the sort keys) is RecordSelection's;
// the rules on single values (entries, matching, order, cell texts) are RecordRules'. The model
// never moves the list's current row by itself: a (re)loaded list keeps the first row read as
// its current row, wherever the order puts it.
class AttendanceModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using SortKey = RecordSelection::SortKey;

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

    const QList<SortKey> &sortKeys() const { return m_selection->sortKeys(); }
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

    bool lessThan(int a, int b) const;
    bool accepts(int listRow) const;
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
    std::unique_ptr<RecordSelection> m_selection;
    bool m_filtered = false;
    // Every list row, in view order.
    std::vector<int> m_sortedRows;
    // The rows the filter lets through, in view order; used only while filtered.
    std::vector<int> m_filteredRows;
};

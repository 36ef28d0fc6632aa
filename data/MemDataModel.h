// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MemData.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QVariant>

// The card list as an editable table, in the list's own order. It holds a copy of the rows (a
// few thousand cards), because the list reports a change after making it and a view must still
// read the rows as they were until the change is announced.
//
// Changes go through the list's operations: a value set on a stored row begins Edit and assigns
// it; a new row begun with Insert is shown as a row of its own at the place where the list will
// store it, until it is posted or dropped. Moving to another row (setCurrentViewRow) lets the
// list finish the pending change: a changed row is stored, an unchanged new row dropped.
// submit() stores a changed row at once, revert() abandons the pending change.
class MemDataModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit MemDataModel(MemData *dataSet, QObject *parent = nullptr);
    ~MemDataModel() override;

    MemData *dataSet() const { return m_dataSet; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Field names as headers; every column filters as text (ModelRoles::FilterKindRole), and
    // its distinct stored texts are its filter values (ModelRoles::FilterValuesRole).
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool submit() override;
    void revert() override;

    // Begins a new row in front of the current one.
    void insertRow();
    // Removes the current row, or drops the new row being added.
    void deleteCurrentRow();
    // Makes the row shown in viewRow the list's current row; the list first finishes a pending
    // change on another row.
    void setCurrentViewRow(int viewRow);
    // The user left the view: a new row that was not changed is dropped.
    void dropUnchangedNewRow();

    // Where the list's row is shown, counting the new row being added.
    int viewRow(int listRow) const;
    // The view row of the new row being added, -1 when none.
    int newRow() const { return m_newRow; }
    // The new row being added, or the stored row with a pending change.
    bool isPendingRow(int viewRow) const;
    // Whether the pending change (new or edited row) assigned anything through this model.
    bool isPendingChanged() const { return m_pendingChanged; }
    // Field size of a column in bytes: the longest text a cell takes.
    int maxLength(int column) const;

signals:
    // The list's current row moved; where it is shown now, -1 when there is none.
    void currentViewRowChanged(int viewRow);

private:
    // A valid index of this model within its rows and columns.
    bool holds(const QModelIndex &index) const
    {
        return index.isValid() && index.model() == this && index.row() < rowCount() &&
               index.column() < columnCount();
    }
    int listRow(int viewRow) const;
    QStringList filterValues(int column) const;
    QVariantList copyOf(int listRow) const;
    void emitRowChanged(int viewRow);

    void onRowsReset();
    void onRowInserted(int listRow);
    void onRowChanged(int listRow);
    void onRowRemoved(int listRow);
    void onStateChanged();
    void onCurrentRowChanged(int listRow);

    QPointer<MemData> m_dataSet;
    QList<QVariantList> m_rows;
    int m_newRow = -1;
    // The stored row being edited, -1 when none.
    int m_editedRow = -1;
    bool m_pendingChanged = false;
};

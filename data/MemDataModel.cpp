// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemDataModel.h"

#include "Field.h"
#include "MemData.h"
#include "ModelRoles.h"

#include <QSet>

#include <algorithm>

#include <utility>

// Shows the list's rows to views from a private copy and turns cell edits, inserts and deletes
// into calls on the list. Those calls leave the copy alone: the list's signals come back to the
// slots connected here, which update the copy, m_newRow and m_editedRow and notify the views.
// data() reads a pending row from the list and the other rows from the copy. From the new row
// downwards, view rows are one ahead of list rows, and listRow and viewRow convert between them.
// Rows are copied before onStateChanged, which places a new row among them.
MemDataModel::MemDataModel(MemData *dataSet, QObject *parent)
    : QAbstractTableModel(parent), m_dataSet(dataSet)
{
    connect(dataSet, &DataSet::rowsReset, this, &MemDataModel::onRowsReset);
    connect(dataSet, &DataSet::rowInserted, this, &MemDataModel::onRowInserted);
    connect(dataSet, &DataSet::rowChanged, this, &MemDataModel::onRowChanged);
    connect(dataSet, &DataSet::rowRemoved, this, &MemDataModel::onRowRemoved);
    connect(dataSet, &DataSet::stateChanged, this, &MemDataModel::onStateChanged);
    connect(dataSet, &DataSet::currentRowChanged, this, &MemDataModel::onCurrentRowChanged);
    for (int row = 0; row < dataSet->recordCount(); ++row)
        m_rows.append(copyOf(row));
    // Picks up an insert or edit that was already pending when the model was made.
    onStateChanged();
}

MemDataModel::~MemDataModel() = default;

int MemDataModel::rowCount(const QModelIndex &parent) const
{
    // The new row is counted although it has no entry in m_rows until it is posted.
    return parent.isValid() ? 0 : int(m_rows.size()) + (m_newRow >= 0 ? 1 : 0);
}

int MemDataModel::columnCount(const QModelIndex &parent) const
{
    // Once the list is destroyed there are no columns, so holds() rejects every index and the cell
    // functions return before using the list.
    return parent.isValid() || !m_dataSet ? 0 : int(m_dataSet->fields().size());
}

QVariant MemDataModel::data(const QModelIndex &index, int role) const
{
    if ((role != Qt::DisplayRole && role != Qt::EditRole) || !holds(index))
        return {};
    const DataSet::State state = m_dataSet->state();
    // After a cancel the state has already left Insert while the row is still shown, until
    // onStateChanged removes it; it reads as empty in between.
    if (index.row() == m_newRow)
        return state == DataSet::State::Insert ? m_dataSet->fieldValue(index.column()) : QVariant();
    const int row = listRow(index.row());
    if (row == m_editedRow && state == DataSet::State::Edit)
        return m_dataSet->fieldValue(index.column());
    return m_rows.at(row).at(index.column());
}

bool MemDataModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !holds(index) || !(flags(index) & Qt::ItemIsEditable))
        return false;
    // Confirming an editor without a change begins no change of the list.
    if (data(index, Qt::EditRole).toString() == value.toString())
        return true;
    if (index.row() != m_newRow) {
        const int row = listRow(index.row());
        if (m_dataSet->state() != DataSet::State::Edit || m_editedRow != row) {
            // Being on the right row is not enough during an insert, because the new row stands in
            // front of the current one; moveTo finishes it so that Edit finds the list browsing.
            if (m_dataSet->currentRow() != row || m_dataSet->state() != DataSet::State::Browse)
                m_dataSet->moveTo(row);
            m_dataSet->Edit();
        }
    }
    m_dataSet->setFieldValue(index.column(), value);
    // Set after Edit, because the state change it causes clears this flag in onStateChanged.
    m_pendingChanged = true;
    // The row may no longer be at index.row(). With a new row at 1, a value set in view row 3
    // belongs to list row 2; if moveTo drops the new row, the edited row is now shown at 2.
    emitRowChanged(m_newRow >= 0 ? m_newRow : viewRow(m_editedRow));
    return true;
}

Qt::ItemFlags MemDataModel::flags(const QModelIndex &index) const
{
    if (!holds(index))
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (!m_dataSet->fields().at(index.column())->readOnly)
        flags |= Qt::ItemIsEditable;
    return flags;
}

QVariant MemDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return m_dataSet->fields().at(section)->fieldName();
    case ModelRoles::FilterKindRole:
        return QVariant::fromValue(ModelRoles::FilterKind::Text);
    case ModelRoles::FilterValuesRole:
        return filterValues(section);
    default:
        return {};
    }
}

QStringList MemDataModel::filterValues(int column) const
{
    QSet<QString> seen;
    QStringList values;
    // Reads the stored copy only, so texts of a pending change are not offered until they are
    // posted.
    for (const QVariantList &row : m_rows) {
        const QString text = row.at(column).toString();
        if (!text.isEmpty() && !seen.contains(text)) {
            seen.insert(text);
            values.append(text);
        }
    }
    const TField::Kind kind = m_dataSet->fields().at(column)->kind();
    const bool numbers = kind == TField::Kind::Integer || kind == TField::Kind::AutoInc;
    // Numeric fields sort by value, 9 before 10, where text order could put 10 first.
    std::sort(values.begin(), values.end(), [numbers](const QString &a, const QString &b) {
        return numbers ? a.toLongLong() < b.toLongLong() : QString::localeAwareCompare(a, b) < 0;
    });
    return values;
}

bool MemDataModel::isPendingRow(int viewRow) const
{
    // Both numbers can be -1, for no row and no new row, which must not count as a match.
    if (viewRow == m_newRow)
        return viewRow >= 0;
    return m_editedRow >= 0 && listRow(viewRow) == m_editedRow;
}

bool MemDataModel::submit()
{
    const DataSet::State state = m_dataSet->state();
    // A pending row without changes is left pending rather than stored, and the call still reports
    // success.
    if (m_pendingChanged && (state == DataSet::State::Insert || state == DataSet::State::Edit))
        m_dataSet->Post();
    return true;
}

void MemDataModel::revert()
{
    m_dataSet->Cancel();
}

void MemDataModel::insertRow()
{
    m_dataSet->Insert();
}

void MemDataModel::deleteCurrentRow()
{
    m_dataSet->Delete();
}

void MemDataModel::setCurrentViewRow(int viewRow)
{
    // Also returns for -1 while no new row is shown.
    if (viewRow == m_newRow)
        return;
    const int row = listRow(viewRow);
    if (row < 0 || row >= m_rows.size())
        return;
    // A new row stands in front of the current row: moving there still leaves the new row.
    if (m_dataSet->state() != DataSet::State::Insert && m_dataSet->currentRow() == row)
        return;
    m_dataSet->moveTo(row);
}

void MemDataModel::dropUnchangedNewRow()
{
    // Any value assigned through setData keeps the row, even if the text was cleared again later.
    if (m_dataSet->state() == DataSet::State::Insert && !m_pendingChanged)
        m_dataSet->Cancel();
}

int MemDataModel::viewRow(int listRow) const
{
    if (listRow < 0 || listRow >= m_rows.size())
        return -1;
    // With the new row at 2, list row 1 is shown at 1 and list row 2 at 3; listRow turns 3 back
    // into 2 and gives -1 for the new row itself.
    return m_newRow >= 0 && listRow >= m_newRow ? listRow + 1 : listRow;
}

int MemDataModel::maxLength(int column) const
{
    return m_dataSet->fields().at(column)->size();
}

int MemDataModel::listRow(int viewRow) const
{
    if (m_newRow < 0 || viewRow < m_newRow)
        return viewRow;
    return viewRow == m_newRow ? -1 : viewRow - 1;
}

QVariantList MemDataModel::copyOf(int listRow) const
{
    QVariantList values;
    for (int column = 0; column < columnCount(); ++column)
        values.append(m_dataSet->rowValue(listRow, column));
    return values;
}

void MemDataModel::emitRowChanged(int viewRow)
{
    // viewRow gives -1 for a row that is not in the copy, and nothing is announced then.
    if (viewRow >= 0 && viewRow < rowCount())
        emit dataChanged(index(viewRow, 0), index(viewRow, columnCount() - 1));
}

void MemDataModel::onRowsReset()
{
    beginResetModel();
    m_rows.clear();
    for (int row = 0; row < m_dataSet->recordCount(); ++row)
        m_rows.append(copyOf(row));
    m_newRow = -1;
    m_editedRow = -1;
    m_pendingChanged = false;
    endResetModel();
    onStateChanged();
}

// The list announces a stored row while still inserting; the new row shown so far is that row.
void MemDataModel::onRowInserted(int listRow)
{
    if (m_newRow >= 0) {
        // The number of shown rows stays the same: the placeholder leaves the count as the copy
        // gains a row. A plain data change is enough, so views keep their selection there.
        if (listRow == m_newRow) {
            m_rows.insert(listRow, copyOf(listRow));
            // Cleared before dataChanged goes out: the list still says Insert but has emptied its
            // pending row, so data() must read the copy.
            m_newRow = -1;
            emitRowChanged(listRow);
            return;
        }
        // The row was stored elsewhere than shown, so the placeholder is taken out before the
        // stored row is announced in its real place.
        beginRemoveRows(QModelIndex(), m_newRow, m_newRow);
        m_newRow = -1;
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), listRow, listRow);
    m_rows.insert(listRow, copyOf(listRow));
    endInsertRows();
}

void MemDataModel::onRowChanged(int listRow)
{
    // The list has stored the edited values already: the copy shows them from now on.
    if (listRow == m_editedRow)
        m_editedRow = -1;
    m_rows[listRow] = copyOf(listRow);
    emitRowChanged(viewRow(listRow));
}

void MemDataModel::onRowRemoved(int listRow)
{
    if (listRow == m_editedRow)
        m_editedRow = -1;
    // Worked out while the row is still in m_rows; after the removal the last row would be out of
    // range and give -1.
    const int at = viewRow(listRow);
    beginRemoveRows(QModelIndex(), at, at);
    m_rows.removeAt(listRow);
    endRemoveRows();
}

void MemDataModel::onStateChanged()
{
    const DataSet::State state = m_dataSet->state();
    // Checking m_newRow as well as the state keeps a repeated notice from adding a second
    // placeholder.
    if (state == DataSet::State::Insert && m_newRow < 0) {
        // The list stores a new row in front of its current row.
        const int at = qBound(0, m_dataSet->currentRow(), int(m_rows.size()));
        beginInsertRows(QModelIndex(), at, at);
        m_newRow = at;
        m_pendingChanged = false;
        endInsertRows();
        // Beginning an insert leaves the list's current row unchanged and so sends no
        // currentRowChanged; views learn here to move to the new row.
        emit currentViewRowChanged(at);
    } else if (state != DataSet::State::Insert && m_newRow >= 0) {
        beginRemoveRows(QModelIndex(), m_newRow, m_newRow);
        m_newRow = -1;
        endRemoveRows();
        // Reached when a new row is cancelled, which also sends no currentRowChanged. After a post
        // m_newRow is already -1, and onCurrentRowChanged reports the row instead.
        emit currentViewRowChanged(viewRow(m_dataSet->currentRow()));
    }
    if (state == DataSet::State::Edit && m_editedRow < 0) {
        m_editedRow = m_dataSet->currentRow();
        m_pendingChanged = false;
    } else if (state != DataSet::State::Edit && m_editedRow >= 0) {
        // Cancelled: the row shows its stored values again.
        const int row = std::exchange(m_editedRow, -1);
        // m_editedRow is cleared first, so views that read the row again get the copy. A posted
        // edit does not come here, as onRowChanged has already reset it.
        emitRowChanged(viewRow(row));
    }
    // Needed after a posted insert, where neither branch for the new row runs and the flag would
    // stay set.
    if (state == DataSet::State::Browse)
        m_pendingChanged = false;
}

void MemDataModel::onCurrentRowChanged(int listRow)
{
    emit currentViewRowChanged(viewRow(listRow));
}

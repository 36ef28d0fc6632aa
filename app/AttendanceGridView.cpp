// SPDX-License-Identifier: GPL-3.0-or-later
#include "AttendanceGridView.h"

#include "AttendanceDataSet.h"
#include "AttendanceModel.h"
#include "DataSource.h"
#include "GridColumn.h"
#include "GridHeader.h"
#include "PendingRowDelegate.h"

#include <QScopedValueRollback>
#include <QScrollBar>

#include <algorithm>

// Ties the attendance model's sort keys to header clicks and keeps the view's focus and the list's
// current row in step. bind has to come first, since the click and focus handlers use m_model
// directly. A focus move by the user goes through currentChanged to the model, while a move of the
// list comes back through followList. That one raises m_followingList for its duration, so the
// focus change it causes is not sent to the list again.
AttendanceGridView::AttendanceGridView(QWidget *parent) : GridView(parent)
{
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new PendingRowDelegate(this));
    gridHeader()->setFilterRowVisible(true);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
            &AttendanceGridView::onHeaderClicked);
    // Scrolling sideways shifts the columns, so the filter editors have to be placed over them
    // again.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, gridHeader(),
            &GridHeader::placeFilterEditors);
}

void AttendanceGridView::bind(DataSource *source, const QList<const GridColumn *> &columns)
{
    auto *list = qobject_cast<AttendanceDataSet *>(source->dataSet());
    Q_ASSERT(list);
    m_model = new AttendanceModel(list, this);
    // A negative sort index means the column is no sort key. With sort indexes 1, -1 and 0 for
    // columns 0, 1 and 2, the keys become column 2, then column 0.
    QList<const GridColumn *> keyColumns;
    std::copy_if(columns.begin(), columns.end(), std::back_inserter(keyColumns),
                 [](const GridColumn *column) { return column->sortIndex >= 0; });
    std::sort(keyColumns.begin(), keyColumns.end(),
              [](const GridColumn *a, const GridColumn *b) { return a->sortIndex < b->sortIndex; });
    QList<AttendanceModel::SortKey> keys;
    for (const GridColumn *column : keyColumns)
        keys.append({int(columns.indexOf(column)),
                     column->sortDescending ? Qt::DescendingOrder : Qt::AscendingOrder});
    m_model->setSortKeys(keys);
    setModel(m_model);
    setColumns(columns);
    connect(m_model, &AttendanceModel::currentViewRowChanged, this,
            &AttendanceGridView::followList);
    // The signal tells only of later changes, so the row that is current already is focused here.
    followList(m_model->viewRow(list->currentRow()));
}

void AttendanceGridView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    GridView::currentChanged(current, previous);
    // Moving sideways within a row reports nothing. An invalid previous index has row -1, so the
    // first row focused does count as a change.
    if (!m_followingList && !isModelChanging() && current.isValid() &&
        current.row() != previous.row())
        m_model->setCurrentViewRow(current.row());
}

void AttendanceGridView::onHeaderClicked(int column)
{
    QList<AttendanceModel::SortKey> keys = m_model->sortKeys();
    auto turned = [](Qt::SortOrder order) {
        return order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    };
    const auto key = std::find_if(keys.begin(), keys.end(),
                                  [column](const auto &k) { return k.column == column; });
    const Qt::KeyboardModifiers modifiers = gridHeader()->clickModifiers();
    if (modifiers & Qt::ControlModifier) {
        if (key != keys.end())
            keys.erase(key);
    } else if (modifiers & Qt::ShiftModifier) {
        if (key != keys.end())
            key->order = turned(key->order);
        else
            keys.append({column, Qt::AscendingOrder});
    } else {
        // With no keys, begin() equals end(), and the second test keeps key->order from being read
        // there. From keys 2 ascending, 0 descending, a plain click on 2 leaves 2 descending, but
        // one on 0 leaves 0 ascending, because 0 was not the first key.
        const bool first = key == keys.begin() && key != keys.end();
        keys = {{column, first ? turned(key->order) : Qt::AscendingOrder}};
    }
    m_model->setSortKeys(keys);
}

// A row hidden by the filter leaves the view without a focused row.
void AttendanceGridView::followList(int viewRow)
{
    QScopedValueRollback following(m_followingList, true);
    focusViewRow(viewRow);
}

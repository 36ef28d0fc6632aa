// SPDX-License-Identifier: GPL-3.0-or-later
#include "ColumnChooser.h"

#include <QHeaderView>
#include <QListWidget>
#include <QScopedValueRollback>
#include <QVBoxLayout>

#include <algorithm>

// Shows a header's columns as entries to check and drag, and reports what the user does as signals
// without changing the header itself. Each entry carries its logical column number under
// Qt::UserRole, so after a drag the numbers read from top to bottom are the new order. populate
// raises m_populating to silence both handlers while it fills the list. It also records the column
// count by which onOrderChanged tells a finished move from a half-done one.
ColumnChooser::ColumnChooser(QWidget *parent) : QFrame(parent, Qt::Popup)
{
    setFrameShape(QFrame::StyledPanel);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("columnList"));
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    m_list->setFrameShape(QFrame::NoFrame);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_list);

    connect(m_list, &QListWidget::itemChanged, this, &ColumnChooser::onItemChanged);
    // A move arrives as rowsMoved, or as an insert and a removal: the order is read once the
    // list holds every column once again.
    QAbstractItemModel *entries = m_list->model();
    connect(entries, &QAbstractItemModel::rowsMoved, this, &ColumnChooser::onOrderChanged);
    connect(entries, &QAbstractItemModel::rowsInserted, this, &ColumnChooser::onOrderChanged);
    connect(entries, &QAbstractItemModel::rowsRemoved, this, &ColumnChooser::onOrderChanged);
}

void ColumnChooser::populate(const QHeaderView &header)
{
    QScopedValueRollback populating(m_populating, true);
    m_list->clear();
    m_columnCount = header.count();
    const QAbstractItemModel *model = header.model();
    // Entries follow the visual order but store the logical number: if column 3 stands first in
    // the header, the first entry holds 3.
    for (int visual = 0; visual < header.count(); ++visual) {
        const int column = header.logicalIndex(visual);
        auto *item = new QListWidgetItem(
            model->headerData(column, header.orientation(), Qt::DisplayRole).toString());
        item->setData(Qt::UserRole, column);
        // Without Qt::ItemIsDropEnabled a dragged entry can land only between others, never on one
        // and overwrite it.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
                       Qt::ItemIsDragEnabled);
        item->setCheckState(header.isSectionHidden(column) ? Qt::Unchecked : Qt::Checked);
        m_list->addItem(item);
    }
    // An empty list is still sized as one row. A width hint of 120 gives 160, and one of 80 gives
    // the minimum of 140.
    const int rows = qMax(m_list->count(), 1);
    resize(qMax(m_list->sizeHintForColumn(0) + 40, 140),
           m_list->sizeHintForRow(0) * rows + 2 * frameWidth() + 4);
}

void ColumnChooser::onItemChanged(QListWidgetItem *item)
{
    if (m_populating)
        return;
    emit columnShown(item->data(Qt::UserRole).toInt(), item->checkState() == Qt::Checked);
}

void ColumnChooser::onOrderChanged()
{
    // With five columns, a move made as an insert and a removal passes through six entries, and
    // that step is ignored.
    if (m_populating || m_list->count() != m_columnCount)
        return;
    QList<int> columns;
    for (int row = 0; row < m_list->count(); ++row) {
        const QVariant column = m_list->item(row)->data(Qt::UserRole);
        // An entry without a column number is not filled in yet, so the order can't be read.
        if (!column.isValid())
            return;
        columns.append(column.toInt());
    }
    // Sorting a copy brings duplicates side by side, as 2, 0, 2 becomes 0, 2, 2, while columns
    // keeps the order to be reported.
    QList<int> sorted = columns;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return;
    emit columnsReordered(columns);
}

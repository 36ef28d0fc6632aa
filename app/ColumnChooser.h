// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFrame>

class QHeaderView;
class QListWidget;
class QListWidgetItem;

// The drop-down list of a grid view's columns, hidden ones included, in column order: a check
// box per column shows or hides it, dragging an entry moves the column.
class ColumnChooser : public QFrame
{
    Q_OBJECT
public:
    explicit ColumnChooser(QWidget *parent = nullptr);

    // Lists the header's sections in visual order, with the model's header texts.
    void populate(const QHeaderView &header);
    QListWidget *list() const { return m_list; }

signals:
    void columnShown(int column, bool shown);
    // The columns in their new order, after an entry was moved.
    void columnsReordered(const QList<int> &columns);

private:
    void onItemChanged(QListWidgetItem *item);
    void onOrderChanged();

    QListWidget *m_list;
    int m_columnCount = 0;
    bool m_populating = false;
};

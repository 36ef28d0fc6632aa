// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFrame>

class QListView;
class QModelIndex;
class QStringListModel;

// The filter drop-down of a column header: "(Tümü)" and then each distinct value of the column.
// Choosing an entry sets the column's filter to that value; "(Tümü)" removes it.
class FilterDropDown : public QFrame
{
    Q_OBJECT
public:
    explicit FilterDropDown(QWidget *parent = nullptr);

    // Lists values under "(Tümü)" with current (the column's filter text) selected, and pops up
    // with its top left corner at globalPos.
    void popup(const QStringList &values, const QString &current, const QPoint &globalPos,
               int minimumWidth);
    QListView *list() const { return m_list; }

signals:
    // The chosen filter text; empty for "(Tümü)".
    void chosen(const QString &text);

private:
    void choose(const QModelIndex &index);

    QListView *m_list;
    QStringListModel *m_entries;
};

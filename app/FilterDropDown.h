#pragma once

#include <QFrame>

class QListView;
class QModelIndex;
class QStringListModel;

// The filter drop-down of a column header: "(All)" and then each distinct value of the column.
// Choosing an entry sets the column's filter to that value; "(All)" removes it.
class FilterDropDown : public QFrame
{
    Q_OBJECT
public:
    explicit FilterDropDown(QWidget *parent = nullptr);

    // Lists values under "(All)" with current (the column's filter text) selected, and pops up
    // with its top left corner at globalPos.
    void popup(const QStringList &values, const QString &current, const QPoint &globalPos,
               int minimumWidth);
    QListView *list() const { return m_list; }

    static QString allText() { return QStringLiteral("(All)"); }

signals:
    // The chosen filter text; empty for "(All)".
    void chosen(const QString &text);

private:
    void choose(const QModelIndex &index);

    QListView *m_list;
    QStringListModel *m_entries;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TextPattern.h"

#include <QSortFilterProxyModel>

#include <optional>
#include <vector>

class MemDataModel;
class QTimer;

// The card view's sorting and filtering, over the card list's model: a header click sorts by one
// column (texts by the locale's collation), and each column can hold a filter text
// (ModelRoles::FilterTextRole, matched as TextPattern). The row being added is always shown, and
// rows are sorted and filtered again only once the list has finished a change (browses again):
// a change never moves or hides a row under the user's hands, nor while the list stores it. The
// card list itself keeps its order and its rows.
class CardFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit CardFilterModel(MemDataModel *source, QObject *parent = nullptr);

    // Sort marks and filter texts here; everything else as the card list's model says.
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role = Qt::EditRole) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    bool isFiltered() const;
    // Sorted or filtered: the view needs this model instead of the list's own.
    bool isActive() const { return sortColumn() >= 0 || isFiltered(); }

signals:
    // Rows were sorted or filtered again after a change of the list.
    void refreshed();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    void refresh();

    MemDataModel *m_source;
    QTimer *m_refresh;
    std::vector<QString> m_entries;
    std::vector<std::optional<TextPattern>> m_patterns;
};

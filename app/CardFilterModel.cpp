// SPDX-License-Identifier: GPL-3.0-or-later
#include "CardFilterModel.h"

#include "MemData.h"
#include "MemDataModel.h"
#include "ModelRoles.h"

#include <QTimer>

#include <algorithm>

// Turns the filter texts set on the header into patterns that decide which rows show, and puts off
// sorting and filtering again while the list changes. A change of the list starts a zero-interval
// timer, and refresh then rearranges all rows at once if the list is in its Browse state.
// m_entries holds the trimmed text of each column and m_patterns its pattern at the same index.
// setHeaderData sizes the two together, so both are empty until a first filter text arrives.
CardFilterModel::CardFilterModel(MemDataModel *source, QObject *parent)
    : QSortFilterProxyModel(parent), m_source(source)
{
    setSortLocaleAware(true);
    // Otherwise the proxy would move and hide rows by itself at each data change, without waiting
    // for refresh.
    setDynamicSortFilter(false);
    setSourceModel(source);
    // Once per turn of the event loop, however many rows a card read loads.
    m_refresh = new QTimer(this);
    m_refresh->setSingleShot(true);
    m_refresh->setInterval(0);
    connect(m_refresh, &QTimer::timeout, this, &CardFilterModel::refresh);
    MemData *list = source->dataSet();
    auto scheduleRefresh = [this] {
        if (isActive() && !m_refresh->isActive())
            m_refresh->start();
    };
    for (auto changed : {&DataSet::rowInserted, &DataSet::rowChanged, &DataSet::rowRemoved})
        connect(list, changed, this, scheduleRefresh);
    // refresh does nothing while the list is being edited, so the return to Browse must schedule
    // one of its own.
    connect(list, &DataSet::stateChanged, this, scheduleRefresh);
}

void CardFilterModel::refresh()
{
    // Checked again here, because the sort, the filter or the list's state may have changed since
    // the timer was started.
    if (!isActive() || !m_source->dataSet() ||
        m_source->dataSet()->state() != DataSet::State::Browse)
        return;
    invalidate();
    emit refreshed();
}

QVariant CardFilterModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section >= 0 && section < columnCount()) {
        if (role == ModelRoles::SortOrderRole)
            return section == sortColumn() ? QVariant::fromValue(sortOrder()) : QVariant();
        // m_entries can be shorter than the column count, and a column beyond its end has no
        // filter text.
        if (role == ModelRoles::FilterTextRole)
            return size_t(section) < m_entries.size() ? m_entries[size_t(section)] : QString();
    }
    return QSortFilterProxyModel::headerData(section, orientation, role);
}

bool CardFilterModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                                    int role)
{
    if (orientation != Qt::Horizontal || role != ModelRoles::FilterTextRole || section < 0 ||
        section >= columnCount())
        return false;
    const QString entry = value.toString().trimmed();
    m_entries.resize(size_t(columnCount()));
    m_patterns.resize(size_t(columnCount()));
    // The comparison comes after trimming, so "ab " over a stored "ab" filters nothing again and
    // still counts as set.
    if (entry == m_entries[size_t(section)])
        return true;
    m_entries[size_t(section)] = entry;
    if (entry.isEmpty())
        m_patterns[size_t(section)].reset();
    else
        m_patterns[size_t(section)].emplace(entry);
    invalidateRowsFilter();
    emit headerDataChanged(Qt::Horizontal, section, section);
    return true;
}

void CardFilterModel::sort(int column, Qt::SortOrder order)
{
    QSortFilterProxyModel::sort(column, order);
    // The sort mark leaves one column and appears at another, so the whole header is announced.
    // qMax keeps the last section from becoming -1 when there are no columns.
    emit headerDataChanged(Qt::Horizontal, 0, qMax(columnCount() - 1, 0));
}

bool CardFilterModel::isFiltered() const
{
    return std::any_of(m_patterns.begin(), m_patterns.end(),
                       [](const auto &pattern) { return pattern.has_value(); });
}

bool CardFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (m_source->isPendingRow(sourceRow))
        return true;
    // A row has to match the pattern of each column that has one: with patterns on columns 0 and
    // 2, a match in column 0 alone hides the row.
    for (size_t column = 0; column < m_patterns.size(); ++column) {
        const std::optional<TextPattern> &pattern = m_patterns[column];
        if (pattern && !pattern->matches(
                           m_source->index(sourceRow, int(column), sourceParent).data().toString()))
            return false;
    }
    return true;
}

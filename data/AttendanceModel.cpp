// SPDX-License-Identifier: GPL-3.0-or-later
#include "AttendanceModel.h"

#include "AttendanceDataSet.h"
#include "Field.h"
#include "ModelRoles.h"
#include "RecordRules.h"
#include "WallTime.h"

#include <algorithm>
#include <limits>
#include <numeric>

using namespace RecordRules;

// Shows the data set as a Qt table through two vectors of list row numbers: one holds the sort
// order, the other the rows of it that the filter lets through, and shown() picks the one that
// view rows refer to. The data set's signals drive all later upkeep. A reset or new sort keys
// rebuild both vectors, a new filter entry rebuilds the second alone, and appended, inserted,
// changed or removed rows are patched in place. Places are found by binary search, so the vectors
// must stay sorted by lessThan whenever one runs. Only changes to the shown vector are announced
// to views.
AttendanceModel::AttendanceModel(AttendanceDataSet *dataSet, QObject *parent)
    : QAbstractTableModel(parent), m_dataSet(dataSet),
      m_selection(std::make_unique<RecordSelection>(*dataSet))
{
    connect(dataSet, &DataSet::rowsReset, this, &AttendanceModel::onRowsReset);
    connect(dataSet, &DataSet::rowInserted, this, &AttendanceModel::onRowInserted);
    connect(dataSet, &AttendanceDataSet::rowsAppended, this, &AttendanceModel::onRowsAppended);
    connect(dataSet, &DataSet::rowChanged, this, &AttendanceModel::onRowChanged);
    connect(dataSet, &DataSet::rowRemoved, this, &AttendanceModel::onRowRemoved);
    connect(dataSet, &AttendanceDataSet::rowSettled, this, &AttendanceModel::onRowSettled);
    connect(dataSet, &DataSet::currentRowChanged, this, &AttendanceModel::onCurrentRowChanged);
    sortAll();
}

AttendanceModel::~AttendanceModel() = default;

int AttendanceModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and the cells of a flat table have no rows beneath them.
    return parent.isValid() ? 0 : int(shown().size());
}

int AttendanceModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : AttendanceDataSet::FieldCount;
}

QVariant AttendanceModel::data(const QModelIndex &index, int role) const
{
    // Turns away indexes of other models and rows past the shown ones, so listRow below cannot
    // yield -1.
    if (!holds(index))
        return {};
    if (role == ModelRoles::PendingRole)
        return m_dataSet->isPending(listRow(index.row()));
    if (role != Qt::DisplayRole)
        return {};
    return displayText(listRow(index.row()), index.column());
}

Qt::ItemFlags AttendanceModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QVariant AttendanceModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return m_dataSet ? m_dataSet->fields().at(section)->fieldName() : QString();
    case ModelRoles::SortOrderRole:
        // A column that is not among the sort keys falls out of the loop and gets an invalid value
        // instead of an order.
        for (const SortKey &key : sortKeys()) {
            if (key.column == section)
                return QVariant::fromValue(key.order);
        }
        return {};
    case ModelRoles::FilterKindRole:
        // Integer columns count as text entries here; only date-time columns are split further,
        // into times of day and dates.
        if (m_selection->columnKind(section) != ColumnKind::DateTime)
            return QVariant::fromValue(ModelRoles::FilterKind::Text);
        return QVariant::fromValue(m_selection->isTimeOfDay(section)
                                       ? ModelRoles::FilterKind::Time
                                       : ModelRoles::FilterKind::Date);
    case ModelRoles::FilterTextRole:
        return filterText(section);
    case ModelRoles::FilterValidRole:
        return isFilterValid(section);
    case ModelRoles::FilterValuesRole:
        return filterValues(section);
    default:
        return {};
    }
}

bool AttendanceModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                                    int role)
{
    // Only the filter text can be written. True means that the entry was passed on, not that it is
    // valid; isFilterValid tells that.
    if (orientation != Qt::Horizontal || role != ModelRoles::FilterTextRole || section < 0 ||
        section >= columnCount())
        return false;
    setFilterText(section, value.toString());
    return true;
}

void AttendanceModel::sort(int column, Qt::SortOrder order)
{
    setSortKeys({SortKey{column, order}});
}

void AttendanceModel::setSortKeys(const QList<SortKey> &keys)
{
    if (keys == sortKeys())
        return;
    // The sort must come before the filter, because filterAll copies its rows out of m_sortedRows
    // in the order it finds there.
    beginResetModel();
    m_selection->setSortKeys(keys);
    sortAll();
    filterAll();
    endResetModel();
    // Any column may have gained or lost its place among the keys, so the whole header is
    // refreshed.
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    emit currentViewRowChanged(m_dataSet ? viewRow(m_dataSet->currentRow()) : -1);
}

QString AttendanceModel::filterText(int column) const
{
    return m_selection->filterText(column);
}

bool AttendanceModel::isFilterValid(int column) const
{
    return m_selection->isFilterValid(column);
}

void AttendanceModel::setFilterText(int column, const QString &text)
{
    if (!m_selection->setFilterText(column, text))
        return;
    // A filter entry leaves the sort order as it is, so only the filter index is rebuilt.
    rearrange();
    emit headerDataChanged(Qt::Horizontal, column, column);
}

QStringList AttendanceModel::filterValues(int column) const
{
    return m_dataSet ? m_selection->filterValues(column) : QStringList();
}

int AttendanceModel::listRow(int viewRow) const
{
    const std::vector<int> &rows = shown();
    return viewRow >= 0 && size_t(viewRow) < rows.size() ? rows[size_t(viewRow)] : -1;
}

// Finds the row by its values, not by a scan. With rows 7, 2, 5 shown, row 2 gives 1; if the
// filter hides 2, the search stops at 5, which is not the row sought, and the result is -1. This
// needs lessThan to tell any two different rows apart: on a tie the search would stop at the first
// of the equals, perhaps another row.
int AttendanceModel::viewRow(int listRow) const
{
    // Keeps lessThan from being asked about a row that the list does not have.
    if (!m_dataSet || listRow < 0 || listRow >= m_dataSet->recordCount())
        return -1;
    const std::vector<int> &rows = shown();
    const auto found =
        std::lower_bound(rows.begin(), rows.end(), listRow,
                         [this](int existing, int sought) { return lessThan(existing, sought); });
    return found != rows.end() && *found == listRow ? int(found - rows.begin()) : -1;
}

void AttendanceModel::setCurrentViewRow(int viewRow)
{
    const int row = listRow(viewRow);
    // Only the data set is told; the view hears of the move through currentRowChanged and
    // onCurrentRowChanged.
    if (m_dataSet && row >= 0)
        m_dataSet->setCurrentRow(row);
}

QString AttendanceModel::displayText(int listRow, int column) const
{
    // Must come first: the reader stores 0 for an empty value, which would otherwise be shown as a
    // number or a date.
    if (!m_dataSet || m_dataSet->isNull(listRow, column))
        return {};
    switch (m_selection->columnKind(column)) {
    case ColumnKind::Integer:
        return QString::number(m_dataSet->integerValue(listRow, column));
    case ColumnKind::Text:
        return m_dataSet->textValue(listRow, column);
    case ColumnKind::DateTime:
        break;
    }
    return dateTimeText(m_dataSet->integerValue(listRow, column),
                        m_dataSet->fields().at(column)->displayFormat);
}

bool AttendanceModel::lessThan(int a, int b) const
{
    return m_selection->lessThan(a, b);
}

bool AttendanceModel::accepts(int listRow) const
{
    return m_selection->accepts(listRow);
}

void AttendanceModel::sortAll()
{
    m_sortedRows.clear();
    if (!m_dataSet)
        return;
    const int count = m_dataSet->recordCount();
    // Room is made for the whole expected read at once, so that merging later batches need not
    // reallocate. With 500 rows present and 200000 expected, 200000 are reserved; with a lower
    // estimate the present count is used.
    m_sortedRows.reserve(size_t(std::max<qsizetype>(count, m_dataSet->expectedRowCount())));
    // The list's own order: the rows read, then the rows appended since.
    for (const bool appended : {false, true}) {
        // If row 1 of rows 0 to 3 was appended, the two passes give 0, 2, 3, 1 as the order handed
        // to the sort.
        for (int row = 0; row < count; ++row) {
            if (m_dataSet->isAppended(row) == appended)
                m_sortedRows.push_back(row);
        }
    }
    m_selection->sort(m_sortedRows);
}

void AttendanceModel::filterAll()
{
    // Decides which vector shown() returns, so views must be inside a model reset when this runs.
    m_filtered = m_selection->filters();
    m_filteredRows.clear();
    if (!m_filtered)
        return;
    // Copying keeps the order of m_sortedRows, so the filtered rows need no sort of their own.
    std::copy_if(m_sortedRows.begin(), m_sortedRows.end(), std::back_inserter(m_filteredRows),
                 [this](int row) { return accepts(row); });
}

void AttendanceModel::rearrange()
{
    beginResetModel();
    filterAll();
    endResetModel();
    emit currentViewRowChanged(m_dataSet ? viewRow(m_dataSet->currentRow()) : -1);
}

// A reloaded list keeps its own current row (the first row read); the view follows it there.
void AttendanceModel::onRowsReset()
{
    beginResetModel();
    m_selection->forgetTexts();
    sortAll();
    filterAll();
    endResetModel();
    emit currentViewRowChanged(viewRow(m_dataSet->currentRow()));
}

// A batch of a streamed read: sorted by itself, then merged. Rows come newest first, so in the
// stored order (newest first) the batch mostly goes after every row shown.
void AttendanceModel::onRowsAppended(int first, int count)
{
    // The batch as list row numbers: first 500 and count 3 give 500, 501, 502.
    std::vector<int> rows(static_cast<size_t>(count));
    std::iota(rows.begin(), rows.end(), first);
    // Read newest first, a batch is mostly in view order already.
    auto less = [this](int a, int b) { return lessThan(a, b); };
    // The check is one linear pass, which spares the sort for a batch that is already in order.
    if (!std::is_sorted(rows.begin(), rows.end(), less))
        m_selection->sort(rows);
    // Only the shown vector may be announced. While filtered, the full order is merged silently
    // and the accepted rows are the ones views hear about.
    if (!m_filtered) {
        merge(m_sortedRows, rows, true);
    } else {
        merge(m_sortedRows, rows, false);
        std::vector<int> accepted;
        std::copy_if(rows.begin(), rows.end(), std::back_inserter(accepted),
                     [this](int row) { return accepts(row); });
        merge(m_filteredRows, accepted, true);
    }
    // Rows merged in above the current row have moved it down the view.
    emit currentViewRowChanged(viewRow(m_dataSet->currentRow()));
}

// Rows that all belong in one place are inserted there. Otherwise they are added at the end
// first, then moved to their places as a change of layout (the view's indexes follow their rows).
void AttendanceModel::merge(std::vector<int> &order, const std::vector<int> &rows, bool notify)
{
    // Also protects front() and back() below, for instance when the filter accepts no row of a
    // batch.
    if (rows.empty())
        return;
    auto less = [this](int a, int b) { return lessThan(a, b); };
    const auto start = std::lower_bound(order.begin(), order.end(), rows.front(), less);
    // Kept as a number because inserting into order may reallocate it and leave start dangling.
    const qsizetype startIndex = start - order.begin();
    // Usually the rows all go in one place (the newest, at the top or the bottom): inserted
    // there, without moving the others.
    if (start == order.end() || !less(*start, rows.back())) {
        if (notify)
            beginInsertRows(QModelIndex(), int(startIndex), int(startIndex + rows.size()) - 1);
        // Take ranks 1, 4, 9 in order. New ranks 5, 6 start at 9, which does not come before 6, so
        // both go in here. New ranks 2, 6 start at 4, which does come before 6, so they need the
        // merge below.
        order.insert(start, rows.begin(), rows.end());
        if (notify)
            endInsertRows();
        return;
    }
    // Only the rows between the new ones' first and last place take part in the merge: a batch
    // that ties with the newest rows on the sort keys does not merge the whole list.
    const qsizetype endIndex =
        std::upper_bound(start, order.end(), rows.back(), less) - order.begin();
    // With ranks 1, 4, 9 and new ranks 2, 6, endIndex is 2 and the vector becomes 1, 4, 2, 6, 9
    // for now. Until the merge it is not sorted, so viewRow must not be called.
    if (notify)
        beginInsertRows(QModelIndex(), int(endIndex), int(endIndex + rows.size()) - 1);
    order.insert(order.begin() + endIndex, rows.begin(), rows.end());
    if (notify)
        endInsertRows();
    QList<std::pair<QPersistentModelIndex, int>> kept;
    if (notify) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // Notes the list row behind each persistent index while the old places still hold; listRow
        // reads by position and needs no sorted order.
        for (const QModelIndex &index : persistentIndexList())
            kept.append({index, listRow(index.row())});
    }
    // Merges 4 with 2, 6 in the example above, giving 1, 2, 4, 6, 9; what lies outside that
    // stretch stays put.
    std::inplace_merge(order.begin() + startIndex, order.begin() + endIndex,
                       order.begin() + endIndex + qsizetype(rows.size()), less);
    if (!notify)
        return;
    // The order is sorted again, so viewRow can find each row's new place. The indexes must be
    // moved before layoutChanged. The loop variable hides the method index(), hence this->.
    for (const auto &[index, row] : kept)
        changePersistentIndex(index, this->index(viewRow(row), index.column()));
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void AttendanceModel::onRowInserted(int listRow)
{
    // Rows after an inserted one move down; the list posts at its end, so this rarely runs.
    if (listRow < m_dataSet->recordCount() - 1) {
        // Inserting at 1 turns rows 1, 2, 3 into 2, 3, 4 and leaves 1 free for the new row. It has
        // to happen before the search in insertIntoIndexes, which compares rows by these numbers.
        for (std::vector<int> *rows : {&m_sortedRows, &m_filteredRows}) {
            for (int &row : *rows) {
                if (row >= listRow)
                    ++row;
            }
        }
    }
    insertIntoIndexes(listRow);
}

void AttendanceModel::onRowChanged(int listRow)
{
    // New values may change both the row's place and whether the filter accepts it. It is taken
    // out first so that the remaining rows are in order for the binary search that puts it back.
    removeFromIndexes(listRow);
    insertIntoIndexes(listRow);
}

// Only how the row is drawn changes: it keeps its place.
void AttendanceModel::onRowSettled(int listRow)
{
    const int row = viewRow(listRow);
    if (row >= 0)
        emit dataChanged(index(row, 0), index(row, columnCount() - 1), {ModelRoles::PendingRole});
}

void AttendanceModel::onRowRemoved(int listRow)
{
    // The row goes before the numbers close up. Removing 3 from 2, 3, 4, 5 leaves 2, 4, 5 and then
    // 2, 3, 4; the other way round, two entries would be 3 and the search could drop the wrong
    // one.
    removeFromIndexes(listRow);
    for (std::vector<int> *rows : {&m_sortedRows, &m_filteredRows}) {
        for (int &row : *rows) {
            if (row > listRow)
                --row;
        }
    }
}

void AttendanceModel::onCurrentRowChanged(int listRow)
{
    emit currentViewRowChanged(viewRow(listRow));
}

void AttendanceModel::insertIntoIndexes(int listRow)
{
    auto less = [this](int existing, int inserted) { return lessThan(existing, inserted); };
    const auto sorted = std::lower_bound(m_sortedRows.begin(), m_sortedRows.end(), listRow, less);
    if (!m_filtered) {
        const int position = int(sorted - m_sortedRows.begin());
        beginInsertRows(QModelIndex(), position, position);
        m_sortedRows.insert(sorted, listRow);
        endInsertRows();
        return;
    }
    // The full order takes the row even when the filter rejects it, so that it appears once the
    // filter is lifted. Views are not told, as this vector is not the one shown.
    m_sortedRows.insert(sorted, listRow);
    if (!accepts(listRow))
        return;
    const auto filtered =
        std::lower_bound(m_filteredRows.begin(), m_filteredRows.end(), listRow, less);
    const int position = int(filtered - m_filteredRows.begin());
    beginInsertRows(QModelIndex(), position, position);
    m_filteredRows.insert(filtered, listRow);
    endInsertRows();
}

// By search, not by the order: the row's values may have changed already.
void AttendanceModel::removeFromIndexes(int listRow)
{
    const auto sorted = std::find(m_sortedRows.begin(), m_sortedRows.end(), listRow);
    if (sorted == m_sortedRows.end())
        return;
    if (!m_filtered) {
        const int position = int(sorted - m_sortedRows.begin());
        beginRemoveRows(QModelIndex(), position, position);
        m_sortedRows.erase(sorted);
        endRemoveRows();
        return;
    }
    m_sortedRows.erase(sorted);
    const auto filtered = std::find(m_filteredRows.begin(), m_filteredRows.end(), listRow);
    // A row hidden by the filter leaves without a word to the views.
    if (filtered == m_filteredRows.end())
        return;
    const int position = int(filtered - m_filteredRows.begin());
    beginRemoveRows(QModelIndex(), position, position);
    m_filteredRows.erase(filtered);
    endRemoveRows();
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "AttendanceModel.h"

#include "AttendanceDataSet.h"
#include "Field.h"
#include "ModelRoles.h"
#include "RecordRules.h"
#include "WallTime.h"

#include <QCollator>

#include <algorithm>
#include <limits>
#include <numeric>

using namespace RecordRules;

namespace {

constexpr quint32 NoRank = std::numeric_limits<quint32>::max();
constexpr quint32 NewRank = NoRank - 1;

// Stable least-significant-digit radix sort of rows by keys (keys[i] belongs to rows[i]), 11 bits
// a pass, only over the bits in which the keys differ: a million rows in a few milliseconds a
// pass, where a comparison sort takes a hundred.
void radixSort(std::vector<int> &rows, std::vector<quint64> &keys)
{
    constexpr int DigitBits = 11;
    constexpr size_t Buckets = size_t(1) << DigitBits;
    if (rows.size() < 2)
        return;
    const auto [low, high] = std::minmax_element(keys.begin(), keys.end());
    const quint64 lowest = *low;
    const quint64 span = *high - lowest;
    std::vector<int> rowsOut(rows.size());
    std::vector<quint64> keysOut(keys.size());
    std::vector<size_t> start(Buckets + 1);
    for (int shift = 0; shift < 64 && (span >> shift) != 0; shift += DigitBits) {
        auto digit = [&](quint64 key) { return size_t(((key - lowest) >> shift) & (Buckets - 1)); };
        std::fill(start.begin(), start.end(), 0);
        for (const quint64 key : keys)
            ++start[digit(key) + 1];
        std::partial_sum(start.begin(), start.end(), start.begin());
        for (size_t i = 0; i < rows.size(); ++i) {
            const size_t to = start[digit(keys[i])]++;
            rowsOut[to] = rows[i];
            keysOut[to] = keys[i];
        }
        rows.swap(rowsOut);
        keys.swap(keysOut);
    }
}

} // namespace

AttendanceModel::AttendanceModel(AttendanceDataSet *dataSet, QObject *parent)
    : QAbstractTableModel(parent), m_dataSet(dataSet),
      m_conditions(size_t(AttendanceDataSet::FieldCount)),
      m_textRanks(size_t(AttendanceDataSet::FieldCount))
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
    return parent.isValid() ? 0 : int(shown().size());
}

int AttendanceModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : AttendanceDataSet::FieldCount;
}

QVariant AttendanceModel::data(const QModelIndex &index, int role) const
{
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
        for (const SortKey &key : m_sortKeys) {
            if (key.column == section)
                return QVariant::fromValue(key.order);
        }
        return {};
    case ModelRoles::FilterKindRole:
        if (columnKind(section) != ColumnKind::DateTime)
            return QVariant::fromValue(ModelRoles::FilterKind::Text);
        return QVariant::fromValue(isTimeOfDay(section) ? ModelRoles::FilterKind::Time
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
    if (keys == m_sortKeys)
        return;
    beginResetModel();
    m_sortKeys = keys;
    sortAll();
    filterAll();
    endResetModel();
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    emit currentViewRowChanged(m_dataSet ? viewRow(m_dataSet->currentRow()) : -1);
}

QString AttendanceModel::filterText(int column) const
{
    const std::optional<Condition> &condition = m_conditions.at(size_t(column));
    return condition ? condition->entry : QString();
}

bool AttendanceModel::isFilterValid(int column) const
{
    const std::optional<Condition> &condition = m_conditions.at(size_t(column));
    return !condition || condition->filter.kind != Filter::Kind::Invalid;
}

void AttendanceModel::setFilterText(int column, const QString &text)
{
    const QString entry = text.trimmed();
    if (entry == filterText(column))
        return;
    std::optional<Condition> &condition = m_conditions.at(size_t(column));
    if (entry.isEmpty())
        condition.reset();
    else
        condition = parseCondition(column, entry);
    rearrange();
    emit headerDataChanged(Qt::Horizontal, column, column);
}

int AttendanceModel::listRow(int viewRow) const
{
    const std::vector<int> &rows = shown();
    return viewRow >= 0 && size_t(viewRow) < rows.size() ? rows[size_t(viewRow)] : -1;
}

int AttendanceModel::viewRow(int listRow) const
{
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
    if (m_dataSet && row >= 0)
        m_dataSet->setCurrentRow(row);
}

QString AttendanceModel::displayText(int listRow, int column) const
{
    if (!m_dataSet || m_dataSet->isNull(listRow, column))
        return {};
    switch (columnKind(column)) {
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

AttendanceModel::ColumnKind AttendanceModel::columnKind(int column) const
{
    switch (m_dataSet->fields().at(column)->kind()) {
    case TField::Kind::Integer:
    case TField::Kind::AutoInc:
        return ColumnKind::Integer;
    case TField::Kind::DateTime:
        return ColumnKind::DateTime;
    default:
        return ColumnKind::Text;
    }
}

// A date-time whose display format shows no part of the date holds a time of day.
bool AttendanceModel::isTimeOfDay(int column) const
{
    return columnKind(column) == ColumnKind::DateTime &&
           showsTimeOfDay(m_dataSet->fields().at(column)->displayFormat);
}

AttendanceModel::Condition AttendanceModel::parseCondition(int column, const QString &entry) const
{
    Condition condition;
    condition.entry = entry;
    condition.filter = Filter::parse(columnKind(column), isTimeOfDay(column), entry);
    return condition;
}

bool AttendanceModel::accepts(int listRow) const
{
    for (size_t column = 0; column < m_conditions.size(); ++column) {
        const std::optional<Condition> &condition = m_conditions[column];
        if (condition && !matches(*condition, int(column), listRow))
            return false;
    }
    return true;
}

bool AttendanceModel::matches(const Condition &condition, int column, int listRow) const
{
    if (condition.filter.kind == Filter::Kind::Text)
        return matchesText(condition, m_dataSet->textId(listRow, column));
    return condition.filter.passes(value(listRow, column));
}

std::optional<qint64> AttendanceModel::value(int listRow, int column) const
{
    if (m_dataSet->isNull(listRow, column))
        return std::nullopt;
    return m_dataSet->integerValue(listRow, column);
}

// Texts repeat over many rows, so each distinct text (one id of the list) is matched once.
bool AttendanceModel::matchesText(const Condition &condition, quint32 textId) const
{
    std::vector<quint8> &verdicts = condition.verdicts;
    if (textId >= verdicts.size())
        verdicts.resize(m_dataSet->textIdCount(), Unknown);
    quint8 &verdict = verdicts[textId];
    if (verdict == Unknown)
        verdict = condition.filter.passesText(m_dataSet->textOfId(textId)) ? Match : NoMatch;
    return verdict == Match;
}

// One entry per distinct value, in ascending order, in the form the filter row takes.
QStringList AttendanceModel::filterValues(int column) const
{
    if (!m_dataSet || column < 0 || column >= columnCount())
        return {};
    const AttendanceDataSet &list = *m_dataSet;
    const int count = list.recordCount();
    QStringList values;
    if (columnKind(column) == ColumnKind::Text) {
        std::vector<bool> used(list.textIdCount(), false);
        for (int row = 0; row < count; ++row)
            used[list.textId(row, column)] = true;
        for (quint32 id = 1; id < used.size(); ++id) {
            if (used[id])
                values.append(list.textOfId(id));
        }
        std::sort(values.begin(), values.end(), [](const QString &a, const QString &b) {
            return QString::localeAwareCompare(a, b) < 0;
        });
        return values;
    }
    const ColumnKind kind = columnKind(column);
    const bool timeOfDay = isTimeOfDay(column);
    std::vector<qint64> keys;
    keys.reserve(size_t(count));
    for (int row = 0; row < count; ++row) {
        if (!list.isNull(row, column))
            keys.push_back(filterKey(kind, timeOfDay, list.integerValue(row, column)));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    values.reserve(qsizetype(keys.size()));
    for (const qint64 key : keys)
        values.append(filterEntry(kind, timeOfDay, key));
    return values;
}

int AttendanceModel::compareRows(int a, int b) const
{
    const AttendanceDataSet &list = *m_dataSet;
    for (const SortKey &key : m_sortKeys) {
        const int order =
            columnKind(key.column) == ColumnKind::Text
                ? compareTexts(list.textValue(a, key.column), list.textValue(b, key.column))
                : compareValues(value(a, key.column), value(b, key.column));
        if (order != 0)
            return key.order == Qt::DescendingOrder ? -order : order;
    }
    return 0;
}

bool AttendanceModel::lessThan(int a, int b) const
{
    const int order = compareRows(a, b);
    return order != 0 ? order < 0 : m_dataSet->listOrderLess(a, b);
}

// The collation ranks are worked out once per distinct text, from the collator's sort keys
// (the same order as QString::localeAwareCompare), and kept: texts repeat over millions of rows,
// and a batch of a streamed read or a header click then costs one look-up per row.
const std::vector<quint32> &AttendanceModel::textRanks(int column,
                                                       const std::vector<int> &rows) const
{
    const AttendanceDataSet &list = *m_dataSet;
    std::vector<quint32> &ranks = m_textRanks[size_t(column)];
    if (ranks.size() < list.textIdCount())
        ranks.resize(list.textIdCount(), NoRank);
    bool complete = true;
    for (const int row : rows) {
        if (ranks[list.textId(row, column)] == NoRank) {
            complete = false;
            ranks[list.textId(row, column)] = NewRank;
        }
    }
    if (complete)
        return ranks;
    const QCollator collator;
    std::vector<std::pair<QCollatorSortKey, quint32>> keyed;
    for (quint32 id = 0; id < ranks.size(); ++id) {
        if (ranks[id] != NoRank)
            keyed.emplace_back(collator.sortKey(list.textOfId(id)), id);
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });
    quint32 rank = 0;
    for (size_t i = 0; i < keyed.size(); ++i) {
        if (i > 0 && keyed[i - 1].first.compare(keyed[i].first) != 0)
            ++rank;
        ranks[keyed[i].second] = rank;
    }
    return ranks;
}

std::vector<quint64> AttendanceModel::sortKeys(const std::vector<int> &rows,
                                               const SortKey &key) const
{
    const AttendanceDataSet &list = *m_dataSet;
    const bool descending = key.order == Qt::DescendingOrder;
    std::vector<quint64> keys(rows.size());
    if (columnKind(key.column) == ColumnKind::Text) {
        const std::vector<quint32> &ranks = textRanks(key.column, rows);
        for (size_t i = 0; i < rows.size(); ++i)
            keys[i] = sortKeyOfRank(ranks[list.textId(rows[i], key.column)], descending);
        return keys;
    }
    for (size_t i = 0; i < rows.size(); ++i)
        keys[i] = sortKey(value(rows[i], key.column), descending);
    return keys;
}

void AttendanceModel::sortRows(std::vector<int> &rows) const
{
    for (qsizetype k = m_sortKeys.size() - 1; k >= 0; --k) {
        std::vector<quint64> keys = sortKeys(rows, m_sortKeys[k]);
        radixSort(rows, keys);
    }
}

void AttendanceModel::sortAll()
{
    m_sortedRows.clear();
    if (!m_dataSet)
        return;
    const int count = m_dataSet->recordCount();
    m_sortedRows.reserve(size_t(std::max<qsizetype>(count, m_dataSet->expectedRowCount())));
    // The list's own order: the rows read, then the rows appended since.
    for (const bool appended : {false, true}) {
        for (int row = 0; row < count; ++row) {
            if (m_dataSet->isAppended(row) == appended)
                m_sortedRows.push_back(row);
        }
    }
    sortRows(m_sortedRows);
}

void AttendanceModel::filterAll()
{
    m_filtered = std::any_of(m_conditions.begin(), m_conditions.end(), [](const auto &condition) {
        return condition && condition->filter.kind != Filter::Kind::Invalid;
    });
    m_filteredRows.clear();
    // Text ids change when the list is read again.
    for (const std::optional<Condition> &condition : m_conditions) {
        if (condition)
            condition->verdicts.clear();
    }
    if (!m_filtered)
        return;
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
    for (std::vector<quint32> &ranks : m_textRanks)
        ranks.clear();
    sortAll();
    filterAll();
    endResetModel();
    emit currentViewRowChanged(viewRow(m_dataSet->currentRow()));
}

// A batch of a streamed read: sorted by itself, then merged. Rows come newest first, so in the
// stored order (newest first) the batch mostly goes after every row shown.
void AttendanceModel::onRowsAppended(int first, int count)
{
    std::vector<int> rows(static_cast<size_t>(count));
    std::iota(rows.begin(), rows.end(), first);
    // Read newest first, a batch is mostly in view order already.
    auto less = [this](int a, int b) { return lessThan(a, b); };
    if (!std::is_sorted(rows.begin(), rows.end(), less))
        sortRows(rows);
    if (!m_filtered) {
        merge(m_sortedRows, rows, true);
    } else {
        merge(m_sortedRows, rows, false);
        std::vector<int> accepted;
        std::copy_if(rows.begin(), rows.end(), std::back_inserter(accepted),
                     [this](int row) { return accepts(row); });
        merge(m_filteredRows, accepted, true);
    }
    emit currentViewRowChanged(viewRow(m_dataSet->currentRow()));
}

// Rows that all belong in one place are inserted there. Otherwise they are added at the end
// first, then moved to their places as a change of layout (the view's indexes follow their rows).
void AttendanceModel::merge(std::vector<int> &order, const std::vector<int> &rows, bool notify)
{
    if (rows.empty())
        return;
    auto less = [this](int a, int b) { return lessThan(a, b); };
    const auto start = std::lower_bound(order.begin(), order.end(), rows.front(), less);
    const qsizetype startIndex = start - order.begin();
    // Usually the rows all go in one place (the newest, at the top or the bottom): inserted
    // there, without moving the others.
    if (start == order.end() || !less(*start, rows.back())) {
        if (notify)
            beginInsertRows(QModelIndex(), int(startIndex), int(startIndex + rows.size()) - 1);
        order.insert(start, rows.begin(), rows.end());
        if (notify)
            endInsertRows();
        return;
    }
    // Only the rows between the new ones' first and last place take part in the merge: a batch
    // that ties with the newest rows on the sort keys does not merge the whole list.
    const qsizetype endIndex =
        std::upper_bound(start, order.end(), rows.back(), less) - order.begin();
    if (notify)
        beginInsertRows(QModelIndex(), int(endIndex), int(endIndex + rows.size()) - 1);
    order.insert(order.begin() + endIndex, rows.begin(), rows.end());
    if (notify)
        endInsertRows();
    QList<std::pair<QPersistentModelIndex, int>> kept;
    if (notify) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        for (const QModelIndex &index : persistentIndexList())
            kept.append({index, listRow(index.row())});
    }
    std::inplace_merge(order.begin() + startIndex, order.begin() + endIndex,
                       order.begin() + endIndex + qsizetype(rows.size()), less);
    if (!notify)
        return;
    for (const auto &[index, row] : kept)
        changePersistentIndex(index, this->index(viewRow(row), index.column()));
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void AttendanceModel::onRowInserted(int listRow)
{
    // Rows after an inserted one move down; the list posts at its end, so this rarely runs.
    if (listRow < m_dataSet->recordCount() - 1) {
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
    if (filtered == m_filteredRows.end())
        return;
    const int position = int(filtered - m_filteredRows.begin());
    beginRemoveRows(QModelIndex(), position, position);
    m_filteredRows.erase(filtered);
    endRemoveRows();
}

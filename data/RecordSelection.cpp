// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordSelection.h"

#include "AttendanceDataSet.h"
#include "Field.h"

#include <QCollator>

#include <algorithm>
#include <limits>
#include <numeric>

using namespace RecordRules;

namespace {

// Two reserved marks at the top of the range, where counted ranks are not expected: NoRank for a
// text not met in the rows so far, NewRank for one that was met but still waits for its rank.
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
    // Digits are taken from the distance to the lowest key, so large keys that lie close together
    // stay cheap. Keys from 1000 to 5000 span 4000, which takes two passes; equal keys span 0 and
    // take none.
    const quint64 span = *high - lowest;
    std::vector<int> rowsOut(rows.size());
    std::vector<quint64> keysOut(keys.size());
    std::vector<size_t> start(Buckets + 1);
    for (int shift = 0; shift < 64 && (span >> shift) != 0; shift += DigitBits) {
        auto digit = [&](quint64 key) { return size_t(((key - lowest) >> shift) & (Buckets - 1)); };
        std::fill(start.begin(), start.end(), 0);
        // Each count goes one slot above its digit, so that after the running sum start[d] is the
        // number of rows with a smaller digit, which is the first free place for digit d.
        for (const quint64 key : keys)
            ++start[digit(key) + 1];
        std::partial_sum(start.begin(), start.end(), start.begin());
        // Going forward keeps rows with equal digits in their order. Later passes, and sort() with
        // several keys, depend on this stability.
        for (size_t i = 0; i < rows.size(); ++i) {
            const size_t to = start[digit(keys[i])]++;
            rowsOut[to] = rows[i];
            keysOut[to] = keys[i];
        }
        // Swapping after each pass leaves the result in the caller's vectors, whether the number
        // of passes is odd or even.
        rows.swap(rowsOut);
        keys.swap(keysOut);
    }
}

} // namespace

RecordSelection::RecordSelection(const AttendanceDataSet &list)
    : m_list(list), m_conditions(size_t(AttendanceDataSet::FieldCount)),
      m_textRanks(size_t(AttendanceDataSet::FieldCount))
{}

RecordSelection::ColumnKind RecordSelection::columnKind(int column) const
{
    switch (m_list.fields().at(column)->kind()) {
    case TField::Kind::Integer:
    case TField::Kind::AutoInc:
        return ColumnKind::Integer;
    case TField::Kind::DateTime:
        return ColumnKind::DateTime;
    default:
        return ColumnKind::Text;
    }
}

bool RecordSelection::isTimeOfDay(int column) const
{
    return columnKind(column) == ColumnKind::DateTime &&
           showsTimeOfDay(m_list.fields().at(column)->displayFormat);
}

QString RecordSelection::filterText(int column) const
{
    const std::optional<Condition> &condition = m_conditions.at(size_t(column));
    return condition ? condition->entry : QString();
}

bool RecordSelection::setFilterText(int column, const QString &text)
{
    const QString entry = text.trimmed();
    // The trimmed texts are compared, so added blanks alone are no change. False tells the caller
    // that the selection stays as it is.
    if (entry == filterText(column))
        return false;
    std::optional<Condition> &condition = m_conditions.at(size_t(column));
    if (entry.isEmpty()) {
        condition.reset();
        return true;
    }
    // Starting from a fresh Condition also drops the verdicts cached for the former entry, which
    // would be wrong for the new one.
    condition = Condition{};
    condition->entry = entry;
    condition->filter = Filter::parse(columnKind(column), isTimeOfDay(column), entry);
    return true;
}

bool RecordSelection::isFilterValid(int column) const
{
    const std::optional<Condition> &condition = m_conditions.at(size_t(column));
    return !condition || condition->filter.kind != Filter::Kind::Invalid;
}

bool RecordSelection::filters() const
{
    // An unreadable entry lets every row through, so it does not count as filtering although its
    // text is kept.
    return std::any_of(m_conditions.begin(), m_conditions.end(), [](const auto &condition) {
        return condition && condition->filter.kind != Filter::Kind::Invalid;
    });
}

bool RecordSelection::accepts(int listRow) const
{
    // A row must meet the conditions of all columns; without conditions every row is accepted.
    for (size_t column = 0; column < m_conditions.size(); ++column) {
        const std::optional<Condition> &condition = m_conditions[column];
        if (condition && !matches(*condition, int(column), listRow))
            return false;
    }
    return true;
}

bool RecordSelection::matches(const Condition &condition, int column, int listRow) const
{
    // Text cells are judged by their id through the cache. Sent through Filter::passes(), a text
    // condition would refuse every row.
    if (condition.filter.kind == Filter::Kind::Text)
        return matchesText(condition, m_list.textId(listRow, column));
    return condition.filter.passes(value(listRow, column));
}

std::optional<qint64> RecordSelection::value(int listRow, int column) const
{
    if (m_list.isNull(listRow, column))
        return std::nullopt;
    return m_list.integerValue(listRow, column);
}

// Texts repeat over many rows, so each distinct text (one id of the list) is matched once.
bool RecordSelection::matchesText(const Condition &condition, quint32 textId) const
{
    std::vector<quint8> &verdicts = condition.verdicts;
    // The list may have gained texts since the last call. The new slots start as Unknown and
    // verdicts already reached are kept, which holds only as long as an id keeps its text; see
    // forgetTexts().
    if (textId >= verdicts.size())
        verdicts.resize(m_list.textIdCount(), Unknown);
    quint8 &verdict = verdicts[textId];
    if (verdict == Unknown)
        verdict = condition.filter.passesText(m_list.textOfId(textId)) ? Match : NoMatch;
    return verdict == Match;
}

// One entry per distinct value, in ascending order, in the form the filter row takes.
QStringList RecordSelection::filterValues(int column) const
{
    if (column < 0 || column >= AttendanceDataSet::FieldCount)
        return {};
    const AttendanceDataSet &list = m_list;
    const int count = list.recordCount();
    QStringList values;
    if (columnKind(column) == ColumnKind::Text) {
        std::vector<bool> used(list.textIdCount(), false);
        for (int row = 0; row < count; ++row)
            used[list.textId(row, column)] = true;
        // Counting starts at 1, so the text with id 0 is not offered even when rows hold it.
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
    // std::unique removes only neighbouring duplicates, so the sort must come first. Times
    // 08:30:10 and 08:30:50 both have key 510 and give one entry, "08:30".
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    values.reserve(qsizetype(keys.size()));
    for (const qint64 key : keys)
        values.append(filterEntry(kind, timeOfDay, key));
    return values;
}

int RecordSelection::compareRows(int a, int b) const
{
    const AttendanceDataSet &list = m_list;
    for (const SortKey &key : m_sortKeys) {
        const int order =
            columnKind(key.column) == ColumnKind::Text
                ? compareTexts(list.textValue(a, key.column), list.textValue(b, key.column))
                : compareValues(value(a, key.column), value(b, key.column));
        // The first key that tells the rows apart decides. Both compare functions return -1, 0 or
        // 1, so the negation cannot overflow.
        if (order != 0)
            return key.order == Qt::DescendingOrder ? -order : order;
    }
    return 0;
}

bool RecordSelection::lessThan(int a, int b) const
{
    const int order = compareRows(a, b);
    // Rows equal in every key fall back on the list's own order, which a descending key does not
    // reverse.
    return order != 0 ? order < 0 : m_list.listOrderLess(a, b);
}

// The collation ranks are worked out once per distinct text, from the collator's sort keys
// (the same order as QString::localeAwareCompare), and kept: texts repeat over millions of rows,
// and a batch of a streamed read or a header click then costs one look-up per row.
const std::vector<quint32> &RecordSelection::textRanks(int column,
                                                       const std::vector<int> &rows) const
{
    const AttendanceDataSet &list = m_list;
    std::vector<quint32> &ranks = m_textRanks[size_t(column)];
    if (ranks.size() < list.textIdCount())
        ranks.resize(list.textIdCount(), NoRank);
    bool complete = true;
    for (const int row : rows) {
        if (ranks[list.textId(row, column)] == NoRank) {
            complete = false;
            // The mark makes a text that fills many rows count as new once.
            ranks[list.textId(row, column)] = NewRank;
        }
    }
    // No new text means that the ranks still hold, and the costly collation below is skipped.
    if (complete)
        return ranks;
    const QCollator collator;
    std::vector<std::pair<QCollatorSortKey, quint32>> keyed;
    for (quint32 id = 0; id < ranks.size(); ++id) {
        // Texts ranked by earlier calls are ranked again along with the new ones, since a new text
        // may fall between them: with "a" at 0 and "c" at 1, adding "b" moves "c" to 2. Keys built
        // from earlier ranks must therefore not be mixed with later ones.
        if (ranks[id] != NoRank)
            keyed.emplace_back(collator.sortKey(list.textOfId(id)), id);
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });
    quint32 rank = 0;
    for (size_t i = 0; i < keyed.size(); ++i) {
        // Texts that collate as equal share a rank, so they tie and the next sort key decides.
        if (i > 0 && keyed[i - 1].first.compare(keyed[i].first) != 0)
            ++rank;
        ranks[keyed[i].second] = rank;
    }
    return ranks;
}

std::vector<quint64> RecordSelection::keysOf(const std::vector<int> &rows, const SortKey &key) const
{
    const AttendanceDataSet &list = m_list;
    const bool descending = key.order == Qt::DescendingOrder;
    std::vector<quint64> keys(rows.size());
    if (columnKind(key.column) == ColumnKind::Text) {
        // Asking with these same rows ensures that each text looked up below has a real rank and
        // not one of the two marks.
        const std::vector<quint32> &ranks = textRanks(key.column, rows);
        for (size_t i = 0; i < rows.size(); ++i)
            keys[i] = sortKeyOfRank(ranks[list.textId(rows[i], key.column)], descending);
        return keys;
    }
    for (size_t i = 0; i < rows.size(); ++i)
        keys[i] = sortKey(value(rows[i], key.column), descending);
    return keys;
}

void RecordSelection::sort(std::vector<int> &rows) const
{
    // The least important key is sorted first and the most important last; as each sort is stable,
    // earlier orders survive among ties. Rows that tie in every key keep the order they came in,
    // so they must arrive in list order for the result to agree with lessThan().
    for (qsizetype k = m_sortKeys.size() - 1; k >= 0; --k) {
        // Keys are built anew in each round, because the round before has moved the rows and
        // keys[i] must belong to rows[i].
        std::vector<quint64> keys = keysOf(rows, m_sortKeys[k]);
        radixSort(rows, keys);
    }
}

// Verdicts and ranks are kept by text id.
void RecordSelection::forgetTexts()
{
    // Needed before ids are given to other texts, or an old rank or verdict would be applied to a
    // new text. The entries and their parsed filters stay in force, and the caches fill again on
    // the next use.
    for (std::vector<quint32> &ranks : m_textRanks)
        ranks.clear();
    for (const std::optional<Condition> &condition : m_conditions) {
        if (condition)
            condition->verdicts.clear();
    }
}

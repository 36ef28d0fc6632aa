#include "AttendanceModel.h"

#include "AttendanceDataSet.h"
#include "Field.h"
#include "ModelRoles.h"
#include "TextPattern.h"
#include "WallTime.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace {

constexpr qint64 NullValue = std::numeric_limits<qint64>::min();
constexpr qint64 MsPerMinute = 60'000;

int sign(qint64 value)
{
    return (value > 0) - (value < 0);
}

qint64 dayOf(qint64 ms)
{
    const qint64 day = ms / WallTime::MsPerDay;
    return ms % WallTime::MsPerDay < 0 ? day - 1 : day;
}

// Display formats are stored in the fields' own notation: "h" hours (24-hour), "n" minutes, "m"
// minutes right after an hour and months elsewhere, "d", "y", "s", "z" as in Qt.
QString qtFormat(const QString &displayFormat)
{
    QString format;
    bool afterHour = false;
    for (const QChar c : displayFormat) {
        switch (c.toLower().unicode()) {
        case u'h':
            format += QLatin1Char('H');
            afterHour = true;
            break;
        case u'n':
            format += QLatin1Char('m');
            break;
        case u'm':
            format += afterHour ? QLatin1Char('m') : QLatin1Char('M');
            break;
        case u'd':
        case u'y':
            format += c.toLower();
            afterHour = false;
            break;
        case u's':
        case u'z':
            format += c.toLower();
            break;
        default:
            format += c;
        }
    }
    return format;
}

// The locale's time format without a time-zone name: stored date-times have no zone.
QString timeFormat()
{
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return format.trimmed();
}

// The locale's short date form with a four-digit year (the filter row's placeholder).
QString entryDateFormat()
{
    QString format = QLocale().dateFormat(QLocale::ShortFormat);
    if (!format.contains(QStringLiteral("yyyy")))
        format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    return format;
}

QDate parseDate(const QString &entry)
{
    for (const QString &format : {entryDateFormat(), QStringLiteral("d.M.yyyy"),
                                  QStringLiteral("d/M/yyyy"), QStringLiteral("yyyy-MM-dd")}) {
        const QDate date = QLocale().toDate(entry, format);
        if (date.isValid())
            return date;
    }
    return QLocale().toDate(entry, QLocale::ShortFormat);
}

QTime parseTime(const QString &entry)
{
    for (const char *format : {"H:mm", "H:mm:ss", "H.mm"}) {
        const QTime time = QTime::fromString(entry, QString::fromLatin1(format));
        if (time.isValid())
            return time;
    }
    return QLocale().toTime(entry, QLocale::ShortFormat);
}

} // namespace

AttendanceModel::AttendanceModel(AttendanceDataSet *dataSet, QObject *parent)
    : QAbstractTableModel(parent), m_dataSet(dataSet),
      m_conditions(size_t(AttendanceDataSet::FieldCount))
{
    connect(dataSet, &DataSet::rowsReset, this, &AttendanceModel::onRowsReset);
    connect(dataSet, &DataSet::rowInserted, this, &AttendanceModel::onRowInserted);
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
    const qint64 ms = m_dataSet->integerValue(listRow, column);
    const QDate date = WallTime::date(ms);
    const QTime time = QTime::fromMSecsSinceStartOfDay(WallTime::msOfDay(ms));
    const QString &displayFormat = m_dataSet->fields().at(column)->displayFormat;
    if (isTimeOfDay(column))
        return QLocale().toString(time, qtFormat(displayFormat));
    if (!displayFormat.isEmpty())
        return QLocale().toString(QDateTime(date, time, Qt::UTC), qtFormat(displayFormat));
    const QString dateText = QLocale().toString(date, QLocale::ShortFormat);
    if (time == QTime(0, 0))
        return dateText;
    return dateText + QLatin1Char(' ') + QLocale().toString(time, timeFormat());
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
    const QString &displayFormat = m_dataSet->fields().at(column)->displayFormat;
    if (columnKind(column) != ColumnKind::DateTime || displayFormat.isEmpty())
        return false;
    const QString format = qtFormat(displayFormat);
    return !format.contains(QLatin1Char('d')) && !format.contains(QLatin1Char('M')) &&
           !format.contains(QLatin1Char('y'));
}

AttendanceModel::Condition AttendanceModel::parseCondition(int column, const QString &entry) const
{
    Condition condition;
    condition.entry = entry;
    switch (columnKind(column)) {
    case ColumnKind::Text:
        condition.kind = Condition::Kind::Text;
        break;
    case ColumnKind::Integer: {
        bool ok = false;
        condition.number = entry.toLongLong(&ok);
        condition.kind = TextPattern::hasWildcard(entry) ? Condition::Kind::Pattern
                         : ok                            ? Condition::Kind::Integer
                                                         : Condition::Kind::Nothing;
        break;
    }
    case ColumnKind::DateTime:
        if (isTimeOfDay(column)) {
            const QTime time = parseTime(entry);
            condition.kind = time.isValid() ? Condition::Kind::Minute : Condition::Kind::Nothing;
            condition.number = time.hour() * 60 + time.minute();
        } else {
            const QDate date = parseDate(entry);
            condition.kind = date.isValid() ? Condition::Kind::Day : Condition::Kind::Nothing;
            condition.number = date.isValid() ? dayOf(WallTime::fromDate(date)) : 0;
        }
        break;
    }
    if (condition.kind == Condition::Kind::Pattern || condition.kind == Condition::Kind::Text)
        condition.text = std::make_shared<const TextPattern>(entry);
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
    const AttendanceDataSet &list = *m_dataSet;
    switch (condition.kind) {
    case Condition::Kind::Nothing:
        return false;
    case Condition::Kind::Text:
        return matchesText(condition, list.textId(listRow, column));
    case Condition::Kind::Pattern:
        return !list.isNull(listRow, column) &&
               condition.text->matches(QString::number(list.integerValue(listRow, column)));
    case Condition::Kind::Integer:
        return !list.isNull(listRow, column) &&
               list.integerValue(listRow, column) == condition.number;
    case Condition::Kind::Day:
        return !list.isNull(listRow, column) &&
               dayOf(list.integerValue(listRow, column)) == condition.number;
    case Condition::Kind::Minute:
        return !list.isNull(listRow, column) &&
               WallTime::msOfDay(list.integerValue(listRow, column)) / MsPerMinute ==
                   condition.number;
    }
    return false;
}

// Texts repeat over many rows, so each distinct text (one id of the list) is matched once.
bool AttendanceModel::matchesText(const Condition &condition, quint32 textId) const
{
    std::vector<quint8> &verdicts = condition.verdicts;
    if (textId >= verdicts.size())
        verdicts.resize(m_dataSet->textIdCount(), Unknown);
    quint8 &verdict = verdicts[textId];
    if (verdict == Unknown)
        verdict = condition.text->matches(m_dataSet->textOfId(textId)) ? Match : NoMatch;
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
    const bool minutes = isTimeOfDay(column);
    const bool days = columnKind(column) == ColumnKind::DateTime && !minutes;
    std::vector<qint64> keys;
    keys.reserve(size_t(count));
    for (int row = 0; row < count; ++row) {
        if (list.isNull(row, column))
            continue;
        const qint64 value = list.integerValue(row, column);
        keys.push_back(days      ? dayOf(value)
                       : minutes ? WallTime::msOfDay(value) / MsPerMinute
                                 : value);
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    values.reserve(qsizetype(keys.size()));
    for (const qint64 key : keys) {
        if (days)
            values.append(
                QLocale().toString(WallTime::date(key * WallTime::MsPerDay), entryDateFormat()));
        else if (minutes)
            values.append(QTime(int(key / 60), int(key % 60)).toString(QStringLiteral("HH:mm")));
        else
            values.append(QString::number(key));
    }
    return values;
}

int AttendanceModel::compareRows(int a, int b) const
{
    const AttendanceDataSet &list = *m_dataSet;
    for (const SortKey &key : m_sortKeys) {
        int order = 0;
        if (columnKind(key.column) == ColumnKind::Text) {
            order = sign(QString::localeAwareCompare(list.textValue(a, key.column),
                                                     list.textValue(b, key.column)));
        } else {
            const qint64 va =
                list.isNull(a, key.column) ? NullValue : list.integerValue(a, key.column);
            const qint64 vb =
                list.isNull(b, key.column) ? NullValue : list.integerValue(b, key.column);
            order = va < vb ? -1 : va > vb ? 1 : 0;
        }
        if (order != 0)
            return key.order == Qt::DescendingOrder ? -order : order;
    }
    return 0;
}

bool AttendanceModel::lessThan(int a, int b) const
{
    const int order = compareRows(a, b);
    return order != 0 ? order < 0 : a < b;
}

// One comparable number per row: the value of an integer or date-time column (null first), or
// the rank of a text among the column's distinct texts in collation order. Texts repeat (names,
// card numbers), so only the distinct ones go through the collation; they are told apart by
// their address in the list's text pool, which holds each text once.
std::vector<qint64> AttendanceModel::sortValues(int column) const
{
    const AttendanceDataSet &list = *m_dataSet;
    const int count = list.recordCount();
    std::vector<qint64> values(size_t(count), 0);
    if (columnKind(column) != ColumnKind::Text) {
        for (int row = 0; row < count; ++row)
            values[size_t(row)] =
                list.isNull(row, column) ? NullValue : list.integerValue(row, column);
        return values;
    }
    std::unordered_map<const QString *, qint64> rankOf;
    std::vector<const QString *> texts(static_cast<size_t>(count));
    for (int row = 0; row < count; ++row) {
        texts[size_t(row)] = &list.textValue(row, column);
        rankOf.try_emplace(texts[size_t(row)], 0);
    }
    std::vector<const QString *> distinct;
    distinct.reserve(rankOf.size());
    for (const auto &entry : rankOf)
        distinct.push_back(entry.first);
    std::sort(distinct.begin(), distinct.end(), [](const QString *a, const QString *b) {
        return QString::localeAwareCompare(*a, *b) < 0;
    });
    qint64 rank = 0;
    for (size_t i = 0; i < distinct.size(); ++i) {
        if (i > 0 && QString::localeAwareCompare(*distinct[i - 1], *distinct[i]) != 0)
            ++rank;
        rankOf[distinct[i]] = rank;
    }
    for (int row = 0; row < count; ++row)
        values[size_t(row)] = rankOf[texts[size_t(row)]];
    return values;
}

void AttendanceModel::sortAll()
{
    const int count = m_dataSet ? m_dataSet->recordCount() : 0;
    m_sortedRows.resize(size_t(count));
    std::iota(m_sortedRows.begin(), m_sortedRows.end(), 0);
    if (count == 0 || m_sortKeys.isEmpty())
        return;
    // The keys of a row side by side, so the comparisons read plain integers.
    const size_t keyCount = size_t(m_sortKeys.size());
    std::vector<qint64> keys(size_t(count) * keyCount);
    std::vector<bool> descending(keyCount);
    for (size_t k = 0; k < keyCount; ++k) {
        const std::vector<qint64> values = sortValues(m_sortKeys[qsizetype(k)].column);
        for (size_t row = 0; row < size_t(count); ++row)
            keys[row * keyCount + k] = values[row];
        descending[k] = m_sortKeys[qsizetype(k)].order == Qt::DescendingOrder;
    }
    std::sort(m_sortedRows.begin(), m_sortedRows.end(), [&](int a, int b) {
        const qint64 *ka = &keys[size_t(a) * keyCount];
        const qint64 *kb = &keys[size_t(b) * keyCount];
        for (size_t k = 0; k < keyCount; ++k) {
            if (ka[k] != kb[k])
                return (ka[k] < kb[k]) != descending[k];
        }
        return a < b;
    });
}

void AttendanceModel::filterAll()
{
    m_filtered = std::any_of(m_conditions.begin(), m_conditions.end(),
                             [](const std::optional<Condition> &c) { return c.has_value(); });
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
    sortAll();
    filterAll();
    endResetModel();
    emit currentViewRowChanged(viewRow(m_dataSet->currentRow()));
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

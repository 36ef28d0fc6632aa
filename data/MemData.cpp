// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemData.h"

#include "CodePage.h"
#include "Field.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace {

// Holds rows in memory beside one separate pending row, and finds rows by text through indexes
// built on demand. Insert and Edit fill the pending row, setFieldValue writes only there, and Post
// moves it into the list while Cancel empties it. Moving, locating and beginning an insert go
// through finishPending first, which picks one of those two. Post and Delete also update or drop
// the indexes, which hold row positions and have to match the list before the next lookup. String
// fields are declared while the table is closed, then Open starts it.
constexpr int RecIdField = 0;

// An empty text passes too, so empty cells are indexed by value like digit texts. Digits of other
// scripts do not count and are compared by collation.
bool isDigits(const QString &text)
{
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// The user's locale collation; its default strength keeps letter case significant.
bool sameText(const QString &stored, const QString &sought)
{
    return QString::localeAwareCompare(stored, sought) == 0;
}

} // namespace

MemData::MemData(QObject *owner, const QString &name) : DataSet(name, owner)
{
    TField *recId = addField(new TField(this, QStringLiteral("RecId"), TField::Kind::Integer));
    recId->readOnly = true;
    // RecId gets a slot that is never built, so that m_indexes can be addressed by field index
    // without an offset.
    m_indexes.append(LookupIndex());
}

TField *MemData::addStringField(const QString &name, int sizeBytes)
{
    if (active())
        fail(QStringLiteral("Cannot perform this operation on an open dataset"));
    m_indexes.append(LookupIndex());
    return addField(new TField(this, name, TField::Kind::AnsiString, sizeBytes));
}

void MemData::Open()
{
    if (active())
        return;
    // m_lastRecId is left as it is, so numbering goes on when the table is opened again.
    m_rows.clear();
    m_current = -1;
    dropIndexes();
    setState(State::Browse);
    emit rowsReset();
}

int MemData::recordCount() const
{
    return int(m_rows.size());
}

int MemData::currentRow() const
{
    return m_current;
}

QVariant MemData::fieldValue(int fieldIndex) const
{
    // During an insert RecId already reads as the number the row gets if it is posted.
    if (state() == State::Insert || state() == State::Edit)
        return valueOf(m_pending, fieldIndex);
    if (m_current < 0)
        return QVariant();
    return valueOf(m_rows.at(m_current), fieldIndex);
}

QVariant MemData::rowValue(int row, int fieldIndex) const
{
    return valueOf(m_rows.at(row), fieldIndex);
}

void MemData::setFieldValue(int fieldIndex, const QVariant &value)
{
    if (state() != State::Insert && state() != State::Edit)
        fail(QStringLiteral("Dataset not in edit or insert mode"));
    const TField *field = fields().at(fieldIndex);
    if (field->readOnly)
        fail(QStringLiteral("Field '%1' cannot be modified").arg(field->fieldName()));
    // RecId has no entry in texts; its read-only check above keeps the index here from becoming
    // -1. Encoding now, limited to the field size, means the pending row holds the very bytes that
    // will be stored.
    m_pending.texts[fieldIndex - 1] = CodePage::encode(value.toString(), field->size());
    m_pendingAssigned = true;
}

void MemData::Insert()
{
    checkActive();
    // Has to come first, since posting raises m_lastRecId. With m_lastRecId 7 and row 8 pending,
    // the new row becomes 9 if that one is posted, and 8 again if it is dropped.
    finishPending();
    // The number is taken only when the row is posted, so a dropped row uses none up.
    m_pending = Row{m_lastRecId + 1, QList<QByteArray>(fields().size() - 1)};
    m_pendingAssigned = false;
    setState(State::Insert);
}

void MemData::Edit()
{
    checkActive();
    if (state() != State::Browse)
        return;
    if (m_rows.isEmpty()) {
        Insert();
        return;
    }
    // The edit works on a copy, so the stored row stays intact for Cancel and for the comparison
    // in finishPending.
    m_pending = m_rows.at(m_current);
    m_pendingAssigned = false;
    setState(State::Edit);
}

void MemData::Post()
{
    if (state() == State::Insert) {
        const int row = insertPosition();
        m_lastRecId = m_pending.recId;
        // From here to setState the state still says Insert although the pending row is empty, so
        // a receiver of rowInserted has to read the row with rowValue, not fieldValue.
        m_rows.insert(row, std::exchange(m_pending, Row()));
        m_current = row;
        indexRowStored(row);
        emit rowInserted(row);
        setState(State::Browse);
        emit currentRowChanged(row);
    } else if (state() == State::Edit) {
        Row &stored = m_rows[m_current];
        // Runs before the stored row is overwritten, as it needs old and new bytes side by side;
        // indexes of unchanged fields survive the edit.
        for (int i = 0; i < stored.texts.size(); ++i) {
            if (stored.texts.at(i) != m_pending.texts.at(i))
                m_indexes[i + 1] = LookupIndex();
        }
        stored = std::exchange(m_pending, Row());
        emit rowChanged(m_current);
        setState(State::Browse);
    } else {
        fail(QStringLiteral("Dataset not in edit or insert mode"));
    }
}

void MemData::Cancel()
{
    if (state() != State::Insert && state() != State::Edit)
        return;
    m_pending = Row();
    setState(State::Browse);
}

void MemData::Delete()
{
    checkActive();
    if (state() == State::Insert) {
        Cancel();
        return;
    }
    if (m_rows.isEmpty())
        fail(QStringLiteral("Cannot perform this operation on an empty dataset"));
    const int row = m_current;
    m_rows.removeAt(row);
    // With three rows, deleting row 1 keeps 1 current, now the former row 2; deleting row 2 makes
    // 1 current; deleting the only row gives -1.
    m_current = row < m_rows.size() ? row : int(m_rows.size()) - 1;
    m_pending = Row();
    // The rows above the removed one are now one step closer to the last row, so their indexed
    // distances no longer hold.
    dropIndexes();
    emit rowRemoved(row);
    setState(State::Browse);
    emit currentRowChanged(m_current);
}

void MemData::moveTo(int row)
{
    checkActive();
    if (row < 0 || row >= m_rows.size())
        throw std::out_of_range("MemData::moveTo: no row " + std::to_string(row));
    // Size and position are read before finishPending because Post changes both; a grown list
    // means a new row was stored. With three rows, row 1 current and an insert pending, moveTo(2)
    // stores the new row at 1 and goes on to row 3, while moveTo(0) stays at 0.
    const qsizetype countBefore = m_rows.size();
    const int insertedAt = insertPosition();
    finishPending();
    if (m_rows.size() > countBefore && row >= insertedAt)
        ++row;
    setCurrent(row);
}

bool MemData::Locate(const QString &fieldName, const QString &value)
{
    checkActive();
    finishPending();
    const TField *field = fieldByName(fieldName);
    if (m_rows.isEmpty())
        return false;
    const int row = findRow(field->index(), value);
    if (row < 0)
        return false;
    setCurrent(row);
    return true;
}

void MemData::checkActive() const
{
    if (!active())
        fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

// A new row is kept once anything was assigned, even an empty text. An edit is judged by its
// bytes, so a value typed back to what it was is cancelled and no rowChanged goes out.
void MemData::finishPending()
{
    if (state() == State::Insert) {
        if (m_pendingAssigned)
            Post();
        else
            Cancel();
    } else if (state() == State::Edit) {
        if (m_pending.texts != m_rows.at(m_current).texts)
            Post();
        else
            Cancel();
    }
}

void MemData::setCurrent(int row)
{
    if (row == m_current)
        return;
    m_current = row;
    emit currentRowChanged(row);
}

// In an empty list m_current is -1, and the first row goes to position 0.
int MemData::insertPosition() const
{
    return qMax(m_current, 0);
}

QString MemData::textAt(int row, int fieldIndex) const
{
    return CodePage::decode(m_rows.at(row).texts.at(fieldIndex - 1));
}

QVariant MemData::valueOf(const Row &row, int fieldIndex) const
{
    if (fieldIndex == RecIdField)
        return row.recId;
    return CodePage::decode(row.texts.at(fieldIndex - 1));
}

int MemData::findRow(int fieldIndex, const QString &value)
{
    if (fieldIndex == RecIdField) {
        bool isNumber = false;
        const int recId = value.toInt(&isNumber);
        // A text that is not a number leaves isNumber false, so the loop does not run.
        for (int row = 0; isNumber && row < m_rows.size(); ++row) {
            if (m_rows.at(row).recId == recId)
                return row;
        }
        return -1;
    }
    // Compared as it would be stored, but whole: a sought text is never cut.
    const QString sought = CodePage::decode(CodePage::encode(value));
    // Collation may equate texts that differ as strings, which a hash by value would miss, so
    // anything but digits is compared row by row.
    if (isDigits(sought))
        return findByIndex(fieldIndex, sought);
    return findByScan(fieldIndex, sought, int(m_rows.size()));
}

int MemData::findByScan(int fieldIndex, const QString &sought, int endRow) const
{
    for (int row = 0; row < endRow; ++row) {
        if (sameText(textAt(row, fieldIndex), sought))
            return row;
    }
    return -1;
}

// Takes the digit match from the hash, then looks for an equal row above it among the others. With
// five rows, a digit distance of 1 means row 3; a listed distance of 3 is row 1 and gets compared,
// while distance 0 is row 4 and ends the loop.
int MemData::findByIndex(int fieldIndex, const QString &sought)
{
    const LookupIndex &index = lookupIndex(fieldIndex);
    const int last = int(m_rows.size()) - 1;
    const auto digitRow = index.firstDigitRow.constFind(sought);
    int found = digitRow == index.firstDigitRow.cend() ? -1 : last - *digitRow;
    for (const int distance : index.otherRows) {
        const int row = last - distance;
        if (found >= 0 && row >= found)
            break;
        if (sameText(textAt(row, fieldIndex), sought))
            return row;
    }
    return found;
}

// Builds the index on the first lookup after it was dropped. The reference points into m_indexes,
// so it must not be kept while fields are added.
MemData::LookupIndex &MemData::lookupIndex(int fieldIndex)
{
    LookupIndex &index = m_indexes[fieldIndex];
    // Stored bytes read differently under another code page.
    const QString codePage = CodePage::name();
    if (index.built && index.codePage == codePage)
        return index;
    index = LookupIndex();
    index.built = true;
    index.codePage = codePage;
    index.firstDigitRow.reserve(m_rows.size());
    // Bottom up, so that among equal texts the one highest in the list is written last.
    for (int row = int(m_rows.size()) - 1; row >= 0; --row)
        addToIndex(index, textAt(row, fieldIndex), int(m_rows.size()) - 1 - row);
    return index;
}

// Callers pass growing distances, that is, rows from the bottom up. Overwriting the hash entry
// therefore leaves the topmost row, and prepending keeps otherRows in list order.
void MemData::addToIndex(LookupIndex &index, const QString &text, int distance) const
{
    if (isDigits(text))
        index.firstDigitRow.insert(text, distance);
    else
        index.otherRows.prepend(distance);
}

// The row has to be in m_rows already. When a fourth row is stored at the top it gets distance 3,
// while the former top row moves from 0 to 1 and keeps distance 2.
void MemData::indexRowStored(int row)
{
    // Only a row stored at the top, as a list filled row by row gets them, leaves the other
    // rows' distances from the last row as they were.
    for (int fieldIndex = 1; fieldIndex < m_indexes.size(); ++fieldIndex) {
        LookupIndex &index = m_indexes[fieldIndex];
        if (!index.built)
            continue;
        if (row == 0)
            addToIndex(index, textAt(row, fieldIndex), int(m_rows.size()) - 1);
        else
            index = LookupIndex();
    }
}

void MemData::dropIndexes()
{
    for (LookupIndex &index : m_indexes)
        index = LookupIndex();
}

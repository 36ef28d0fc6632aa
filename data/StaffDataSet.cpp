// SPDX-License-Identifier: GPL-3.0-or-later
#include "StaffDataSet.h"

#include "CodePage.h"
#include "DatabaseError.h"
#include "Field.h"
#include "Queries.h"
#include "ResultColumns.h"
#include "TADOConnection.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include <array>

// Holds the staff rows in memory and serves them by row, by current row and by SICILID. Open()
// connects, binds the fields to the result's columns and reads every row into a local list, which
// adopt() then installs together with a hash from SICILID to row. Rows read elsewhere enter
// through adopt() as well, and takeRows() moves them out again and closes the list. Rows, hash,
// current row and state change together, and the signals go out after that.
StaffDataSet::StaffDataSet(QObject *owner, const QString &name, TADOConnection *connection)
    : DataSet(name, owner), m_connection(connection)
{
    // The order of these fields must agree with FieldIndex: Open() stores each column under
    // field->index() and reads it back by enumerator.
    addField(new TField(this, QStringLiteral("PDKSNO"), TField::Kind::WideString, 20));
    addField(new TField(this, QStringLiteral("SICILID"), TField::Kind::Integer));
    addField(new TField(this, QStringLiteral("ADSOYAD"), TField::Kind::WideString, 101))->readOnly =
        true;
}

StaffDataSet::~StaffDataSet() = default;

void StaffDataSet::Open()
{
    if (active())
        return;
    if (!m_connection)
        throw DatabaseError(QStringLiteral("%1: no database connection").arg(objectName()));
    m_connection->Open();
    TADOConnection::Request request(*m_connection);
    QSqlQuery query = m_connection->select(Queries::staffSelect(m_connection->dialect()));
    const ResultColumns columns(query.record(), m_connection->declaredColumnTypes(query.record()));
    // One slot per FieldIndex enumerator; a further field needs its enumerator too, or its index
    // would lie past the end.
    std::array<int, FieldCount> column{};
    for (TField *field : fields()) {
        // Binding comes before the first row is fetched, so a missing or mismatched column is
        // reported even for an empty result.
        const QString error = columns.bind(*field, column[size_t(field->index())]);
        if (!error.isEmpty())
            fail(error);
    }

    // Rows gather in a local list, so an error halfway leaves the members as they were and the
    // list closed.
    std::vector<Row> rows;
    while (query.next()) {
        request.progress();
        Row row;
        if (query.isNull(column[PDKSNO]))
            row.nulls |= 1u << PDKSNO;
        else
            row.pdksNo = query.value(column[PDKSNO]).toString();
        // Stays false for a null, where no conversion runs, and for a value that is no number;
        // both are then marked null, with sicilId 0.
        bool numeric = false;
        row.sicilId = query.isNull(column[SICILID])
                          ? 0
                          : qint32(query.value(column[SICILID]).toLongLong(&numeric));
        if (!numeric)
            row.nulls |= 1u << SICILID;
        if (query.isNull(column[ADSOYAD]))
            row.nulls |= 1u << ADSOYAD;
        else
            row.adSoyad = CodePage::visibleText(query.value(column[ADSOYAD]).toString());
        rows.push_back(std::move(row));
    }
    // next() returns false at the end of the rows and on a failure alike; only lastError() tells a
    // complete list from a broken one.
    if (query.lastError().isValid())
        throw DatabaseError(m_connection->message(query.lastError()));
    adopt(std::move(rows));
}

void StaffDataSet::adopt(std::vector<Row> rows)
{
    QHash<qint32, int> firstRow;
    // With SICILID 7 in rows 0 and 2, the hash keeps row 0. Null rows are left out, so their
    // stored 0 cannot be found as an id.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!(rows[i].nulls & (1u << SICILID)) && !firstRow.contains(rows[i].sicilId))
            firstRow.insert(rows[i].sicilId, int(i));
    }
    m_rows.swap(rows);
    m_firstRowOfSicilId.swap(firstRow);
    // An empty list is still open, in Browse state, but has no current row.
    m_current = m_rows.empty() ? -1 : 0;
    setState(State::Browse);
    emit rowsReset();
    emit currentRowChanged(m_current);
}

std::vector<StaffDataSet::Row> StaffDataSet::takeRows()
{
    // The rows are swapped out before Close(), which would clear them. A closed list yields an
    // empty vector.
    std::vector<Row> rows;
    rows.swap(m_rows);
    Close();
    return rows;
}

void StaffDataSet::Close()
{
    // Closing a closed list emits no signals.
    if (!active())
        return;
    m_rows.clear();
    m_firstRowOfSicilId.clear();
    m_current = -1;
    setState(State::Closed);
    emit rowsReset();
    emit currentRowChanged(m_current);
}

int StaffDataSet::recordCount() const
{
    return int(m_rows.size());
}

int StaffDataSet::currentRow() const
{
    return m_current;
}

QVariant StaffDataSet::fieldValue(int fieldIndex) const
{
    return m_current < 0 ? QVariant() : rowValue(m_current, fieldIndex);
}

QVariant StaffDataSet::rowValue(int row, int fieldIndex) const
{
    if (row < 0 || row >= recordCount())
        return {};
    const Row &r = m_rows[size_t(row)];
    // One bit per field: nulls of 5 (1 + 4) marks PDKSNO and ADSOYAD as null.
    if (r.nulls & (1u << fieldIndex))
        return {};
    switch (fieldIndex) {
    case PDKSNO:
        return r.pdksNo;
    case SICILID:
        return r.sicilId;
    case ADSOYAD:
        return r.adSoyad;
    default:
        return {};
    }
}

void StaffDataSet::setFieldValue(int, const QVariant &)
{
    fail(QStringLiteral("Dataset not in edit or insert mode"));
}

int StaffDataSet::findSicilId(qint32 sicilId) const
{
    return m_firstRowOfSicilId.value(sicilId, -1);
}

// Unlike rowValue(), this does not check the range: row must lie between 0 and recordCount() - 1.
std::optional<qint32> StaffDataSet::sicilId(int row) const
{
    const Row &r = m_rows[size_t(row)];
    if (r.nulls & (1u << SICILID))
        return std::nullopt;
    return r.sicilId;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "AttendanceRows.h"

#include "DatabaseError.h"
#include "Field.h"
#include "Queries.h"
#include "ResultColumns.h"
#include "RowReaders.h"
#include "TADOConnection.h"

#include <QSqlRecord>

#include <algorithm>
#include <limits>
#include <variant>

// Reads the result of a query into batches of typed rows. The reader's constructor runs the query,
// binds the fields to result columns and picks a row source, SQLite's own or one through Qt;
// read() is then called until it returns false. Rows refer to their texts by number, and each
// batch carries the texts added since the last one. Values that cannot be read are counted per
// field in the batch, and such counts can be summed. The id range of the table is read separately
// and turns an id into a percentage.
void UnreadableValues::add(const UnreadableValues &other)
{
    for (size_t field = 0; field < count.size(); ++field) {
        // Tested before the counts are added: the other's first id is taken only while this side
        // has none.
        if (other.count[field] > 0 && count[field] == 0)
            firstId[field] = other.firstId[field];
        count[field] += other.count[field];
    }
}

// The row source of one read, alive from the first batch to the last.
class AttendanceReader::Source
{
public:
    // The reader's callback uses request through this, so the object must stay at one address,
    // which the unique_ptr in the variant ensures. request is declared first so that it is built
    // before the reader and destroyed after it.
    struct ThroughQt
    {
        ThroughQt(TADOConnection &connection, QSqlQuery &query)
            : request(connection), reader(query, [this] { request.progress(); })
        {}
        TADOConnection::Request request;
        QtRowReader reader;
    };
    // Empty after a binding error and after finish(); read() then adds no rows.
    std::variant<std::monostate, std::unique_ptr<SQLiteRowReader>, std::unique_ptr<ThroughQt>>
        reader;
};

AttendanceReader::AttendanceReader(TADOConnection &connection, const std::vector<TField> &fields,
                                   const QString &sql)
    : m_connection(connection), m_source(std::make_unique<Source>())
{
    m_query = connection.select(sql);
    const ResultColumns columns(m_query.record(), connection.declaredColumnTypes(m_query.record()));
    // -1 marks a field without a column; lookup fields keep it.
    m_column.fill(-1);
    for (const TField &field : fields) {
        if (field.kind() == TField::Kind::Lookup)
            continue;
        const QString error = columns.bind(field, m_column[size_t(field.index())]);
        // Only the first error is kept, though the remaining fields are still bound.
        if (!error.isEmpty() && m_bindErrorField < 0) {
            m_bindError = error;
            m_bindErrorField = field.index();
        }
    }
    m_done = m_bindErrorField >= 0;
    if (m_done)
        return;
    if (sqlite3 *handle = SQLiteRowReader::handleOf(connection.database()))
        m_source->reader = std::make_unique<SQLiteRowReader>(handle, m_query.lastQuery());
    else
        m_source->reader = std::make_unique<Source::ThroughQt>(connection, m_query);
}

AttendanceReader::~AttendanceReader() = default;

void AttendanceReader::finish()
{
    // The Qt reader works on m_query, so it is destroyed before the query is finished.
    m_source->reader = std::monostate();
    m_query.finish();
    m_done = true;
}

bool AttendanceReader::read(AttendanceBatch &batch, int maxRows)
{
    bool more = false;
    // Set only while the batch is empty, so a batch filled by several calls keeps the number of
    // its first text. If 40 texts were given before, its texts are numbered from 40.
    if (batch.rows.empty() && batch.texts.empty())
        batch.firstTextId = m_textsGiven;
    if (!m_done) {
        if (auto *sqlite = std::get_if<std::unique_ptr<SQLiteRowReader>>(&m_source->reader)) {
            more = readWith(**sqlite, batch, maxRows);
        } else if (auto *qt = std::get_if<std::unique_ptr<Source::ThroughQt>>(&m_source->reader)) {
            more = readWith((*qt)->reader, batch, maxRows);
            // Running out of rows and failing both end the loop in readWith; the query's error
            // tells them apart.
            if (m_query.lastError().isValid())
                throw DatabaseError(m_connection.message(m_query.lastError()));
        }
    }
    m_done = !more;
    for (quint32 id = m_textsGiven; id < quint32(m_texts.size()); ++id)
        batch.texts.push_back(m_texts.at(id));
    m_textsGiven = quint32(m_texts.size());
    return more;
}

template <typename Reader>
bool AttendanceReader::readWith(Reader &reader, AttendanceBatch &batch, int maxRows)
{
    using F = AttendanceFields;
    constexpr auto int32Min = std::numeric_limits<qint32>::min();
    constexpr auto int32Max = std::numeric_limits<qint32>::max();
    const auto &column = m_column;
    UnreadableValues &unreadable = batch.unreadable;
    for (int read = 0; read < maxRows; ++read) {
        if (!reader.next())
            return false;
        AttendanceRow row;
        // Read before the other fields so that an unreadable one can be reported with its row's
        // id.
        const std::optional<qint64> id = reader.integer(column[F::PSGIRISID]);
        // A value that is there but cannot be read as its field's kind (or, for an integer,
        // does not fit its 32 bits) is shown empty and counted for the log.
        auto value = [&](int field, std::optional<qint64> read, bool wide) -> qint64 {
            // Date-times use all 64 bits. An integer such as 3000000000 is above 2147483647, so it
            // becomes 0 with its null bit set.
            if (read && (wide || (*read >= int32Min && *read <= int32Max)))
                return *read;
            row.flags |= AttendanceRow::nullBit(field);
            // A true null is flagged but not counted. The count is raised on each unreadable
            // value, and the id is stored only when it was 0 before.
            if (!reader.isNull(column[field]) && unreadable.count[size_t(field)]++ == 0)
                unreadable.firstId[size_t(field)] = id;
            return 0;
        };
        auto integer = [&](int field) {
            return qint32(value(field, reader.integer(column[field]), false));
        };
        auto dateTime = [&](int field) {
            return value(field, reader.dateTime(column[field]), true);
        };
        auto text = [&](int field) -> quint32 {
            if (!reader.isNull(column[field]))
                return reader.text(column[field], m_texts);
            row.flags |= AttendanceRow::nullBit(field);
            return 0;
        };
        row.sicilId = integer(F::SICILID);
        row.tarih = dateTime(F::TARIH);
        row.saat = dateTime(F::SAAT);
        row.tip = text(F::TIP);
        row.aciklama = text(F::ACIKLAMA);
        row.psgirisId = qint32(value(F::PSGIRISID, id, false));
        row.pdksNo = text(F::PDKSNO);
        row.makineNo = integer(F::MAKINENO);
        row.sekli = integer(F::SEKLI);
        batch.rows.push_back(row);
    }
    // maxRows was reached, which does not prove that rows are left: the next call may add none and
    // return false.
    return true;
}

AttendanceIdRange AttendanceIdRange::of(TADOConnection &connection)
{
    QSqlQuery query = connection.select(Queries::attendanceIdRange());
    AttendanceIdRange range;
    if (query.next()) {
        auto id = [&](int column) -> std::optional<qint64> {
            bool ok = false;
            const qint64 value = query.value(column).toLongLong(&ok);
            // A null or a value that is no number leaves that end of the range unset, and
            // percentAt then answers 100.
            return !query.isNull(column) && ok ? std::optional<qint64>(value) : std::nullopt;
        };
        range.lowest = id(0);
        range.highest = id(1);
    }
    if (query.lastError().isValid())
        throw DatabaseError(connection.message(query.lastError()));
    return range;
}

// Ids are read downwards, so progress is the share from the highest id down to this one. With ids
// 1 to 1000, id 751 gives 250 of 1000, or 25, and id 1 gives 100. Ids outside the range are
// clamped to 0 or 100.
int AttendanceIdRange::percentAt(qint64 id) const
{
    if (!lowest || !highest || *highest <= *lowest)
        return 100;
    const double done = double(*highest - id + 1) / double(*highest - *lowest + 1);
    return std::clamp(int(done * 100), 0, 100);
}

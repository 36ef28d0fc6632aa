#include "AttendanceDataSet.h"

#include "CodePage.h"
#include "DatabaseError.h"
#include "Field.h"
#include "Queries.h"
#include "ResultColumns.h"
#include "RowReaders.h"
#include "StaffDataSet.h"
#include "TADOConnection.h"
#include "WallTime.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include <limits>

namespace {

constexpr quint16 bit(int fieldIndex)
{
    return quint16(1u << fieldIndex);
}

// In Row::nulls above the field bits: the row waits in the journal for the database.
constexpr quint16 PendingBit = quint16(1u << 15);
static_assert(AttendanceDataSet::FieldCount < 15);

} // namespace

AttendanceDataSet::AttendanceDataSet(QObject *owner, const QString &name,
                                     TADOConnection *connection, StaffDataSet *staff)
    : DataSet(name, owner), m_connection(connection), m_staff(staff)
{
    addField(new TField(this, QStringLiteral("SICILID"), TField::Kind::Integer));
    addField(new TField(this, QStringLiteral("TARIH"), TField::Kind::DateTime));
    addField(new TField(this, QStringLiteral("SAAT"), TField::Kind::DateTime))->displayFormat =
        QStringLiteral("hh:nn");
    addField(new TField(this, QStringLiteral("PERSONEL"), TField::Kind::Lookup, PersonelBytes));
    addField(new TField(this, QStringLiteral("TIP"), TField::Kind::WideString, 5));
    addField(new TField(this, QStringLiteral("ACIKLAMA"), TField::Kind::WideString, 50));
    addField(new TField(this, QStringLiteral("PSGIRISID"), TField::Kind::AutoInc))->readOnly = true;
    addField(new TField(this, QStringLiteral("PDKSNO"), TField::Kind::WideString, 20));
    addField(new TField(this, QStringLiteral("MAKINENO"), TField::Kind::Integer));
    addField(new TField(this, QStringLiteral("SEKLI"), TField::Kind::Integer));
}

AttendanceDataSet::~AttendanceDataSet() = default;

void AttendanceDataSet::Open()
{
    if (active())
        return;
    if (!m_connection)
        throw DatabaseError(QStringLiteral("%1: no database connection").arg(objectName()));
    m_connection->Open();
    TADOConnection::Request request(*m_connection);
    QSqlQuery query = m_connection->select(Queries::attendanceSelect(m_connection->dialect()));
    const ResultColumns columns(query.record(), m_connection->declaredColumnTypes(query.record()));

    // Fields bind in their declared order; the first failure is raised at its field's turn:
    // before PERSONEL opens the staff list, or after it.
    ColumnMap column;
    column.fill(-1);
    QString bindError;
    int bindErrorField = -1;
    for (TField *field : fields()) {
        if (field->kind() == TField::Kind::Lookup)
            continue;
        const QString error = columns.bind(*field, column[size_t(field->index())]);
        if (!error.isEmpty() && bindErrorField < 0) {
            bindError = error;
            bindErrorField = field->index();
        }
    }
    if (bindErrorField >= 0 && bindErrorField < PERSONEL)
        fail(bindError);

    RowStore<Row> rows;
    StringPool texts;
    Unreadable unreadable;
    if (bindErrorField < 0)
        readRows(query, column, rows, texts, unreadable, [&request] { request.progress(); });
    // The result is released before the staff list runs its own query on the same connection
    // (SQL Server allows one active result per connection).
    query.finish();

    if (m_staff && !m_staff->active())
        m_staff->Open();
    if (bindErrorField >= 0)
        fail(bindError);

    m_personelIds.clear();
    m_pendingRows.clear();
    fillPersonel(rows, texts);
    m_rows.swap(rows);
    std::swap(m_texts, texts);
    m_current = m_rows.isEmpty() ? -1 : 0;
    m_pending = {};
    m_assigned = 0;
    setState(State::Browse);
    emit rowsReset();
    emit currentRowChanged(m_current);
    reportUnreadable(unreadable);
}

void AttendanceDataSet::reportUnreadable(const Unreadable &unreadable)
{
    for (const TField *field : fields()) {
        const int index = field->index();
        if (unreadable.count[size_t(index)] == 0)
            continue;
        const std::optional<qint64> id = unreadable.firstId[size_t(index)];
        emit unreadableValues(
            QStringLiteral("***** PSGIRIS.%1: %2 değer alanın türünde okunamadı, boş gösteriliyor "
                           "(ilk satır PSGIRISID %3) *****")
                .arg(field->fieldName())
                .arg(unreadable.count[size_t(index)])
                .arg(id ? QString::number(*id) : QStringLiteral("boş")));
    }
}

void AttendanceDataSet::readRows(QSqlQuery &query, const ColumnMap &column, RowStore<Row> &rows,
                                 StringPool &texts, Unreadable &unreadable,
                                 const std::function<void()> &progress) const
{
    if (sqlite3 *handle = SQLiteRowReader::handleOf(m_connection->database())) {
        SQLiteRowReader reader(handle, query.lastQuery());
        readRowsWith(reader, column, rows, texts, unreadable);
        return;
    }
    QtRowReader reader(query, progress);
    readRowsWith(reader, column, rows, texts, unreadable);
    if (query.lastError().isValid())
        throw DatabaseError(m_connection->message(query.lastError()));
}

template <typename Reader>
void AttendanceDataSet::readRowsWith(Reader &reader, const ColumnMap &column, RowStore<Row> &rows,
                                     StringPool &texts, Unreadable &unreadable)
{
    constexpr auto int32Min = std::numeric_limits<qint32>::min();
    constexpr auto int32Max = std::numeric_limits<qint32>::max();
    while (reader.next()) {
        Row row;
        const std::optional<qint64> id = reader.integer(column[PSGIRISID]);
        // A value that is there but cannot be read as its field's kind (or, for an integer,
        // does not fit its 32 bits) is shown empty and counted for the log.
        auto store = [&](int field, std::optional<qint64> value, auto &target) {
            using Target = decltype(+target);
            const bool fits =
                value && (sizeof(Target) > 4 || (*value >= int32Min && *value <= int32Max));
            if (fits) {
                target = Target(*value);
                return;
            }
            row.nulls |= bit(field);
            if (!reader.isNull(column[field]) && unreadable.count[size_t(field)]++ == 0)
                unreadable.firstId[size_t(field)] = id;
        };
        auto text = [&](int field, quint32 &target) {
            if (reader.isNull(column[field]))
                row.nulls |= bit(field);
            else
                target = reader.text(column[field], texts);
        };
        store(SICILID, reader.integer(column[SICILID]), row.sicilId);
        store(TARIH, reader.dateTime(column[TARIH]), row.tarih);
        store(SAAT, reader.dateTime(column[SAAT]), row.saat);
        text(TIP, row.tip);
        text(ACIKLAMA, row.aciklama);
        store(PSGIRISID, id, row.psgirisId);
        text(PDKSNO, row.pdksNo);
        store(MAKINENO, reader.integer(column[MAKINENO]), row.makineNo);
        store(SEKLI, reader.integer(column[SEKLI]), row.sekli);
        rows.append(row);
    }
}

void AttendanceDataSet::fillPersonel(RowStore<Row> &rows, StringPool &texts)
{
    for (qsizetype i = 0; i < rows.size(); ++i)
        rows[i].personel = personelId(rows[i], texts);
}

quint32 AttendanceDataSet::personelId(const Row &row, StringPool &texts)
{
    if (row.nulls & bit(SICILID) || !m_staff || !m_staff->active())
        return 0;
    const auto cached = m_personelIds.constFind(row.sicilId);
    if (cached != m_personelIds.constEnd())
        return *cached;
    const quint32 id = texts.intern(lookupName(row.sicilId));
    m_personelIds.insert(row.sicilId, id);
    return id;
}

// ADSOYAD of the first staff row with that SICILID, as the 8-bit lookup field holds it: in the
// station code page (unmapped characters become its replacement) and cut to 20 bytes.
QString AttendanceDataSet::lookupName(std::optional<qint32> sicilId) const
{
    if (!sicilId || !m_staff || !m_staff->active())
        return {};
    const int staffRow = m_staff->findSicilId(*sicilId);
    if (staffRow < 0)
        return {};
    return CodePage::decode(CodePage::encode(m_staff->adSoyad(staffRow), PersonelBytes));
}

void AttendanceDataSet::Close()
{
    if (!active())
        return;
    m_rows.clear();
    m_texts.clear();
    m_personelIds.clear();
    m_pendingRows.clear();
    m_current = -1;
    m_pending = {};
    m_assigned = 0;
    setState(State::Closed);
    emit rowsReset();
    emit currentRowChanged(m_current);
}

void AttendanceDataSet::Insert()
{
    if (!active())
        fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
    if (state() == State::Insert) {
        if (m_assigned)
            Post();
        else
            setState(State::Browse);
    }
    m_pending = {};
    m_assigned = 0;
    setState(State::Insert);
}

void AttendanceDataSet::Post()
{
    if (state() != State::Insert)
        return;
    if (!m_connection)
        throw DatabaseError(QStringLiteral("%1: no database connection").arg(objectName()));
    QStringList columns;
    QVariantList values;
    for (TField *field : fields()) {
        if (m_assigned & bit(field->index())) {
            columns << field->fieldName();
            values << parameter(field->index());
        }
    }
    m_connection->execute(Queries::attendanceInsert(columns), values);

    const Row row = rowFromPending();
    m_pending = {};
    m_assigned = 0;
    setState(State::Browse);
    appendRow(row);
}

void AttendanceDataSet::appendRow(const Row &row)
{
    m_rows.append(row);
    m_current = int(m_rows.size() - 1);
    emit rowInserted(m_current);
    emit currentRowChanged(m_current);
}

void AttendanceDataSet::appendPending(qint64 journalId, const EntryRecord &record)
{
    if (!active())
        fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
    Row row = rowFromRecord(record);
    row.nulls |= PendingBit;
    m_pendingRows.insert(journalId, int(m_rows.size()));
    appendRow(row);
}

bool AttendanceDataSet::settlePending(qint64 journalId)
{
    const auto found = m_pendingRows.constFind(journalId);
    if (found == m_pendingRows.constEnd())
        return false;
    const int row = *found;
    m_pendingRows.erase(found);
    m_rows[row].nulls &= quint16(~PendingBit);
    emit rowSettled(row);
    return true;
}

void AttendanceDataSet::appendStored(const EntryRecord &record)
{
    if (!active())
        fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
    appendRow(rowFromRecord(record));
}

bool AttendanceDataSet::isPending(int row) const
{
    return row >= 0 && row < recordCount() && (m_rows[row].nulls & PendingBit);
}

AttendanceDataSet::Row AttendanceDataSet::rowFromRecord(const EntryRecord &record)
{
    Row row;
    row.nulls = bit(SICILID) | bit(TIP) | bit(PSGIRISID) | bit(MAKINENO) | bit(SEKLI);
    row.tarih = storedDateTime(record.tarihMs);
    row.saat = storedDateTime(record.saatMs);
    row.aciklama = m_texts.intern(record.aciklama.left(fields().at(ACIKLAMA)->size()));
    row.pdksNo = m_texts.intern(record.pdksNo.left(fields().at(PDKSNO)->size()));
    row.personel = personelId(row, m_texts);
    return row;
}

qint64 AttendanceDataSet::storedDateTime(qint64 wallMs) const
{
    return m_connection ? m_connection->storedDateTime(wallMs) : wallMs;
}

QVariant AttendanceDataSet::parameter(int fieldIndex) const
{
    const QVariant &value = m_pending[size_t(fieldIndex)];
    switch (fields().at(fieldIndex)->kind()) {
    case TField::Kind::DateTime:
        return m_connection->dateTimeParameter(
            value.isValid() ? std::optional<qint64>(value.toLongLong()) : std::nullopt);
    case TField::Kind::Integer:
    case TField::Kind::AutoInc:
        return value.isValid() ? value : QVariant(QMetaType::fromType<int>());
    default:
        return value.isValid() ? value : QVariant(QMetaType::fromType<QString>());
    }
}

AttendanceDataSet::Row AttendanceDataSet::rowFromPending()
{
    Row row;
    auto isSet = [&](int field) { return m_pending[size_t(field)].isValid(); };
    auto integer = [&](int field, qint32 &target) {
        if (isSet(field))
            target = m_pending[size_t(field)].toInt();
        else
            row.nulls |= bit(field);
    };
    auto dateTime = [&](int field, qint64 &target) {
        if (isSet(field))
            target = storedDateTime(m_pending[size_t(field)].toLongLong());
        else
            row.nulls |= bit(field);
    };
    auto text = [&](int field, quint32 &target) {
        if (isSet(field))
            target = m_texts.intern(m_pending[size_t(field)].toString());
        else
            row.nulls |= bit(field);
    };
    integer(SICILID, row.sicilId);
    dateTime(TARIH, row.tarih);
    dateTime(SAAT, row.saat);
    text(TIP, row.tip);
    text(ACIKLAMA, row.aciklama);
    // The database generates PSGIRISID; nothing reads it back, so the new row leaves it empty.
    row.nulls |= bit(PSGIRISID);
    text(PDKSNO, row.pdksNo);
    integer(MAKINENO, row.makineNo);
    integer(SEKLI, row.sekli);
    row.personel = personelId(row, m_texts);
    return row;
}

int AttendanceDataSet::recordCount() const
{
    return int(m_rows.size());
}

int AttendanceDataSet::currentRow() const
{
    return m_current;
}

void AttendanceDataSet::setCurrentRow(int row)
{
    if (state() != State::Browse || row < 0 || row >= recordCount() || row == m_current)
        return;
    m_current = row;
    emit currentRowChanged(row);
}

QVariant AttendanceDataSet::fieldValue(int fieldIndex) const
{
    if (state() == State::Insert)
        return pendingValue(fieldIndex);
    return m_current < 0 ? QVariant() : rowValue(m_current, fieldIndex);
}

QVariant AttendanceDataSet::pendingValue(int fieldIndex) const
{
    if (fieldIndex == PERSONEL) {
        const QVariant &sicil = m_pending[SICILID];
        const QString name =
            lookupName(sicil.isValid() ? std::optional<qint32>(sicil.toInt()) : std::nullopt);
        return name.isEmpty() ? QVariant() : QVariant(name);
    }
    const QVariant &value = m_pending[size_t(fieldIndex)];
    if (value.isValid() && fields().at(fieldIndex)->kind() == TField::Kind::DateTime)
        return WallTime::toDateTime(value.toLongLong());
    return value;
}

QVariant AttendanceDataSet::rowValue(int row, int fieldIndex) const
{
    if (row < 0 || row >= recordCount() || isNull(row, fieldIndex))
        return {};
    switch (fieldIndex) {
    case TARIH:
    case SAAT:
        return WallTime::toDateTime(integerValue(row, fieldIndex));
    case SICILID:
    case PSGIRISID:
    case MAKINENO:
    case SEKLI:
        return qint32(integerValue(row, fieldIndex));
    default:
        return textValue(row, fieldIndex);
    }
}

bool AttendanceDataSet::isNull(int row, int fieldIndex) const
{
    const Row &r = m_rows[row];
    if (fieldIndex == PERSONEL)
        return r.personel == 0;
    return r.nulls & bit(fieldIndex);
}

qint64 AttendanceDataSet::integerValue(int row, int fieldIndex) const
{
    const Row &r = m_rows[row];
    if (r.nulls & bit(fieldIndex))
        return 0;
    switch (fieldIndex) {
    case SICILID:
        return r.sicilId;
    case TARIH:
        return r.tarih;
    case SAAT:
        return r.saat;
    case PSGIRISID:
        return r.psgirisId;
    case MAKINENO:
        return r.makineNo;
    case SEKLI:
        return r.sekli;
    default:
        return 0;
    }
}

const QString &AttendanceDataSet::textValue(int row, int fieldIndex) const
{
    return m_texts.at(textId(row, fieldIndex));
}

quint32 AttendanceDataSet::textId(int row, int fieldIndex) const
{
    const Row &r = m_rows[row];
    switch (fieldIndex) {
    case PERSONEL:
        return r.personel;
    case TIP:
        return r.tip;
    case ACIKLAMA:
        return r.aciklama;
    case PDKSNO:
        return r.pdksNo;
    default:
        return 0;
    }
}

void AttendanceDataSet::setFieldValue(int fieldIndex, const QVariant &value)
{
    if (state() != State::Insert)
        fail(QStringLiteral("Dataset not in edit or insert mode"));
    const TField &field = *fields().at(fieldIndex);
    if (field.readOnly || field.kind() == TField::Kind::Lookup)
        fail(QStringLiteral("Field '%1' cannot be modified").arg(field.fieldName()));
    m_pending[size_t(fieldIndex)] = normalized(field, value);
    m_assigned |= bit(fieldIndex);
}

// The pending row keeps values in the stored form: integers, WallTime milliseconds, texts cut to
// the field's width.
QVariant AttendanceDataSet::normalized(const TField &field, const QVariant &value) const
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (field.kind()) {
    case TField::Kind::Integer:
    case TField::Kind::AutoInc: {
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        if (!ok || number < std::numeric_limits<qint32>::min() ||
            number > std::numeric_limits<qint32>::max())
            fail(QStringLiteral("'%1' is not a valid integer value").arg(value.toString()));
        return qint32(number);
    }
    case TField::Kind::DateTime: {
        std::optional<qint64> ms;
        if (value.typeId() == QMetaType::QTime)
            // A time alone is a time of day on day zero of the stored date-times (30 December
            // 1899).
            ms = WallTime::fromDate(QDate(1899, 12, 30)) + value.toTime().msecsSinceStartOfDay();
        else
            ms = dateTimeValue(value);
        if (!ms)
            fail(QStringLiteral("'%1' is not a valid date and time").arg(value.toString()));
        return *ms;
    }
    default:
        return value.toString().left(field.size() > 0 ? field.size() : -1);
    }
}

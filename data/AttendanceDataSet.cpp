// SPDX-License-Identifier: GPL-3.0-or-later
#include "AttendanceDataSet.h"

#include "AttendanceLoader.h"
#include "CodePage.h"
#include "DatabaseError.h"
#include "Field.h"
#include "RowReaders.h"
#include "StaffDataSet.h"
#include "TADOConnection.h"
#include "WallTime.h"

namespace {

// The batch's rows added to rows, their text ids taken from the reader's pool into texts.
// textIds maps the reader's ids to those of texts; the batch brings the texts it introduced.
void takeRows(const AttendanceBatch &batch, RowStore<AttendanceRow> &rows, StringPool &texts,
              std::vector<quint32> &textIds)
{
    // Cut back, or padded with 0 (the empty text), so that the batch's first new text lands at
    // index firstTextId. With firstTextId 1 and the texts "A" and "B", textIds becomes {0, id of
    // A, id of B}, and a row whose tip is 2 gets the id of B.
    textIds.resize(batch.firstTextId, 0);
    for (const QString &text : batch.texts)
        textIds.push_back(texts.intern(text));
    // Each row is copied, as the batch is const and its ids mean nothing in the list's own pool.
    for (AttendanceRow row : batch.rows) {
        row.tip = textIds[row.tip];
        row.aciklama = textIds[row.aciklama];
        row.pdksNo = textIds[row.pdksNo];
        rows.append(row);
    }
}

} // namespace

AttendanceDataSet::AttendanceDataSet(QObject *owner, const QString &name,
                                     TADOConnection *connection, StaffDataSet *staff)
    : DataSet(name, owner), m_connection(connection), m_staff(staff)
{
    // The order matters: fields are reached by position, as in fields().at(ACIKLAMA), so it has to
    // match the constants used as field indexes.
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

// The loader's threads bind these copies, so that they do not work on the fields the list itself
// uses.
std::vector<TField> AttendanceDataSet::fieldCopies() const
{
    std::vector<TField> copies;
    for (const TField *field : fields())
        copies.push_back(*field);
    return copies;
}

// The list is open: the first row read is its current row.
void AttendanceDataSet::beginBrowsing()
{
    // Journal ids kept from an earlier opening would point at row numbers that no longer hold.
    m_pendingRows.clear();
    // Interns the names into m_texts, so the pool has to be cleared before this call and not after
    // it.
    mapPersonel();
    m_current = m_rows.isEmpty() ? -1 : 0;
    setState(State::Browse);
    emit rowsReset();
    emit currentRowChanged(m_current);
}

// Each staff member's name once, for every row of that SICILID.
void AttendanceDataSet::mapPersonel()
{
    m_personelIds.clear();
    if (!m_staff || !m_staff->active())
        return;
    for (int row = 0; row < m_staff->recordCount(); ++row) {
        const std::optional<qint32> sicilId = m_staff->sicilId(row);
        // The first row of a SICILID decides, as it does in lookupName(); later duplicates are
        // passed over.
        if (sicilId && !m_personelIds.contains(*sicilId)) {
            const QString name = lookupName(*sicilId);
            // Id 0 is the empty text, which isNull() takes as a null PERSONEL.
            m_personelIds.insert(*sicilId, name.isEmpty() ? 0 : m_texts.intern(name));
        }
    }
}

void AttendanceDataSet::OpenStreamed(const QString &connectionString)
{
    // A load that has not reported bound() yet is not active, so both states are asked.
    if (active() || loading())
        return;
    m_loader = std::make_unique<AttendanceLoader>(connectionString, fieldCopies());
    connect(m_loader.get(), &AttendanceLoader::bound, this, &AttendanceDataSet::onBound);
    connect(m_loader.get(), &AttendanceLoader::batchRead, this, &AttendanceDataSet::onBatchRead);
    connect(m_loader.get(), &AttendanceLoader::finished, this, &AttendanceDataSet::onLoadFinished);
    connect(m_loader.get(), &AttendanceLoader::failed, this, &AttendanceDataSet::failLoad);
    // Counts left from an earlier read would otherwise be reported again at the end of this one.
    m_unreadable = {};
    m_loader->start();
}

void AttendanceDataSet::holdOpenReports(bool held)
{
    if (m_loader)
        m_loader->holdReports(held);
}

// A field bound before PERSONEL fails before the staff list opens, one after it
// once the staff list had its turn.
void AttendanceDataSet::onBound(const QString &bindError, int bindErrorField, qint64 expectedRows)
{
    try {
        if (bindErrorField >= 0 && bindErrorField < PERSONEL)
            fail(bindError);
        // A staff list read apart that is neither open nor failed stops nothing: the load goes on
        // and PERSONEL stays empty.
        if (m_staff && !m_staff->active() && m_staffReadApart && m_staffFailure)
            throw DatabaseError(*m_staffFailure);
        if (m_staff && !m_staff->active() && !m_staffReadApart)
            m_staff->Open();
        if (bindErrorField >= 0)
            fail(bindError);
    } catch (const std::exception &error) {
        // Failures of the field binding and of the staff list both end here, so the caller hears
        // of either through openFailed().
        failLoad(QString::fromUtf8(error.what()));
        return;
    }
    // Rows and texts go together, since the rows hold ids into the pool; both go before
    // beginBrowsing() interns the staff names.
    m_rows.clear();
    m_texts.clear();
    m_expectedRows = qsizetype(expectedRows);
    beginBrowsing();
    emit opened();
    emit loadProgress(0);
}

void AttendanceDataSet::onBatchRead(const std::shared_ptr<AttendanceBatch> &batch, int percent)
{
    appendBatch(*batch);
    emit loadProgress(percent);
}

void AttendanceDataSet::appendBatch(const AttendanceBatch &batch)
{
    // Taken before the rows are added: it is the number of the batch's first row, which may follow
    // rows the station appended during the load.
    const int first = int(m_rows.size());
    takeRows(batch, m_rows, m_texts, m_loaderTextIds);
    // Added up before the test for an empty batch, so that no count is lost; the sum is reported
    // once, when the load finishes.
    m_unreadable.add(batch.unreadable);
    if (batch.rows.empty())
        return;
    emit rowsAppended(first, int(batch.rows.size()));
    // The first row read is the list's current row, unless a row posted meanwhile is.
    if (m_current < 0) {
        // Changed only after rowsAppended(), so that views know the row before it becomes the
        // current one.
        m_current = first;
        emit currentRowChanged(m_current);
    }
}

void AttendanceDataSet::onLoadFinished()
{
    // Done first, so that loading() is already false for whoever receives the signals below.
    endLoad();
    // The estimate came from the id range and counts gaps too: ids 1 to 1000 with 100 of them
    // missing gave 1000, and the real count is 900.
    m_expectedRows = m_rows.size();
    emit loadProgress(100);
    emit loadFinished();
    reportUnreadable(m_unreadable);
}

// A failed read leaves the list closed, whatever it had read.
void AttendanceDataSet::failLoad(const QString &message)
{
    endLoad();
    Close();
    // Emitted last, when the list is closed and loading() is false, so a listener may start a new
    // open.
    emit openFailed(message);
}

void AttendanceDataSet::endLoad()
{
    if (m_loader) {
        // Disconnected before it is cancelled, so that nothing it still emits reaches the list.
        // Releasing the pointer below makes loading() false at once, though the object lives on
        // until the event loop deletes it.
        m_loader->disconnect(this);
        m_loader->cancel();
        // Deleted from the event loop: this may run inside one of its reports.
        m_loader.release()->deleteLater();
    }
    m_loaderTextIds.clear();
}

void AttendanceDataSet::reportUnreadable(const UnreadableValues &unreadable)
{
    for (const TField *field : fields()) {
        const int index = field->index();
        if (unreadable.count[size_t(index)] == 0)
            continue;
        // The first unreadable row may have no readable PSGIRISID itself; the line then says so in
        // place of the number.
        const std::optional<qint64> id = unreadable.firstId[size_t(index)];
        emit unreadableValues(
            QStringLiteral("***** PSGIRIS.%1: %2 değer alanın türünde okunamadı, boş gösteriliyor "
                           "(ilk satır PSGIRISID %3) *****")
                .arg(field->fieldName())
                .arg(unreadable.count[size_t(index)])
                .arg(id ? QString::number(*id) : QStringLiteral("boş")));
    }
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
    // Encoding applies the limit of 20 bytes, and decoding gives back the text that survived it.
    return CodePage::decode(CodePage::encode(m_staff->adSoyad(staffRow), PersonelBytes));
}

void AttendanceDataSet::stopLoading()
{
    if (!m_loader)
        return;
    m_loader->disconnect(this);
    // Deletes the loader on the spot, and its destructor waits for the threads. This must
    // therefore not be called from inside one of the loader's reports, where endLoad() is the way
    // to stop it.
    m_loader.reset();
    m_loaderTextIds.clear();
}

void AttendanceDataSet::Close()
{
    // Comes before the test of active(), because a load can be under way while the list is not
    // open yet.
    endLoad();
    if (!active())
        return;
    m_rows.clear();
    m_texts.clear();
    m_personelIds.clear();
    m_pendingRows.clear();
    m_current = -1;
    setState(State::Closed);
    // Emitted when everything is already empty, so that views asking for rows now find none.
    emit rowsReset();
    emit currentRowChanged(m_current);
}

void AttendanceDataSet::appendRow(Row row)
{
    // Marks the row as newer than the read, which puts it after all rows read in listOrderLess(),
    // even those of batches still to come.
    row.flags |= Row::Appended;
    m_rows.append(row);
    m_current = int(m_rows.size() - 1);
    emit rowInserted(m_current);
    emit currentRowChanged(m_current);
}

void AttendanceDataSet::appendPending(const QList<JournalEntry> &entries)
{
    if (!active())
        fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
    if (entries.isEmpty())
        return;
    const int first = int(m_rows.size());
    for (const JournalEntry &entry : entries) {
        Row row = rowFromRecord(entry.record);
        row.flags |= Row::Pending | Row::Appended;
        // The size before the append is the number the row is about to get. With 10 rows held,
        // three entries become rows 10, 11 and 12, reported as one rowsAppended(10, 3), and row 12
        // becomes current.
        m_pendingRows.insert(entry.id, int(m_rows.size()));
        m_rows.append(row);
    }
    m_current = int(m_rows.size() - 1);
    emit rowsAppended(first, int(entries.size()));
    emit currentRowChanged(m_current);
}

bool AttendanceDataSet::settlePending(qint64 journalId)
{
    const auto found = m_pendingRows.constFind(journalId);
    if (found == m_pendingRows.constEnd())
        return false;
    const int row = *found;
    // Taken out before the signal, so that pendingRowCount() is already right for its receivers
    // and a second call with the same id returns false. The row number was copied first, as
    // erasing ends the iterator.
    m_pendingRows.erase(found);
    // Only the flag changes; the row keeps its number and its Appended mark.
    m_rows[row].flags &= quint16(~Row::Pending);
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
    return row >= 0 && row < recordCount() && (m_rows[row].flags & Row::Pending);
}

AttendanceDataSet::Row AttendanceDataSet::rowFromRecord(const EntryRecord &record)
{
    Row row;
    // A record brings none of these four values. With SICILID null, PERSONEL reads as empty too,
    // since it is looked up by that id.
    row.flags =
        Row::nullBit(SICILID) | Row::nullBit(TIP) | Row::nullBit(PSGIRISID) | Row::nullBit(SEKLI);
    if (m_stationMachineNo)
        row.makineNo = *m_stationMachineNo;
    else
        row.flags |= Row::nullBit(MAKINENO);
    // Rounded as the database would store it, so that the row shows the same time before and after
    // delivery.
    row.tarih = storedDateTime(record.tarihMs);
    row.saat = storedDateTime(record.saatMs);
    // Cut to the length of the field: 50 characters here and 20 for PDKSNO.
    row.aciklama = m_texts.intern(record.aciklama.left(fields().at(ACIKLAMA)->size()));
    row.pdksNo = m_texts.intern(record.pdksNo.left(fields().at(PDKSNO)->size()));
    return row;
}

qint64 AttendanceDataSet::storedDateTime(qint64 wallMs) const
{
    // With no connection, or once it has been deleted (the QPointer is null then), the time stays
    // unrounded.
    return m_connection ? m_connection->storedDateTime(wallMs) : wallMs;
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
    // A row out of range is ignored without an error. Leaving out the current row also ends the
    // loop that a view and the list would make by following each other.
    if (state() != State::Browse || row < 0 || row >= recordCount() || row == m_current)
        return;
    m_current = row;
    emit currentRowChanged(row);
}

QVariant AttendanceDataSet::fieldValue(int fieldIndex) const
{
    return m_current < 0 ? QVariant() : rowValue(m_current, fieldIndex);
}

QVariant AttendanceDataSet::rowValue(int row, int fieldIndex) const
{
    // The range is tested first, because isNull() indexes the stored rows without a check.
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

void AttendanceDataSet::setFieldValue(int, const QVariant &)
{
    fail(QStringLiteral("Dataset not in edit or insert mode"));
}

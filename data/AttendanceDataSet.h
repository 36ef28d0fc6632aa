// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AttendanceRows.h"
#include "DataSet.h"
#include "EntryRecord.h"
#include "RowStore.h"
#include "StringPool.h"

#include <QHash>
#include <QPointer>

#include <optional>

class AttendanceLoader;
class StaffDataSet;
class TADOConnection;

// The entry/exit list (tGirisCikis): every row of PSGIRIS, held in memory, plus the rows this
// station posts. A site keeps millions of rows, so a row is a small typed record
// (AttendanceRow). The list's own order is the order of the read, newest first (by PSGIRISID),
// then the rows appended since in the order they came; row numbers (the index a view holds)
// are where a row is stored and never change while the list is open.
//
// OpenStreamed() returns at once: the rows are read on threads of their own (AttendanceLoader)
// and come in batches; the list is open and takes the station's rows as soon as its query ran
// (opened()), and loading() until the last batch. The list never writes: the station's records
// reach the database through the journal's delivery and come here as pending rows.
class AttendanceDataSet : public DataSet, public AttendanceFields
{
    Q_OBJECT
public:
    // PERSONEL is 8-bit text of this many bytes in the station code page.
    static constexpr int PersonelBytes = 20;

    AttendanceDataSet(QObject *owner, const QString &name, TADOConnection *connection,
                      StaffDataSet *staff);
    ~AttendanceDataSet() override;

    // Reads the rows on threads of their own (AttendanceLoader), through connections of their own
    // made from connectionString, and binds the fields; binding PERSONEL opens the staff list.
    // Reports, in this order: opened() once the query ran and the fields and the staff list are
    // there, then rowsAppended() per batch and loadProgress(), then loadFinished(); or
    // openFailed() with the provider's message (or the field binding's), at any point, after
    // which the list is closed. Does nothing while open or loading.
    void OpenStreamed(const QString &connectionString);
    bool loading() const { return bool(m_loader); }
    // While held, the reports of a streamed open wait, in order: the read may start before the
    // connection it follows has had its turn.
    void holdOpenReports(bool held);
    // The staff list is read by its owner, on a thread of its own, before the reports are let
    // through: the streamed open does not open it itself, and fails with that read's failure
    // where its own open of the list would have failed.
    void setStaffReadApart(bool apart, const std::optional<QString> &failure = std::nullopt)
    {
        m_staffReadApart = apart;
        m_staffFailure = failure;
    }
    // Ends a load under way too.
    void Close();
    // Ends a read under way now and waits (bounded) for its threads, for an end of the run that
    // runs no event loop again; the rows read so far stay.
    void stopLoading();

    // Records the station keeps in its journal: appended as posted rows are (in one
    // rowsAppended, however many), the last made current, each pending (not yet in the
    // database) until settlePending(). Nothing is sent from here.
    void appendPending(const QList<JournalEntry> &entries);
    // MAKINENO of the station's own rows (pending, and found stored later), as the delivery
    // writes it; none leaves it empty, as the database does.
    void setStationMachineNo(std::optional<int> machineNo) { m_stationMachineNo = machineNo; }
    // The database has the record now: the row stops being pending (rowSettled; nothing that
    // sorts or filters changes). False when no row waits.
    bool settlePending(qint64 journalId);
    // A record found in the database after the list was read: appended as a stored row.
    void appendStored(const EntryRecord &record);
    bool isPending(int row) const;
    // Appended after the list was read (posted, or found in the database since).
    bool isAppended(int row) const { return m_rows[row].flags & Row::Appended; }
    int pendingRowCount() const { return int(m_pendingRows.size()); }

    int recordCount() const override;
    int currentRow() const override;
    // Moves the current row while browsing (views follow the selection through it).
    void setCurrentRow(int row);
    QVariant fieldValue(int fieldIndex) const override;
    QVariant rowValue(int row, int fieldIndex) const override;
    // The list is never edited through its fields: throws "Dataset not in edit or insert mode".
    void setFieldValue(int fieldIndex, const QVariant &value) override;

    // Typed reads of stored rows, for views that sort and filter without QVariant.
    bool isNull(int row, int fieldIndex) const;
    // Integer fields as their value, date-time fields as WallTime milliseconds; 0 when null.
    qint64 integerValue(int row, int fieldIndex) const;
    // Text fields and PERSONEL; empty when null.
    const QString &textValue(int row, int fieldIndex) const;
    // The same text as an id: rows with equal texts share one id (0: empty), so a view compares
    // or matches each distinct text once. Ids stay until the list is read again (rowsReset).
    quint32 textId(int row, int fieldIndex) const;
    const QString &textOfId(quint32 id) const { return m_texts.at(id); }
    // Ids run from 0 to textIdCount() - 1.
    quint32 textIdCount() const { return quint32(m_texts.size()); }
    qint32 sicilId(int row) const { return m_rows[row].sicilId; }
    qint64 tarihMs(int row) const { return m_rows[row].tarih; }
    qint64 saatMs(int row) const { return m_rows[row].saat; }
    const QString &personel(int row) const { return m_texts.at(textId(row, PERSONEL)); }
    // Whether row a comes before row b in the list's own order.
    bool listOrderLess(int a, int b) const
    {
        const bool aAppended = m_rows[a].flags & Row::Appended;
        const bool bAppended = m_rows[b].flags & Row::Appended;
        return aAppended != bAppended ? bAppended : a < b;
    }
    // How many rows the streamed read expects in all (from the id range; the rows held when no
    // read is under way).
    qsizetype expectedRowCount() const { return m_expectedRows; }
    const QString &tip(int row) const { return m_texts.at(m_rows[row].tip); }
    const QString &aciklama(int row) const { return m_texts.at(m_rows[row].aciklama); }
    const QString &pdksNo(int row) const { return m_texts.at(m_rows[row].pdksNo); }

signals:
    void rowSettled(int row);
    // Rows first .. first + count - 1 came from a streamed read, after every row stored before.
    void rowsAppended(int first, int count);
    void opened();
    // percent: how far through the table the streamed read has come.
    void loadProgress(int percent);
    void loadFinished();
    void openFailed(const QString &message);
    // At open, once per column that held values its field cannot read (shown empty): a line for
    // the station's log naming the column, how many and the first row's PSGIRISID.
    void unreadableValues(const QString &logLine);

private:
    using Row = AttendanceRow;

    void beginBrowsing();
    void mapPersonel();
    void appendBatch(const AttendanceBatch &batch);
    void onBound(const QString &bindError, int bindErrorField, qint64 expectedRows);
    void onBatchRead(const std::shared_ptr<AttendanceBatch> &batch, int percent);
    void onLoadFinished();
    void failLoad(const QString &message);
    void endLoad();
    void reportUnreadable(const UnreadableValues &unreadable);
    std::vector<TField> fieldCopies() const;
    QString lookupName(std::optional<qint32> sicilId) const;
    // A date-time as the database stores it (SQL Server: 1/300 s), for rows held in memory.
    qint64 storedDateTime(qint64 wallMs) const;
    Row rowFromRecord(const EntryRecord &record);
    void appendRow(Row row);

    QPointer<TADOConnection> m_connection;
    QPointer<StaffDataSet> m_staff;
    bool m_staffReadApart = false;
    std::optional<QString> m_staffFailure;
    RowStore<Row> m_rows;
    StringPool m_texts;
    // PERSONEL text id per SICILID of the staff list, made when the list opens.
    QHash<qint32, quint32> m_personelIds;
    // A streamed read under way: its loader, what it found unreadable so far, and where its text
    // ids land in m_texts.
    std::unique_ptr<AttendanceLoader> m_loader;
    qsizetype m_expectedRows = 0;
    UnreadableValues m_unreadable;
    std::vector<quint32> m_loaderTextIds;
    int m_current = -1;
    // Rows of journal records not yet in the database, by journal id.
    QHash<qint64, int> m_pendingRows;
    std::optional<int> m_stationMachineNo;
};

inline bool AttendanceDataSet::isNull(int row, int fieldIndex) const
{
    const Row &r = m_rows[row];
    if (fieldIndex == PERSONEL)
        return textId(row, PERSONEL) == 0;
    return r.isNull(fieldIndex);
}

inline qint64 AttendanceDataSet::integerValue(int row, int fieldIndex) const
{
    const Row &r = m_rows[row];
    if (r.isNull(fieldIndex))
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

inline const QString &AttendanceDataSet::textValue(int row, int fieldIndex) const
{
    return m_texts.at(textId(row, fieldIndex));
}

inline quint32 AttendanceDataSet::textId(int row, int fieldIndex) const
{
    const Row &r = m_rows[row];
    switch (fieldIndex) {
    case PERSONEL:
        return r.isNull(SICILID) ? 0 : m_personelIds.value(r.sicilId, 0);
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

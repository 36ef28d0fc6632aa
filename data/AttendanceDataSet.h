#pragma once

#include "DataSet.h"
#include "EntryRecord.h"
#include "RowStore.h"
#include "StringPool.h"

#include <QHash>
#include <QPointer>

#include <array>
#include <functional>
#include <optional>

class QSqlQuery;
class StaffDataSet;
class TADOConnection;

// The entry/exit list (tGirisCikis): every row of PSGIRIS, read whole at open and held in
// memory, plus the rows this station posts. A site keeps a million rows, so a row is a small
// typed record: date-times as wall-clock milliseconds (WallTime), texts as ids of a StringPool
// (names and card numbers repeat), nulls as a bit mask.
class AttendanceDataSet : public DataSet
{
    Q_OBJECT
public:
    // The declared fields, in their order (also the grid's column order).
    enum FieldIndex {
        SICILID,
        TARIH,
        SAAT,
        PERSONEL,
        TIP,
        ACIKLAMA,
        PSGIRISID,
        PDKSNO,
        MAKINENO,
        SEKLI,
        FieldCount
    };
    // PERSONEL is 8-bit text of this many bytes in the station code page.
    static constexpr int PersonelBytes = 20;

    AttendanceDataSet(QObject *owner, const QString &name, TADOConnection *connection,
                      StaffDataSet *staff);
    ~AttendanceDataSet() override;

    // Connects first when the connection is not open, runs the query, reads every row and binds
    // the fields; binding PERSONEL opens the staff list. Throws DatabaseError (the provider's
    // message) or DataSetError (field binding); stays closed then.
    void Open();
    void Close();
    // Begins a new empty row (state Insert). A pending row with assigned values is posted first
    // and its failure propagates; one without values is dropped. Throws on a closed list.
    void Insert();
    // Writes the pending row as one INSERT of its assigned fields. On success the row is appended,
    // becomes current and the list browses again; on failure the row stays pending and the
    // provider's message is thrown. Does nothing when not inserting.
    void Post();

    // A record the station keeps in its journal: appended and made current as a posted row is,
    // and pending (not yet in the database) until settlePending(). Nothing is sent from here.
    void appendPending(qint64 journalId, const EntryRecord &record);
    // The database has the record now: the row stops being pending (rowSettled; nothing that
    // sorts or filters changes). False when no row waits.
    bool settlePending(qint64 journalId);
    // A record found in the database after the list was read: appended as a stored row.
    void appendStored(const EntryRecord &record);
    bool isPending(int row) const;
    int pendingRowCount() const { return int(m_pendingRows.size()); }

    int recordCount() const override;
    int currentRow() const override;
    // Moves the current row while browsing (views follow the selection through it).
    void setCurrentRow(int row);
    QVariant fieldValue(int fieldIndex) const override;
    QVariant rowValue(int row, int fieldIndex) const override;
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
    const QString &personel(int row) const { return m_texts.at(m_rows[row].personel); }
    const QString &tip(int row) const { return m_texts.at(m_rows[row].tip); }
    const QString &aciklama(int row) const { return m_texts.at(m_rows[row].aciklama); }
    const QString &pdksNo(int row) const { return m_texts.at(m_rows[row].pdksNo); }

signals:
    void rowSettled(int row);
    // At open, once per column that held values its field cannot read (shown empty): a line for
    // the station's log naming the column, how many and the first row's PSGIRISID.
    void unreadableValues(const QString &logLine);

private:
    struct Row
    {
        qint64 tarih = 0;
        qint64 saat = 0;
        qint32 sicilId = 0;
        qint32 psgirisId = 0;
        qint32 makineNo = 0;
        qint32 sekli = 0;
        quint32 tip = 0; // StringPool ids
        quint32 aciklama = 0;
        quint32 pdksNo = 0;
        quint32 personel = 0;
        quint16 nulls = 0; // bit per FieldIndex
    };
    using ColumnMap = std::array<int, FieldCount>;
    // Per field: how many values could not be read, and the PSGIRISID of the first such row.
    struct Unreadable
    {
        std::array<int, FieldCount> count{};
        std::array<std::optional<qint64>, FieldCount> firstId{};
    };

    // progress: called for every row read through Qt SQL (the server's request bound).
    void readRows(QSqlQuery &query, const ColumnMap &column, RowStore<Row> &rows, StringPool &texts,
                  Unreadable &unreadable, const std::function<void()> &progress) const;
    template <typename Reader>
    static void readRowsWith(Reader &reader, const ColumnMap &column, RowStore<Row> &rows,
                             StringPool &texts, Unreadable &unreadable);
    void reportUnreadable(const Unreadable &unreadable);
    void fillPersonel(RowStore<Row> &rows, StringPool &texts);
    quint32 personelId(const Row &row, StringPool &texts);
    QString lookupName(std::optional<qint32> sicilId) const;
    QVariant pendingValue(int fieldIndex) const;
    QVariant parameter(int fieldIndex) const;
    // A date-time as the database stores it (SQL Server: 1/300 s), for rows held in memory.
    qint64 storedDateTime(qint64 wallMs) const;
    Row rowFromPending();
    Row rowFromRecord(const EntryRecord &record);
    void appendRow(const Row &row);
    QVariant normalized(const TField &field, const QVariant &value) const;

    QPointer<TADOConnection> m_connection;
    QPointer<StaffDataSet> m_staff;
    RowStore<Row> m_rows;
    StringPool m_texts;
    // PERSONEL text id per SICILID, so a million rows encode each staff name once.
    QHash<qint32, quint32> m_personelIds;
    int m_current = -1;
    // The pending row while inserting: normalized values and which fields were assigned.
    std::array<QVariant, FieldCount> m_pending;
    quint16 m_assigned = 0;
    // Rows of journal records not yet in the database, by journal id.
    QHash<qint64, int> m_pendingRows;
};

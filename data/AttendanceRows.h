// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Field.h"
#include "StringPool.h"

#include <QSqlQuery>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class TADOConnection;

// The declared fields of the entry/exit list, in their order (also the grid's column order).
struct AttendanceFields
{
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
};

// One row of PSGIRIS as the list holds it. A site keeps millions, so a row is 46 bytes: date-times
// as wall-clock milliseconds (WallTime), texts as ids of a StringPool (names and card numbers
// repeat), nulls and row marks as bits. PERSONEL is not stored: it follows from SICILID.
struct __attribute__((packed, aligned(2))) AttendanceRow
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
    quint16 flags = 0; // a null bit per field index, and the marks below

    // Appended by this station after the list was read (the list's own order puts such rows
    // after the rows read, in the order they came).
    static constexpr quint16 Appended = quint16(1u << 14);
    // Waits in the station's journal for the database.
    static constexpr quint16 Pending = quint16(1u << 15);
    static constexpr quint16 nullBit(int fieldIndex) { return quint16(1u << fieldIndex); }
    bool isNull(int fieldIndex) const { return flags & nullBit(fieldIndex); }
};
static_assert(sizeof(AttendanceRow) == 46);
static_assert(AttendanceFields::FieldCount < 14);

// Values that were there but could not be read as their field's kind: how many per field, and the
// PSGIRISID of the first such row.
struct UnreadableValues
{
    std::array<int, AttendanceFields::FieldCount> count{};
    std::array<std::optional<qint64>, AttendanceFields::FieldCount> firstId{};

    void add(const UnreadableValues &other);
};

// Rows read in one go, with the texts they introduced: text ids run in the reader's own pool,
// and texts holds those from firstTextId on (the ones earlier batches did not carry).
struct AttendanceBatch
{
    void clear()
    {
        rows.clear();
        texts.clear();
        unreadable = {};
    }

    std::vector<AttendanceRow> rows;
    quint32 firstTextId = 0;
    std::vector<QString> texts;
    UnreadableValues unreadable;
};

// Reads PSGIRIS for the entry/exit list: runs the list's query, binds the declared fields to the
// result's columns, then gives the rows in batches. SQLite files are read through SQLite's own
// interface on the connection's handle (Qt's driver makes a QVariant and a QString of every value,
// which doubles the time); other drivers through Qt SQL.
class AttendanceReader
{
public:
    // Throws DatabaseError when the query fails.
    AttendanceReader(TADOConnection &connection, const std::vector<TField> &fields,
                     const QString &sql);
    ~AttendanceReader();
    AttendanceReader(const AttendanceReader &) = delete;
    AttendanceReader &operator=(const AttendanceReader &) = delete;

    // The access layer's error for the first field that found no column of its kind, and that
    // field's index; -1 when every field is bound. No row can be read then.
    const QString &bindError() const { return m_bindError; }
    int bindErrorField() const { return m_bindErrorField; }

    // Up to maxRows more rows added to batch, with the texts they introduce; false once no row
    // is left. Throws DatabaseError.
    bool read(AttendanceBatch &batch, int maxRows);
    // Gives the result back to the connection (one active result per connection on SQL Server).
    void finish();

private:
    class Source;
    template <typename Reader> bool readWith(Reader &reader, AttendanceBatch &batch, int maxRows);

    TADOConnection &m_connection;
    QSqlQuery m_query;
    std::array<int, AttendanceFields::FieldCount> m_column{};
    QString m_bindError;
    int m_bindErrorField = -1;
    StringPool m_texts;
    quint32 m_textsGiven = 1; // id 0, the empty text, is everybody's
    std::unique_ptr<Source> m_source;
    bool m_done = false;
};

// The table's lowest and highest PSGIRISID, both empty when it holds no row with an id. Throws
// DatabaseError.
struct AttendanceIdRange
{
    std::optional<qint64> lowest;
    std::optional<qint64> highest;

    static AttendanceIdRange of(TADOConnection &connection);
    // How far a newest-first read that reached id has come, 0 to 100.
    int percentAt(qint64 id) const;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DataSet.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

// The in-memory card list: rows of a computed RecId and 8-bit text fields in the station code
// page, held in list order only. A posted new row is stored in front of the row that was current
// when its insert began, so a list filled one row after the other stands newest first.
//
// Signals, in this order after a change: rowInserted / rowChanged / rowRemoved, then
// stateChanged, then currentRowChanged. A pending new row is not a stored row: while inserting,
// currentRow() is the row it will be stored in front of (-1 in an empty list).
class MemData : public DataSet
{
    Q_OBJECT
public:
    // Adds the read-only Integer field RecId itself, ahead of the declared fields.
    MemData(QObject *owner, const QString &name);

    // 8-bit text of at most sizeBytes bytes; declared while the table is closed.
    TField *addStringField(const QString &name, int sizeBytes);
    // Active, empty and browsing.
    void Open();

    // Stored rows only: a row being inserted counts once it is posted.
    int recordCount() const override;
    int currentRow() const override;
    QVariant fieldValue(int fieldIndex) const override;
    QVariant rowValue(int row, int fieldIndex) const override;
    void setFieldValue(int fieldIndex, const QVariant &value) override;

    // Finishes a pending change, then begins a new row with empty texts and the next RecId.
    void Insert();
    // Nothing while a change is pending; Insert on an empty list.
    void Edit();
    void Post();
    // Drops a pending change; nothing while browsing.
    void Cancel();
    // Removes the current row (drops a pending new row instead); the next row becomes current,
    // or the previous one when it was the last.
    void Delete();
    // row: index among the stored rows as they stand at the call. A pending change is finished
    // first (a changed row posted, an unchanged one dropped), and the same row then becomes
    // current even when a posted new row moved it down. Throws std::out_of_range for no row.
    void moveTo(int row);
    // Finishes a pending change, then makes the first row in list order whose field equals
    // value under the locale's collation (case significant) current. False, current row kept,
    // when none does.
    bool Locate(const QString &fieldName, const QString &value);

private:
    struct Row
    {
        int recId = 0;
        QList<QByteArray> texts; // one per text field, field index - 1
    };

    // Lookup of one text field for sought texts of ASCII digits, where collation equality is
    // plain equality: digit texts by value, every other row listed for comparing one by one,
    // since the collation may still find it equal (ignorable characters). Rows are kept as
    // distances from the last row, which a row stored at the top leaves unchanged.
    struct LookupIndex
    {
        bool built = false;
        QString codePage;
        QHash<QString, int> firstDigitRow; // distance of the first row in list order
        QList<int> otherRows;              // distances, in list order
    };

    void checkActive() const;
    void finishPending();
    void setCurrent(int row);
    int insertPosition() const;
    QString textAt(int row, int fieldIndex) const;
    QVariant valueOf(const Row &row, int fieldIndex) const;

    int findRow(int fieldIndex, const QString &value);
    int findByScan(int fieldIndex, const QString &sought, int endRow) const;
    int findByIndex(int fieldIndex, const QString &sought);
    LookupIndex &lookupIndex(int fieldIndex);
    void addToIndex(LookupIndex &index, const QString &text, int distance) const;
    void indexRowStored(int row);
    void dropIndexes();

    QList<Row> m_rows;
    int m_current = -1;
    int m_lastRecId = 0;
    Row m_pending;
    bool m_pendingAssigned = false;
    QList<LookupIndex> m_indexes; // by field index; RecId has none
};

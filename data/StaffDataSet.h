// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DataSet.h"

#include <QHash>
#include <QPointer>

#include <optional>
#include <vector>

class TADOConnection;

// The staff list (tKartlar): the active staff of PSICIL, read whole at open. Its only use is to
// give the entry/exit list the full name for a SICILID. Not the card list despite its name (that
// is pKartlar, a MemData).
class StaffDataSet : public DataSet
{
    Q_OBJECT
public:
    enum FieldIndex { PDKSNO, SICILID, ADSOYAD, FieldCount };

    struct Row
    {
        QString pdksNo;
        QString adSoyad;
        qint32 sicilId = 0;
        quint8 nulls = 0; // bit per field index
    };

    StaffDataSet(QObject *owner, const QString &name, TADOConnection *connection);
    ~StaffDataSet() override;

    // Connects first when the connection is not open, runs the query and reads every row.
    // Throws DatabaseError (the provider's message) or DataSetError (field binding); stays
    // closed then.
    void Open();
    void Close();
    // Open with the rows another list read (on a thread of its own: StaffRead).
    void adopt(std::vector<Row> rows);
    // The rows of an open list, taken out; the list is closed then.
    std::vector<Row> takeRows();

    int recordCount() const override;
    int currentRow() const override;
    QVariant fieldValue(int fieldIndex) const override;
    QVariant rowValue(int row, int fieldIndex) const override;
    // The staff list is never edited: always throws "<name>: Dataset not in edit or insert mode".
    void setFieldValue(int fieldIndex, const QVariant &value) override;

    // The first row whose SICILID is sicilId, -1 when none (or when closed).
    int findSicilId(qint32 sicilId) const;
    std::optional<qint32> sicilId(int row) const;
    const QString &pdksNo(int row) const { return m_rows[size_t(row)].pdksNo; }
    const QString &adSoyad(int row) const { return m_rows[size_t(row)].adSoyad; }

private:
    QPointer<TADOConnection> m_connection;
    std::vector<Row> m_rows;
    QHash<qint32, int> m_firstRowOfSicilId;
    int m_current = -1;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Journal.h"

#include <QObject>
#include <QSet>

class AttendanceDataSet;
class Station;

// The records list kept in step with the station's journal: a record kept and not yet in the
// database is shown as a pending row and settled when delivered. A record whose insert had an
// unknown outcome when the list was read, and one taken over from the device's log, may be in
// the database already: it is shown once the delivery has told.
class PendingRows : public QObject
{
    Q_OBJECT
public:
    // Follows the station's transfers and deliveries.
    PendingRows(Station &station, AttendanceDataSet &records, QObject *parent = nullptr);

    // After the list's read: the journal's records that the database does not have yet.
    void showUnsent();
    // Live reads' records were kept.
    void showKept(const QList<JournalEntry> &entries);

private:
    void onTransferKept(const QList<JournalEntry> &entries);
    void onDelivered(const JournalEntry &entry, bool alreadyStored);

    Station &m_station;
    AttendanceDataSet &m_records;
    QSet<qint64> m_shownOnceDelivered;
};

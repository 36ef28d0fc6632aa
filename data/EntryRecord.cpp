// SPDX-License-Identifier: GPL-3.0-or-later
#include "EntryRecord.h"

#include "WallTime.h"

#include <QDateTime>

// Splits one instant into the station's local date at midnight and its time of day laid on 30
// December 1899, so both columns describe the same moment.
EntryRecord EntryRecord::fromRead(const QString &name, const QString &cardText, qint64 readAtMs)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(readAtMs);
    EntryRecord record;
    record.aciklama = name;
    record.tarihMs = WallTime::fromDate(local.date());
    record.saatMs = WallTime::fromDate(QDate(1899, 12, 30)) + local.time().msecsSinceStartOfDay();
    record.pdksNo = cardText;
    return record;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordsList.h"

#include "AttendanceDataSet.h"
#include "EntryRecord.h"
#include "Queries.h"
#include "TADOConnection.h"

#include <QSignalSpy>
#include <QTest>

namespace RecordsList {

// Reads the attendance list to its end for a test and adds rows to it. open() turns the
// asynchronous read into a blocking call whose result is an error text, and write() stores a
// record in the database first and shows it in the list second.
QString open(AttendanceDataSet &list, const QString &connectionString, int timeoutMs)
{
    // Attached before the read starts, so a failure raised inside OpenStreamed() itself is caught
    // too.
    QSignalSpy failures(&list, &AttendanceDataSet::openFailed);
    list.OpenStreamed(connectionString);
    if (!QTest::qWaitFor([&] { return !list.loading(); }, timeoutMs))
        return QStringLiteral("the streamed read did not end within %1 ms").arg(timeoutMs);
    return failures.isEmpty() ? QString() : failures.first().first().toString();
}

void write(TADOConnection &connection, AttendanceDataSet &list, const EntryRecord &record)
{
    connection.execute(
        Queries::attendanceInsert({QStringLiteral("ACIKLAMA"), QStringLiteral("TARIH"),
                                   QStringLiteral("SAAT"), QStringLiteral("PDKSNO")}),
        {record.aciklama, connection.dateTimeParameter(record.tarihMs),
         connection.dateTimeParameter(record.saatMs), record.pdksNo});
    list.appendStored(record);
}

} // namespace RecordsList

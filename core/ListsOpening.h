// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "StaffRead.h"

#include <QObject>
#include <QString>

#include <optional>

class AttendanceDataSet;
class PendingRows;
class Station;
class StaffDataSet;

// Its one job: opens the window's database lists, the staff list and then the records, at the
// start and again after an outage, reports their failures in their order and tells the station's
// delivery how the lists stand. The window shows what it reports.
class ListsOpening : public QObject
{
    Q_OBJECT
public:
    // No report of the lists comes after the station and its pending rows are gone: the window
    // stops the station only where no event loop runs again.
    ListsOpening(const QString &connectionString, Station &station, PendingRows &pendingRows,
                 StaffDataSet &staff, AttendanceDataSet &records, QObject *parent = nullptr);

    // The records are read from now on, on threads of their own; their reports wait for the
    // staff list's read (startStaffRead).
    void startRecordsRead();
    // The connection and the staff list are made off the window's thread: a server that does
    // not answer holds nothing.
    void startStaffRead();
    // Whether the start's opening is over and every record is in.
    bool startDone() const;

signals:
    // A line for the log, written to the station's log already.
    void logged(const QString &line);
    // A failure for a box, written to the station's log already.
    void failed(const QString &message);
    // The records list could not be opened, or its read broke off: no rows come in.
    void recordsFailed();

private:
    // Which opening is waiting for the records list's query.
    enum class Opening { None, Start, Reopen };

    void onStaffRead(const StaffRead::Outcome &outcome);
    void onRecordsOpened(bool recordsOpened);
    void onRecordsOpenFailed(const QString &message);
    void reportStaffFailure();
    bool listsClosed() const;
    void reopen();
    // A line of the log, in the database's category.
    void log(const QString &line);
    // A failure in the station's log and in the window's box.
    void fail(const QString &message);
    // Runs a report's work; a failure becomes a box, and the next report comes as usual.
    template <typename Work> void guarded(Work &&work);

    Station &m_station;
    PendingRows &m_pendingRows;
    StaffDataSet &m_staff;
    AttendanceDataSet &m_records;
    QString m_connectionString;
    StaffRead *m_staffRead;
    Opening m_opening = Opening::Start;
    // At the start a failure of the staff list is shown after the records' outcome, as the
    // lists open in that order.
    bool m_databaseReached = false;
    std::optional<QString> m_staffFailure;
    QString m_listsFailure;
};

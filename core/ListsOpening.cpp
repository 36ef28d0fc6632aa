// SPDX-License-Identifier: GPL-3.0-or-later
#include "ListsOpening.h"

#include "AttendanceDataSet.h"
#include "PendingRows.h"
#include "StaffDataSet.h"
#include "Station.h"
#include "StationLog.h"

#include <exception>
#include <utility>

template <typename Work> void ListsOpening::guarded(Work &&work)
{
    try {
        work();
    } catch (const std::exception &error) {
        fail(QString::fromUtf8(error.what()));
    } catch (...) {
        fail(QStringLiteral("Unknown exception"));
    }
}

ListsOpening::ListsOpening(const QString &connectionString, Station &station,
                           PendingRows &pendingRows, StaffDataSet &staff,
                           AttendanceDataSet &records, QObject *parent)
    : QObject(parent), m_station(station), m_pendingRows(pendingRows), m_staff(staff),
      m_records(records), m_connectionString(connectionString),
      m_staffRead(new StaffRead(connectionString, staff.objectName(), this))
{
    m_records.setStaffReadApart(true);
    connect(m_staffRead, &StaffRead::finished, this,
            [this](const StaffRead::Outcome &outcome) { guarded([&] { onStaffRead(outcome); }); });
    connect(&m_records, &AttendanceDataSet::opened, this,
            [this] { guarded([this] { onRecordsOpened(true); }); });
    connect(&m_records, &AttendanceDataSet::openFailed, this,
            [this](const QString &message) { guarded([&] { onRecordsOpenFailed(message); }); });
    connect(&m_station, &Station::listsReachable, this, [this] { guarded([this] { reopen(); }); });
}

void ListsOpening::startRecordsRead()
{
    m_records.OpenStreamed(m_connectionString);
    m_records.holdOpenReports(true);
}

void ListsOpening::startStaffRead()
{
    m_staffRead->start();
}

bool ListsOpening::startDone() const
{
    return m_opening != Opening::Start && !m_records.loading();
}

void ListsOpening::log(const QString &line)
{
    StationLog::line(StationLog::database(), line);
    emit logged(line);
}

void ListsOpening::fail(const QString &message)
{
    StationLog::failure(StationLog::station(), message);
    emit failed(message);
}

// At the start: the connection's failure is shown now, the list's after the records' outcome.
// When the lists open again after an outage, the records follow the staff list.
void ListsOpening::onStaffRead(const StaffRead::Outcome &outcome)
{
    m_databaseReached = !outcome.connectFailure;
    if (!outcome.failure)
        m_staff.adopt(outcome.rows);
    if (m_opening == Opening::Start) {
        if (outcome.connectFailure)
            fail(*outcome.connectFailure);
        m_staffFailure = outcome.failure;
        m_records.setStaffReadApart(true, outcome.failure);
        m_records.holdOpenReports(false);
    } else if (outcome.failure) {
        onRecordsOpenFailed(*outcome.failure);
    } else if (!m_records.active()) {
        m_records.OpenStreamed(m_connectionString);
    } else {
        onRecordsOpened(false);
    }
}

bool ListsOpening::listsClosed() const
{
    return !m_records.active() || !m_staff.active();
}

// The database answers again while the lists are closed (the feed waits meanwhile, so no record
// lands between the read of the list and the read of the journal).
void ListsOpening::reopen()
{
    if (m_opening != Opening::None || m_records.loading())
        return;
    m_opening = Opening::Reopen;
    m_staffRead->start();
}

// The records list's query ran (recordsOpened; otherwise only the staff list was closed): it
// takes posted rows from now on while its rows come in.
void ListsOpening::onRecordsOpened(bool recordsOpened)
{
    const Opening opening = std::exchange(m_opening, Opening::None);
    if (opening == Opening::Start) {
        reportStaffFailure();
        m_pendingRows.showUnsent();
        // A server that could not be reached was shown in boxes already: the outage is reported.
        m_station.setDeliveryFailing(!m_databaseReached);
        m_station.startDelivery(listsClosed());
        return;
    }
    // The staff list was read again before the records (onStaffRead).
    m_listsFailure.clear();
    log(QStringLiteral("Veritabanı listeleri açıldı"));
    if (recordsOpened)
        m_pendingRows.showUnsent();
    m_station.listsOpened(listsClosed());
}

// At the start a failure is reported in a box and the opening goes on with the staff list. A read
// that broke off after the list had opened is logged and shown in a box; a failed reopening after
// an outage is only logged. Either way the feed asks again once the database answers.
void ListsOpening::onRecordsOpenFailed(const QString &message)
{
    emit recordsFailed();
    const Opening opening = std::exchange(m_opening, Opening::None);
    if (opening == Opening::Start) {
        fail(message);
        reportStaffFailure();
        m_station.setDeliveryFailing(!m_databaseReached);
        m_station.startDelivery(listsClosed());
        return;
    }
    if (message != std::exchange(m_listsFailure, message))
        log(QStringLiteral("***** Veritabanı listeleri açılamadı: %1 *****").arg(message));
    if (opening == Opening::None)
        fail(message);
    m_station.listsOpened(listsClosed());
}

void ListsOpening::reportStaffFailure()
{
    if (m_staffFailure)
        fail(*std::exchange(m_staffFailure, std::nullopt));
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "PendingRows.h"

#include "AttendanceDataSet.h"
#include "Station.h"

// Splits journal records into two groups: those listed at once as pending rows, and those whose
// ids wait in m_shownOnceDelivered until a delivery reports on them. Both groups meet in
// onDelivered, which tries the pending rows first and falls back to the waiting ids.
PendingRows::PendingRows(Station &station, AttendanceDataSet &records, QObject *parent)
    : QObject(parent), m_station(station), m_records(records)
{
    connect(&station, &Station::transferKept, this, &PendingRows::onTransferKept);
    connect(&station, &Station::delivered, this, &PendingRows::onDelivered);
}

void PendingRows::showUnsent()
{
    if (!m_records.active())
        return;
    QList<JournalEntry> waiting;
    for (const JournalEntry &entry : m_station.journal().unsent()) {
        if (entry.attempted)
            m_shownOnceDelivered.insert(entry.id);
        else
            waiting.append(entry);
    }
    m_records.appendPending(waiting);
}

void PendingRows::showKept(const QList<JournalEntry> &entries)
{
    if (m_records.active())
        m_records.appendPending(entries);
}

void PendingRows::onTransferKept(const QList<JournalEntry> &entries)
{
    for (const JournalEntry &entry : entries)
        m_shownOnceDelivered.insert(entry.id);
}

void PendingRows::onDelivered(const JournalEntry &entry, bool alreadyStored)
{
    if (m_records.settlePending(entry.id))
        return;
    // remove() stands first in the condition, so the id is dropped even when no row follows,
    // either because alreadyStored is set or because the list is not active.
    if (m_shownOnceDelivered.remove(entry.id) && !alreadyStored && m_records.active())
        m_records.appendStored(entry.record);
}

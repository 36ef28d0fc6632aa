// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EntryRecord.h"
#include "Messages.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class Journal;
class TCZKEM;

// "Aktar": takes the punches the device stored in its punch log since the last transfer, page by
// page, and records each punch of a known card with the punch's own time, through the journal.
// A punch whose card and instant were recorded already (live, or by an earlier transfer) is
// skipped; the position reached is kept in the journal with each page, so a transfer cut off
// by a lost link goes on from there next time, and a second one adds nothing.
class PunchTransfer : public QObject
{
    Q_OBJECT
public:
    struct Summary
    {
        int recorded = 0;
        int unknownCards = 0;
        int alreadyRecorded = 0;
    };
    // The name of the device's user with the card, nothing for an unknown card.
    using CardHolder = std::function<std::optional<QString>(const QString &cardText)>;

    PunchTransfer(TCZKEM &device, int machineNumber, Journal &journal, CardHolder cardHolder,
                  QObject *parent = nullptr);

    // Runs to the end of the log. False when the link failed on the way (what was read up to
    // then is kept). The event loop runs while each page is awaited. Throws JournalError.
    bool run();
    const Summary &summary() const { return m_summary; }
    // The device refused a page while the link stayed up (a device that keeps no punch log).
    bool refused() const { return m_refused; }
    // Ends a running transfer after the chunk under way; the next one goes on from there.
    void stop() { m_stopRequested = true; }

    // "Aktarıldı: 12 kayıt, 3 tanınmayan kart, 5 zaten kayıtlı".
    static QString summaryLine(const Summary &summary);

signals:
    // Percent of the log read, after each page.
    void progressed(int percent);
    // Records kept by one page, in the journal's order.
    void kept(const QList<JournalEntry> &entries);

private:
    bool readPage(quint64 afterPosition, DeviceProtocol::StoredPunchesPage &page);
    void keep(quint64 logId, quint64 position, const QList<DeviceProtocol::StoredPunch> &punches);
    QList<EntryRecord> recordsOf(const QList<DeviceProtocol::StoredPunch> &punches);

    TCZKEM &m_device;
    int m_machineNumber;
    Journal &m_journal;
    CardHolder m_cardHolder;
    Summary m_summary;
    bool m_stopRequested = false;
    bool m_refused = false;
};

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
        // Punches whose time no device clock holds (before 2000, after 2099): not recorded.
        int invalidTimes = 0;
    };
    // What one transfer takes at most, so that a device with a log without end (or one that
    // always says more) cannot hold the station or fill its disk: punches read in one run (the
    // service runs one after every connect), and the journal's size, beyond which no punch is
    // kept until the database has taken what waits.
    struct Limits
    {
        qint64 punchesPerRun = 100'000;
        qint64 journalBytes = qint64(256) * 1024 * 1024;
    };
    enum class Stop { None, PunchLimit, JournalFull };
    // Called between two pages: the station's live polls go on meanwhile.
    using BetweenPages = std::function<void()>;
    // The name of the device's user with the card, nothing for an unknown card.
    using CardHolder = std::function<std::optional<QString>(const QString &cardText)>;

    PunchTransfer(TCZKEM &device, int machineNumber, Journal &journal, CardHolder cardHolder,
                  QObject *parent = nullptr);
    void setLimits(const Limits &limits) { m_limits = limits; }
    void setBetweenPages(BetweenPages betweenPages) { m_betweenPages = std::move(betweenPages); }

    // Runs to the end of the log, or to a limit (stoppedAt() says which). False when the link
    // failed on the way (what was read up to then is kept). The event loop runs while each page
    // is awaited. Throws JournalError.
    bool run();
    const Summary &summary() const { return m_summary; }
    // The device refused a page while the link stayed up (a device that keeps no punch log).
    bool refused() const { return m_refused; }
    Stop stoppedAt() const { return m_stop; }
    // Ends a running transfer after the chunk under way; the next one goes on from there.
    void stop() { m_stopRequested = true; }

    // "Aktarıldı: 12 kayıt, 3 tanınmayan kart, 5 zaten kayıtlı".
    static QString summaryLine(const Summary &summary);
    // The line of a transfer that stopped at a limit; of punches not recorded for their time.
    QString stopLine() const;
    static QString invalidTimesLine(int count);

signals:
    // Percent of the log read, after each page.
    void progressed(int percent);
    // Records kept by one page, in the journal's order.
    void kept(const QList<JournalEntry> &entries);

private:
    bool readPage(quint64 afterPosition, DeviceProtocol::StoredPunchesPage &page);
    bool keepPage(const DeviceProtocol::StoredPunchesPage &page, quint64 start, quint64 &reached);
    bool journalFull() const;
    void keep(quint64 logId, quint64 position, const QList<DeviceProtocol::StoredPunch> &punches);
    QList<EntryRecord> recordsOf(const QList<DeviceProtocol::StoredPunch> &punches);

    TCZKEM &m_device;
    int m_machineNumber;
    Journal &m_journal;
    CardHolder m_cardHolder;
    Summary m_summary;
    Limits m_limits;
    BetweenPages m_betweenPages;
    qint64 m_punchesRead = 0;
    Stop m_stop = Stop::None;
    bool m_stopRequested = false;
    bool m_refused = false;
};

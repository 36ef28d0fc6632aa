// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Journal.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// What the station knows of the card reads on their way into the journal, without the device,
// the journal or the clock (it is told the times): when each card event first reached the
// station and what was said of it, what a read is kept as, the device's time of a read, the
// reads a poll took and keeps together, and the reads kept undecided until a complete list can
// tell whose card it is.
class IntakeRound
{
public:
    // A read dated further ahead of the station's clock than this is a clock fault.
    static constexpr qint64 ClockFaultMs = 24 * 3600 * 1000;

    // An event within the queue it came from: a restarted device counts its new queue from 1
    // again, and nothing of the old queue's events decides its reads.
    using EventKey = std::pair<quint64, quint64>; // queue id, event id

    // A poll fetched these card events (ids ascending) at fetchedMs. Events before the first
    // were acknowledged already and those of another queue never come again: forgotten.
    void noteFetched(quint64 queueId, const QList<quint64> &cardEventIds, qint64 fetchedMs);
    struct Arrival
    {
        qint64 ms = 0;          // when the station first had the read
        bool firstTime = false; // handed out for the first time: its line is logged now
    };
    // The read handed out now (key: its event; none for a read without one) at nowMs.
    Arrival arrive(const std::optional<EventKey> &key, qint64 nowMs);
    // Whether "nobody's card" is to be said for the read: once for an event, however often it
    // comes.
    bool sayNobodys(const std::optional<EventKey> &key);
    // The event was kept: nothing of it is needed any more.
    void forget(const EventKey &key);
    qsizetype eventsNoted() const { return m_arrivals.size(); }

    // What a read is kept as: with its record (a holder's name), as nobody's (decided, no
    // holder: neither record nor undecided), or undecided (its ids and card and times in read).
    static Journal::KeptRead keptRead(const Journal::UndecidedRead &read,
                                      const std::optional<QString> &holder, bool decided);

    // The device's time of a read, judged against the station's clock. A time no device clock
    // holds is a fault of that read: the station's time is used, and the fault is said once until
    // a valid time comes again; a read dated more than ClockFaultMs ahead is said once too.
    struct ReadTime
    {
        qint64 ms = 0;
        bool stationClock = false; // the device's time was no valid one
        bool sayInvalid = false;   // the clock's fault, said now
        bool sayAhead = false;     // the clock ahead, said now
    };
    ReadTime readTime(qint64 deviceTimeMs, qint64 stationMs);

    // The poll's round: reads taken while the poll hands events out, kept in one commit after.
    void take(Journal::KeptRead read) { m_round.append(std::move(read)); }
    qsizetype roundSize() const { return m_round.size(); }
    QList<Journal::KeptRead> endRound() { return std::exchange(m_round, {}); }

    // The reads kept undecided (with their journal ids), decided at a complete list.
    void addUndecided(const Journal::UndecidedRead &read) { m_undecided.append(read); }
    const QList<Journal::UndecidedRead> &undecided() const { return m_undecided; }
    struct Lists
    {
        std::function<std::optional<QString>(const QString &card)> holder;
        // A read of the list that brought every entry began at or after ms.
        std::function<bool(qint64 ms)> completeSince;
    };
    // Some undecided read the list cannot tell yet: its card is not found and no complete list
    // was read after the read came (or after nowMs, for a station clock set back).
    bool anyOpen(const Lists &lists, qint64 nowMs) const;
    // The reads the list can tell now: with a record, or nobody's.
    QList<Journal::Decision> decisions(const Lists &lists, qint64 nowMs) const;
    void decided(const QList<Journal::Decision> &decisions);

private:
    static bool open(const Journal::UndecidedRead &read, const Lists &lists, qint64 nowMs);

    struct Noted
    {
        qint64 ms = 0;
        bool logged = false;
        bool nobodysSaid = false;
    };
    QHash<EventKey, Noted> m_arrivals;
    QList<Journal::KeptRead> m_round;
    QList<Journal::UndecidedRead> m_undecided;
    bool m_invalidSaid = false;
    bool m_aheadSaid = false;
};

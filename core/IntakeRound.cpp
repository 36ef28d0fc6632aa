// SPDX-License-Identifier: GPL-3.0-or-later
#include "IntakeRound.h"

#include "DeviceClock.h"
#include "EntryRecord.h"

#include <QSet>

#include <algorithm>

// Every poll fetches again what the device still holds, so an event is first fetched within a
// poll of being made: a list read after that moment knows every user enrolled before the read.
void IntakeRound::noteFetched(quint64 queueId, const QList<quint64> &cardEventIds, qint64 fetchedMs)
{
    if (cardEventIds.isEmpty())
        return;
    m_arrivals.removeIf([queueId, first = cardEventIds.front()](const auto &arrival) {
        return arrival.key().first != queueId || arrival.key().second < first;
    });
    for (const quint64 id : cardEventIds) {
        if (!m_arrivals.contains({queueId, id}))
            m_arrivals.insert({queueId, id}, Noted{fetchedMs});
    }
}

// The first time an event is handed out it is logged; when it comes again (its keep failed) it
// is not.
IntakeRound::Arrival IntakeRound::arrive(const std::optional<EventKey> &key, qint64 nowMs)
{
    Noted noted{nowMs};
    if (key)
        noted = m_arrivals.value(*key, noted);
    const bool firstTime = !std::exchange(noted.logged, true);
    if (key)
        m_arrivals.insert(*key, noted);
    return {.ms = noted.ms, .firstTime = firstTime};
}

bool IntakeRound::sayNobodys(const std::optional<EventKey> &key)
{
    return !key || !std::exchange(m_arrivals[*key].nobodysSaid, true);
}

void IntakeRound::forget(const EventKey &key)
{
    m_arrivals.remove(key);
}

Journal::KeptRead IntakeRound::keptRead(const Journal::UndecidedRead &read,
                                        const std::optional<QString> &holder, bool decided)
{
    Journal::KeptRead kept{.eventId = read.eventId};
    if (holder)
        kept.record = EntryRecord::fromRead(*holder, read.card, read.readAtMs);
    else if (!decided)
        kept.undecided = read;
    return kept;
}

IntakeRound::ReadTime IntakeRound::readTime(qint64 deviceTimeMs, qint64 stationMs)
{
    if (!DeviceClock::holds(deviceTimeMs))
        return {.ms = stationMs,
                .stationClock = true,
                .sayInvalid = !std::exchange(m_invalidSaid, true)};
    m_invalidSaid = false;
    // Both within 2000-2099: the difference cannot overflow.
    const bool ahead = deviceTimeMs - stationMs > ClockFaultMs;
    const bool sayAhead = ahead && !std::exchange(m_aheadSaid, true);
    if (!ahead)
        m_aheadSaid = false;
    return {.ms = deviceTimeMs, .sayAhead = sayAhead};
}

// A station clock set back must not keep a read waiting for a list "after" it.
bool IntakeRound::open(const Journal::UndecidedRead &read, const Lists &lists, qint64 nowMs)
{
    return !lists.holder(read.card) && !lists.completeSince(std::min(read.arrivedMs, nowMs));
}

bool IntakeRound::anyOpen(const Lists &lists, qint64 nowMs) const
{
    return std::any_of(
        m_undecided.cbegin(), m_undecided.cend(),
        [&](const Journal::UndecidedRead &read) { return open(read, lists, nowMs); });
}

QList<Journal::Decision> IntakeRound::decisions(const Lists &lists, qint64 nowMs) const
{
    QList<Journal::Decision> decisions;
    for (const Journal::UndecidedRead &read : m_undecided) {
        if (std::optional<QString> name = lists.holder(read.card))
            decisions.append({read, EntryRecord::fromRead(*name, read.card, read.readAtMs)});
        else if (!open(read, lists, nowMs))
            decisions.append({read, std::nullopt});
    }
    return decisions;
}

void IntakeRound::decided(const QList<Journal::Decision> &decisions)
{
    QSet<qint64> ids;
    for (const Journal::Decision &decision : decisions)
        ids.insert(decision.read.id);
    m_undecided.removeIf(
        [&ids](const Journal::UndecidedRead &read) { return ids.contains(read.id); });
}

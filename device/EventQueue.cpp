// SPDX-License-Identifier: GPL-3.0-or-later
#include "EventQueue.h"

#include <algorithm>

using namespace DeviceProtocol;

// Tracks device events by id, using marks for what is queued, taken and acknowledged. Replies
// enter through fetched, cards leave through nextCard, and handledOut then decides whether the
// round may go on. Lowering the queued mark is what lets dropped events in again.
void EventQueue::greet(quint64 queueId)
{
    if (queueId != m_queueId) {
        m_queueId = queueId;
        m_acknowledged = 0;
        m_taken = 0;
    }
    m_sentAcknowledged = 0;
    m_lastQueued = m_acknowledged;
}

void EventQueue::fetched(const QList<DeviceEvent> &events)
{
    m_lastReplyFull = events.size() >= MaxEventsPerReply;
    // Events not yet acknowledged come again in every reply; each is queued once.
    for (const DeviceEvent &event : events) {
        // Relies on ids rising within a reply: with 7 queued last, a reply of 6, 7, 8 adds only 8.
        if (event.id <= m_lastQueued)
            continue;
        m_events.push_back(event);
        m_lastQueued = event.id;
    }
}

std::optional<DeviceEvent> EventQueue::nextCard()
{
    while (!m_events.empty()) {
        const DeviceEvent event = m_events.front();
        m_events.pop_front();
        const bool card = event.kind == quint8(EventKind::Card);
        // Before the handler runs: a handler that fails or polls again does not see it twice.
        if (!card || !m_manualAcknowledge)
            m_acknowledged = event.id;
        if (card)
            return event;
    }
    return std::nullopt;
}

void EventQueue::handledOut(quint64 eventId)
{
    if (std::max(m_acknowledged, m_taken) < eventId)
        forgetUnacknowledged();
}

void EventQueue::acknowledge(quint64 eventId)
{
    // A late acknowledgement of a lower id must not move the mark back.
    m_acknowledged = std::max(m_acknowledged, eventId);
}

void EventQueue::take(quint64 eventId)
{
    m_taken = std::max(m_taken, eventId);
}

void EventQueue::returnTaken()
{
    if (m_taken <= m_acknowledged)
        return;
    // Otherwise handledOut would count these events as taken when they are delivered again.
    m_taken = m_acknowledged;
    forgetUnacknowledged();
}

void EventQueue::acknowledgeKept(quint64 queueId, quint64 eventId)
{
    // Ids compare only within one queue, so greet must have set the queue id first.
    if (queueId != m_queueId || eventId <= m_acknowledged)
        return;
    m_acknowledged = eventId;
    m_lastQueued = std::max(m_lastQueued, eventId);
    while (!m_events.empty() && m_events.front().id <= eventId)
        m_events.pop_front();
}

void EventQueue::forgetUnacknowledged()
{
    m_events.clear();
    m_lastQueued = m_acknowledged;
}

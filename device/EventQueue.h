// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Messages.h"

#include <QList>

#include <deque>
#include <optional>

// The device's real-time events on the station's side and how far they are acknowledged; no
// socket. The device keeps every event until an acknowledgement (sent with the next ReadRTLog)
// covers its id, and hands out again what is not acknowledged, so each event is queued once.
// An event is acknowledged as it is handed out, unless manual acknowledgement is on: then the
// station acknowledges it once it is kept, or takes it (the round goes on, nothing reaches the
// device until acknowledge()). An event handed out and neither acknowledged nor taken stops
// the round: what follows it is fetched again rather than delivered past it.
class EventQueue
{
public:
    // A greeting from the device: ids of another queue (a restarted device) decide nothing.
    void greet(quint64 queueId);
    quint64 queueId() const { return m_queueId; }

    // What the next ReadRTLog tells the device: it may forget events up to this id.
    quint64 acknowledged() const { return m_acknowledged; }
    // A ReadRTLog that told the device `acknowledged` was answered.
    void told(quint64 acknowledged) { m_sentAcknowledged = acknowledged; }
    // The events of its reply.
    void fetched(const QList<DeviceProtocol::DeviceEvent> &events);
    // Something was acknowledged since the last ReadRTLog told the device.
    bool acknowledgementUnsent() const { return m_acknowledged > m_sentAcknowledged; }
    // The last reply was as full as a reply may be: the device may hold more.
    bool lastReplyFull() const { return m_lastReplyFull; }
    // The fetched events still to be handed out, oldest first.
    const std::deque<DeviceProtocol::DeviceEvent> &pending() const { return m_events; }

    void setManualAcknowledge(bool manual) { m_manualAcknowledge = manual; }
    // The next card event to hand out; events of kinds the station does not handle are
    // acknowledged on the way. Acknowledged already when acknowledgement is not manual.
    std::optional<DeviceProtocol::DeviceEvent> nextCard();
    // After its handler: an event neither acknowledged nor taken ends the round.
    void handledOut(quint64 eventId);

    void acknowledge(quint64 eventId);
    void take(quint64 eventId);
    // The taken events were not kept: they are fetched again.
    void returnTaken();
    // Every event of queue queueId up to eventId is kept already (read back after a restart).
    void acknowledgeKept(quint64 queueId, quint64 eventId);
    // The events after the last acknowledged one are still on the device: drop them here, to
    // be fetched again.
    void forgetUnacknowledged();

private:
    quint64 m_queueId = 0;
    bool m_manualAcknowledge = false;
    quint64 m_acknowledged = 0;     // the device may forget events up to this id
    quint64 m_taken = 0;            // handed out and taken, not yet acknowledged: up to this id
    quint64 m_sentAcknowledged = 0; // what the last ReadRTLog told it
    quint64 m_lastQueued = 0;
    bool m_lastReplyFull = false;
    std::deque<DeviceProtocol::DeviceEvent> m_events;
};

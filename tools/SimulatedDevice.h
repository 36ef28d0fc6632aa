// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Doorway.h"
#include "Frame.h"
#include "Messages.h"
#include "PunchLog.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include <deque>
#include <optional>

class QTcpSocket;

// The simulated time-attendance device: serves one station at a time over the device protocol,
// keeps its queue of card events until the station acknowledges them, and holds its users.
// Every request it serves is printed as one line, named after the station's call.
class SimulatedDevice : public QObject
{
    Q_OBJECT
public:
    explicit SimulatedDevice(QList<DeviceProtocol::UserRecord> users, QObject *parent = nullptr);
    ~SimulatedDevice() override;

    // With a key, the device takes only TLS links with that pre-shared key: a station that
    // speaks plain frames or proves another key is dropped before any request is served.
    void setLinkKey(const QByteArray &key)
    {
        m_linkKey = key;
        m_doorway.setLinkKey(key);
    }
    bool listen(const QHostAddress &address, quint16 port);
    QString listenError() const { return m_server ? m_server->errorString() : QString(); }
    // ADDR:PORT with the port actually bound.
    QString endpoint() const;

    // A card read at the device's clock, or at readAtMs (ms since 1970 UTC) when given.
    void queueCard(quint32 card, std::optional<qint64> readAtMs = std::nullopt);
    // A read stored in the punch log only: one the live stream missed (a restarted device, a
    // full queue).
    void storePunch(quint32 card, std::optional<qint64> readAtMs = std::nullopt);
    // Keeps the punch log in path (read it when it exists). False with *error when it cannot.
    bool keepPunchLogIn(const QString &path, QString *error)
    {
        return m_punchLog.open(path, error);
    }
    void printPunches() const;
    // Prints how many events wait for the station's acknowledgement.
    void printQueue() const;
    // Leaves out the line of each ReadRTLog (a station polls once a second), for a console a
    // person reads.
    void setQuietPolls(bool quiet) { m_quietPolls = quiet; }
    // Moves the device's clock (its card reads carry it) by seconds.
    void shiftClock(qint64 seconds);
    void dropStation();
    // Stops answering the station, keeping its link open, until the next station is served.
    void stallStation();
    // Faults of a broken device, each on the station served now: random bytes on the link; the
    // next reply cut in half and the link closed; every reply from now on one byte at a time,
    // slower than a station waits.
    void sendGarbage();
    void truncateNextReply();
    void dripReplies();
    // Queues count card reads at once, each a millisecond after the one before, ending now;
    // their cards go round the enrolled users' cards (1, 2, 3... when no user has one).
    void flood(int count);
    void addUser(DeviceProtocol::UserRecord user);
    void printUsers() const;

private:
    // A greeted connection: waits here, its Hello not yet answered, while a station is served.
    struct Greeted
    {
        QTcpSocket *socket = nullptr;
        Frame hello;
        QByteArray rest;
    };

    void onNewConnection();
    void onGreeted(const Greeted &greeted);
    void serve(const Greeted &greeted);
    void serveNextWaiting();
    void readStation();
    void dripOneByte();
    void onStationGone();
    void handle(const Frame &frame);
    void handleHello(const Frame &frame);
    void handleReadRTLog(const Frame &frame);
    void handleEnableDevice(const Frame &frame);
    void handleReadUsers(const Frame &frame);
    void handleReadClock(const Frame &frame);
    void handleReadStoredPunches(const Frame &frame);
    void handleSetClock(const Frame &frame);
    qint64 clockMs() const;
    void reply(DeviceProtocol::MessageType type, quint32 sequence, const QByteArray &payload);
    void rejectStation(quint32 sequence, DeviceProtocol::ErrorCode code, const QString &message);
    // Forgets the station served now; abort: also cuts its connection and deletes the socket.
    void detachStation(bool abort = true);

    QTcpServer *m_server = nullptr;
    QByteArray m_linkKey;
    Doorway m_doorway;
    QTcpSocket *m_station = nullptr;
    QString m_stationName;
    QByteArray m_buffer;
    bool m_greeted = false;
    bool m_stalled = false;
    bool m_truncateNext = false;
    bool m_dripping = false;
    // What a dripping device has still to send, and its pace.
    QByteArray m_drip;
    QTimer m_dripTimer;
    bool m_quietPolls = false;
    // Stations that greeted while one was served; each waits a moment for it to leave.
    QList<Greeted> m_waiting;

    quint64 m_queueId = 0;
    quint64 m_nextEventId = 1;
    quint64 m_acknowledged = 0;
    // The device's clock runs this far from the machine's.
    qint64 m_clockOffsetMs = 0;
    std::deque<DeviceProtocol::DeviceEvent> m_events;
    // Every card read, live or not, apart from the queue.
    PunchLog m_punchLog;
    QList<DeviceProtocol::UserRecord> m_users;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EventQueue.h"
#include "Frame.h"
#include "Messages.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QDeadlineTimer;
class QHostAddress;
class QSslSocket;
class QTcpSocket;

// The time-attendance device control: calls into the device over TCP (see
// docs/device-protocol.md) and delivers its events on the calling (GUI) thread.
// Every call returns its answer and is bounded by ConnectTimeoutMs / ReplyTimeoutMs; while it
// waits for the device the event loop runs, so the window is never held. A call made while
// another one waits is refused. The control must not be deleted while one of its calls waits.
// Handlers may call back into the control. OnDisConnected fires once for each link that is lost,
// not for one that never came up nor for one that Connect_Net itself replaces. GetRTLog and
// GetAllUserInfo work on what ReadRTLog and ReadAllUserID fetched; a lost link empties both.
// With a link key the connection is TLS with that pre-shared key (setLinkKey).
class TCZKEM : public QObject
{
    Q_OBJECT
public:
    static constexpr int ConnectTimeoutMs = 3000;
    static constexpr int ReplyTimeoutMs = 3000;
    // How long the last acknowledgement may take at a close.
    static constexpr int FlushTimeoutMs = 1000;
    // How long GetAllUserInfo may go on handing out users before it lets the event loop run.
    static constexpr int UserPaceMs = 10;

    explicit TCZKEM(QObject *owner = nullptr);
    ~TCZKEM() override;

    // IPAdd: an address or a host name. A name is looked up without holding the event loop, and
    // each of its addresses is tried in turn, all within the connect time-out.
    bool Connect_Net(const QString &IPAdd, int Port);
    bool ReadRTLog(int dwMachineNumber);
    bool GetRTLog(int dwMachineNumber);
    bool EnableDevice(int dwMachineNumber, bool bFlag);
    bool ReadAllUserID(int dwMachineNumber);
    bool GetAllUserInfo(int dwMachineNumber, int &dwEnrollNumber, QString &Name, QString &Password,
                        int &Privilege, bool &Enabled);
    bool GetStrCardNumber(QString &ACardNumber);
    // The device's clock, milliseconds since 1970-01-01 UTC; its card reads carry that clock.
    bool GetDeviceTime(int dwMachineNumber, qint64 &timeMs);
    bool SetDeviceTime(int dwMachineNumber, qint64 timeMs);
    // One page of the device's punch log: the punches after position afterPosition (0: from the
    // first), at most MaxPunchesPerPage. A page that breaks the log's order breaks the link.
    bool ReadStoredPunches(int dwMachineNumber, quint64 afterPosition,
                           DeviceProtocol::StoredPunchesPage &page);

    // Event properties: one handler each, as a control's events are bound.
    std::function<void(QObject *Sender, qint32 CardNumber)> OnHIDNum;
    std::function<void(QObject *Sender)> OnDisConnected;
    // Receives the message of an exception that an event handler threw; the event still
    // counts as delivered.
    std::function<void(const QString &message)> OnEventError;

    // With a key (LinkKey), every later Connect_Net makes the link TLS with that pre-shared key,
    // sending identity (the station's name) and refusing a device that does not prove the same
    // key; an empty key makes it plain TCP again. Frames, limits and time-outs stay as they are.
    void setLinkKey(const QByteArray &key, const QString &identity);
    bool hasLinkKey() const { return !m_linkKey.isEmpty(); }
    // The name the device gave in its TLS identity hint at the last keyed connect.
    QString deviceHint() const { return m_deviceHint; }

    // Why the last call failed (empty after a success); for diagnostics, not for the log tab.
    QString lastError() const { return m_lastError; }
    // The device's own words with its last refusal, cut for a log line (DeviceText).
    QString refusalText() const { return m_refusalText; }

    // What ended the last lost link, or why the last Connect_Net was refused, so the station can
    // say it in its log.
    enum class LinkFault {
        None,
        Closed,         // the device closed the connection between two replies
        ClosedMidReply, // ... with part of a reply sent
        NoReply,        // no whole reply within ReplyTimeoutMs
        BadData,        // a frame or payload the protocol does not allow
        TooManyUsers,   // a user list longer than MaxUsers
        Refused,        // an Error that answers no request (the device gave up the link)
        NetworkError,   // the socket failed
        // Faults of the link's TLS layer; each ends Connect_Net before any request is sent.
        WrongKey,    // the device proved another key (or refused this station's)
        PlainDevice, // the station has a key, the device speaks plain TCP
        KeyRequired, // the device takes only encrypted links and the station has no key
        // Why Connect_Net found no device to greet.
        BadAddress,       // no address, or a port outside 1-65535
        NameNotFound,     // the name resolves to no address
        NothingListening, // the address refused the connection
        NoAnswer,         // no connection (or lookup) within the connect time-out
        NotOurDevice,     // what answered the greeting is not a device of this protocol
    };
    Q_ENUM(LinkFault)
    LinkFault linkFault() const { return m_linkFault; }

    // Acknowledgement. By default an event is acknowledged to the device as it is delivered. A
    // station that keeps events itself turns on manual acknowledgement and calls acknowledge()
    // once an event is kept safely; an event its handler leaves unacknowledged ends the round of
    // GetRTLog and comes again, from the device, at the next ReadRTLog or connect.
    void setManualAcknowledge(bool manual) { m_queue.setManualAcknowledge(manual); }
    void acknowledge(quint64 eventId) { m_queue.acknowledge(eventId); }
    // A handler that keeps events in groups (one journal commit for many) marks an event taken:
    // the round of GetRTLog goes on, but nothing of it reaches the device until acknowledge()
    // once the group is kept. returnTaken() when it was not: the taken events are fetched again.
    void take(quint64 eventId) { m_queue.take(eventId); }
    void returnTaken() { m_queue.returnTaken(); }
    // Every event of queue queueId up to eventId is kept already (read back after a restart):
    // acknowledged at the next request, never delivered again. Ignored for another queue.
    void acknowledgeKept(quint64 queueId, quint64 eventId)
    {
        m_queue.acknowledgeKept(queueId, eventId);
    }
    // Sends what was acknowledged since the last ReadRTLog, when anything was; for a clean close.
    // Waits at most FlushTimeoutMs, without running the event loop.
    void flushAcknowledgement(int dwMachineNumber);

    // For a close: a call that waits for the device ends at once as if the link were lost, and
    // every later call is refused.
    void shutDown();
    // A call waits for the device (the event loop runs meanwhile).
    bool busy() const { return m_transacting > 0; }
    // Greeted, and the link not lost since.
    bool isLinked() const { return m_linked; }
    // Per control, so that tests of faults need not wait real seconds.
    void setTimeouts(int connectMs, int replyMs)
    {
        m_connectTimeoutMs = connectMs;
        m_replyTimeoutMs = replyMs;
    }
    int connectTimeoutMs() const { return m_connectTimeoutMs; }
    int replyTimeoutMs() const { return m_replyTimeoutMs; }
    // The event queue of the connected device (0 before the first greeting).
    quint64 queueId() const { return m_queue.queueId(); }
    // The last ReadRTLog's reply was as full as a reply may be: the device may hold more.
    bool lastReplyFull() const { return m_queue.lastReplyFull(); }
    // The events the last ReadRTLog fetched that are still to be handed out, oldest first.
    const std::deque<DeviceProtocol::DeviceEvent> &fetchedEvents() const
    {
        return m_queue.pending();
    }
    // The event being delivered while its handler runs (its id and the device's time), else
    // nullptr.
    const DeviceProtocol::DeviceEvent *currentEvent() const
    {
        return m_current ? &*m_current : nullptr;
    }

signals:
    // shutDown() was called: ends the wait of a call.
    void waitAborted();
    // ReadAllUserID has fetched count users so far (after each page); the device tells no total.
    void usersFetched(int count);
    // Connect_Net has made a link (greeted the device).
    void linkUp();
    // Connect_Net was refused by the link's TLS layer: WrongKey, PlainDevice or KeyRequired.
    void linkRefused(TCZKEM::LinkFault fault);

private:
    enum class Outcome { Replied, Refused, LinkLost };

    std::optional<QByteArray> call(DeviceProtocol::MessageType request, const QByteArray &payload,
                                   DeviceProtocol::MessageType replyType);
    Outcome transact(DeviceProtocol::MessageType request, const QByteArray &payload,
                     DeviceProtocol::MessageType replyType, QByteArray &replyPayload);
    Outcome judgeReply(const Frame &reply, quint32 sequence, DeviceProtocol::MessageType replyType,
                       QByteArray &replyPayload);
    Outcome linkFailure(LinkFault fault, const QString &reason);
    QList<QHostAddress> lookUp(const QString &host, const QDeadlineTimer &deadline);
    bool connectToAny(const QList<QHostAddress> &addresses, quint16 port,
                      const QDeadlineTimer &deadline);
    void openSocket();
    bool connectSocket(const QHostAddress &address, quint16 port, const QDeadlineTimer &deadline);
    QTcpSocket *makeSocket();
    bool secureSocket();
    bool handshakeFailed(QSslSocket *socket);
    bool refuseLink(LinkFault fault, const QString &reason);
    void waitForSocket(const QDeadlineTimer &deadline);
    bool greet();
    void loseLink(LinkFault fault, const QString &reason);
    void closeLink();
    void noticeLateClose();
    void onSocketGone(QTcpSocket *socket);
    void deliver(const std::function<void()> &event);
    void reportEventError(const QString &message);

    int m_connectTimeoutMs = ConnectTimeoutMs;
    int m_replyTimeoutMs = ReplyTimeoutMs;
    bool m_shutDown = false;
    // Waits block on the socket instead of running the event loop (the close's flush).
    bool m_blockingWaits = false;
    QTcpSocket *m_socket = nullptr;
    QByteArray m_buffer;
    bool m_linked = false; // greeted, and not lost since
    int m_transacting = 0; // > 0 while a call waits on the socket
    quint32 m_sequence = 0;
    QString m_lastError;
    QString m_refusalText;
    LinkFault m_linkFault = LinkFault::None;
    QByteArray m_linkKey;
    QString m_identity;
    QString m_deviceHint;
    QString m_handshakeError; // what the TLS layer said when the handshake failed
    bool m_keyAsked = false;  // the handshake came as far as the pre-shared key

    void letEventsThrough();

    EventQueue m_queue;
    std::optional<DeviceProtocol::DeviceEvent> m_current;

    QList<DeviceProtocol::UserRecord> m_users;
    qsizetype m_nextUser = 0;
    QElapsedTimer m_userPace;
    std::optional<QString> m_currentCard;
};

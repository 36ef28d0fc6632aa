// SPDX-License-Identifier: GPL-3.0-or-later
// Over 500 lines: the control's calls and the link they share (socket, TLS, time-outs, the loss
// of the link) are one state, which a split would spread over classes that each reach into it.
// The parts that stand alone live apart: the event queue (EventQueue), frames and messages.
#include "TCZKEM.h"

#include "DeviceText.h"
#include "LinkKey.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

using namespace DeviceProtocol;

namespace {

Q_LOGGING_CATEGORY(lcDevice, "kapikarti.device", QtInfoMsg)

const QString StationName = QStringLiteral("kapikarti");
// Bounds what a device can make the socket buffer while nobody reads it; the decoder bounds
// the rest.
constexpr qint64 SocketReadBuffer = 64 * 1024;

// Counts the calls that wait on the socket, so that a close noticed inside such a wait is left
// to the call instead of being reported twice.
class TransactingScope
{
public:
    explicit TransactingScope(int &counter) : m_counter(counter) { ++m_counter; }
    ~TransactingScope() { --m_counter; }
    TransactingScope(const TransactingScope &) = delete;
    TransactingScope &operator=(const TransactingScope &) = delete;

private:
    int &m_counter;
};

// A TLS record (handshake or alert, version 3.x) where a frame was expected: a device that
// takes only encrypted links.
bool looksLikeTls(const QByteArray &bytes)
{
    return bytes.size() >= 2 && (bytes[0] == 0x15 || bytes[0] == 0x16) && bytes[1] == 0x03;
}

// A peer that answered with a TLS alert speaks TLS: it refused the handshake.
bool answeredWithAlert(const QString &error)
{
    return error.contains(QLatin1String("alert"), Qt::CaseInsensitive);
}

} // namespace

TCZKEM::TCZKEM(QObject *owner) : QObject(owner) {}

TCZKEM::~TCZKEM()
{
    closeLink();
}

bool TCZKEM::Connect_Net(const QString &IPAdd, int Port)
{
    if (m_transacting > 0 || m_shutDown) {
        m_lastError = m_shutDown ? QStringLiteral("the station is closing")
                                 : QStringLiteral("another call is waiting for the device");
        return false;
    }
    closeLink();
    m_lastError.clear();
    m_refusalText.clear();
    m_linkFault = LinkFault::None;
    const QString host = IPAdd.trimmed();
    if (host.isEmpty() || Port < 1 || Port > 65535) {
        m_linkFault = LinkFault::BadAddress;
        m_lastError = QStringLiteral("no device at \"%1\" port %2").arg(IPAdd).arg(Port);
        return false;
    }
    // The name's lookup and the connect share the connect time-out.
    const QDeadlineTimer deadline(m_connectTimeoutMs);
    const QList<QHostAddress> addresses = lookUp(host, deadline);
    if (addresses.isEmpty() || !connectToAny(addresses, quint16(Port), deadline)) {
        closeLink();
        return false;
    }
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!secureSocket() || !greet()) {
        const LinkFault fault = m_linkFault;
        closeLink();
        if (fault == LinkFault::WrongKey || fault == LinkFault::PlainDevice ||
            fault == LinkFault::KeyRequired)
            emit linkRefused(fault);
        return false;
    }
    noticeLateClose();
    emit linkUp();
    return true;
}

// The addresses of host: an address itself, or those its name resolves to. The lookup runs on
// Qt's resolver threads while the event loop turns, so a slow name service never holds the
// window or the service; an answer that comes after the deadline is dropped.
QList<QHostAddress> TCZKEM::lookUp(const QString &host, const QDeadlineTimer &deadline)
{
    if (QHostAddress address; address.setAddress(host))
        return {address};
    TransactingScope scope(m_transacting);
    std::optional<QHostInfo> answer;
    QEventLoop loop;
    const int lookupId = QHostInfo::lookupHost(host, &loop, [&](const QHostInfo &info) {
        answer = info;
        loop.quit();
    });
    connect(this, &TCZKEM::waitAborted, &loop, &QEventLoop::quit);
    QTimer::singleShot(std::max<qint64>(deadline.remainingTime(), 0), &loop, &QEventLoop::quit);
    if (!answer)
        loop.exec();
    if (!answer) {
        QHostInfo::abortHostLookup(lookupId);
        if (m_shutDown) {
            m_lastError = QStringLiteral("the station is closing");
            return {};
        }
        m_linkFault = LinkFault::NoAnswer;
        m_lastError = QStringLiteral("no answer to the lookup of \"%1\" within %2 ms")
                          .arg(host)
                          .arg(m_connectTimeoutMs);
        return {};
    }
    if (answer->error() != QHostInfo::NoError || answer->addresses().isEmpty()) {
        m_linkFault = LinkFault::NameNotFound;
        m_lastError =
            QStringLiteral("\"%1\" does not resolve: %2").arg(host, answer->errorString());
        return {};
    }
    return answer->addresses();
}

// Each address in turn, each with an even share of the time left, so that one that never
// answers leaves the next its turn. The fault is that of the last address tried.
bool TCZKEM::connectToAny(const QList<QHostAddress> &addresses, quint16 port,
                          const QDeadlineTimer &deadline)
{
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        const qint64 shareMs = deadline.remainingTime() / (addresses.size() - i);
        openSocket();
        if (connectSocket(addresses.at(i), port, QDeadlineTimer(shareMs)))
            return true;
        closeLink();
        if (m_shutDown)
            return false;
    }
    return false;
}

void TCZKEM::openSocket()
{
    QTcpSocket *socket = makeSocket();
    m_socket = socket;
    socket->setReadBufferSize(SocketReadBuffer);
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { onSocketGone(socket); });
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this, socket] { onSocketGone(socket); });
}

void TCZKEM::setLinkKey(const QByteArray &key, const QString &identity)
{
    m_linkKey = key;
    m_identity = identity;
}

// A keyed link starts as plain TCP and turns TLS once connected (secureSocket), so that a
// device that does not speak TLS can be told apart from one that fails the key.
QTcpSocket *TCZKEM::makeSocket()
{
    if (m_linkKey.isEmpty())
        return new QTcpSocket(this);
    auto *socket = new QSslSocket(this);
    socket->setSslConfiguration(LinkKey::tlsConfiguration());
    connect(socket, &QSslSocket::preSharedKeyAuthenticationRequired, this,
            [this](QSslPreSharedKeyAuthenticator *authenticator) {
                // Asked only once the device's TLS handshake has come: a TLS device.
                m_keyAsked = true;
                m_deviceHint = DeviceText::forLog(QString::fromUtf8(authenticator->identityHint()));
                authenticator->setIdentity(
                    m_identity.toUtf8().left(authenticator->maximumIdentityLength()));
                authenticator->setPreSharedKey(m_linkKey);
            });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] {
        if (!socket->isEncrypted())
            m_handshakeError = socket->errorString();
    });
    return socket;
}

// The TLS handshake of a keyed link, bounded like a reply. Nothing of the device protocol
// passes before it succeeds.
bool TCZKEM::secureSocket()
{
    auto *socket = qobject_cast<QSslSocket *>(m_socket);
    if (!socket)
        return true;
    TransactingScope scope(m_transacting);
    m_deviceHint.clear();
    m_handshakeError.clear();
    m_keyAsked = false;
    socket->startClientEncryption();
    const QDeadlineTimer deadline(ReplyTimeoutMs);
    while (!socket->isEncrypted()) {
        if (!m_handshakeError.isEmpty() || socket->state() != QAbstractSocket::ConnectedState)
            return handshakeFailed(socket);
        if (deadline.hasExpired()) {
            m_linkFault = LinkFault::NoReply;
            m_lastError = QStringLiteral("no TLS handshake within %1 ms").arg(ReplyTimeoutMs);
            return false;
        }
        waitForSocket(deadline);
    }
    qCDebug(lcDevice) << "link encrypted with" << socket->sessionCipher().name() << "by"
                      << m_deviceHint;
    return true;
}

// Which of the refusals a failed handshake is. One that came as far as the key met a TLS
// device: the keys differ. One where the device answered, but not in TLS: a plain device.
bool TCZKEM::handshakeFailed(QSslSocket *socket)
{
    const QString error = m_handshakeError.isEmpty() ? socket->errorString() : m_handshakeError;
    if (m_keyAsked || answeredWithAlert(error))
        return refuseLink(LinkFault::WrongKey,
                          QStringLiteral("the device holds another key (%1)").arg(error));
    // Closed without a word, which a busy device does too: nothing to tell.
    if (socket->error() == QAbstractSocket::RemoteHostClosedError) {
        m_linkFault = LinkFault::Closed;
        m_lastError = QStringLiteral("the device closed the connection during the TLS handshake");
        return false;
    }
    return refuseLink(LinkFault::PlainDevice,
                      QStringLiteral("the device does not speak TLS (%1)").arg(error));
}

bool TCZKEM::refuseLink(LinkFault fault, const QString &reason)
{
    m_linkFault = fault;
    m_lastError = reason;
    return false;
}

bool TCZKEM::connectSocket(const QHostAddress &address, quint16 port,
                           const QDeadlineTimer &deadline)
{
    TransactingScope scope(m_transacting);
    m_socket->connectToHost(address, port);
    while (m_socket->state() != QAbstractSocket::ConnectedState) {
        if (m_shutDown) {
            m_linkFault = LinkFault::None;
            m_lastError = QStringLiteral("the station is closing");
            return false;
        }
        if (m_socket->state() == QAbstractSocket::UnconnectedState) {
            m_linkFault = m_socket->error() == QAbstractSocket::ConnectionRefusedError
                              ? LinkFault::NothingListening
                              : LinkFault::NetworkError;
            m_lastError = m_socket->errorString();
            return false;
        }
        if (deadline.hasExpired()) {
            m_linkFault = LinkFault::NoAnswer;
            m_lastError = QStringLiteral("no connection within %1 ms").arg(m_connectTimeoutMs);
            return false;
        }
        waitForSocket(deadline);
    }
    return true;
}

// Runs the event loop until the socket has news (connected, data, closed, an error) or the
// deadline passes: the window repaints and takes clicks while the device is waited for. The
// station's handlers guard themselves against running again meanwhile; the control refuses a
// second call while one waits.
void TCZKEM::waitForSocket(const QDeadlineTimer &deadline)
{
    if (m_blockingWaits) {
        m_socket->waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 0)));
        return;
    }
    QEventLoop loop;
    connect(this, &TCZKEM::waitAborted, &loop, &QEventLoop::quit);
    connect(m_socket, &QAbstractSocket::connected, &loop, &QEventLoop::quit);
    connect(m_socket, &QIODevice::readyRead, &loop, &QEventLoop::quit);
    connect(m_socket, &QAbstractSocket::disconnected, &loop, &QEventLoop::quit);
    connect(m_socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    if (auto *secured = qobject_cast<QSslSocket *>(m_socket))
        connect(secured, &QSslSocket::encrypted, &loop, &QEventLoop::quit);
    QTimer::singleShot(std::max<qint64>(deadline.remainingTime(), 0), &loop, &QEventLoop::quit);
    loop.exec();
}

bool TCZKEM::greet()
{
    QByteArray payload;
    if (transact(MessageType::Hello, encode(Hello{Version, StationName}), MessageType::HelloReply,
                 payload) != Outcome::Replied) {
        // A device that takes only TLS: its refusal, or its TLS records on a plain link.
        if (m_linkKey.isEmpty() && (m_linkFault == LinkFault::KeyRequired ||
                                    (m_linkFault == LinkFault::BadData && looksLikeTls(m_buffer))))
            return refuseLink(LinkFault::KeyRequired,
                              QStringLiteral("the device takes only encrypted links and this "
                                             "station has no key"));
        // What answers a greeting with something else is no device of ours.
        if (m_linkFault == LinkFault::BadData)
            m_linkFault = LinkFault::NotOurDevice;
        return false;
    }
    QString error;
    const std::optional<HelloReply> reply = decodeHelloReply(payload, &error);
    if (!reply)
        return refuseLink(LinkFault::NotOurDevice, error);
    if (reply->version != Version)
        return refuseLink(LinkFault::NotOurDevice,
                          QStringLiteral("the device speaks protocol version %1, this station %2")
                              .arg(reply->version)
                              .arg(Version));
    m_queue.greet(reply->queueId);
    m_linked = true;
    qCDebug(lcDevice) << "connected to" << DeviceText::forLog(reply->deviceName);
    return true;
}

bool TCZKEM::ReadRTLog(int dwMachineNumber)
{
    const quint64 acknowledged = m_queue.acknowledged();
    const std::optional<QByteArray> payload =
        call(MessageType::ReadRTLog, encode(ReadRTLogRequest{dwMachineNumber, acknowledged}),
             MessageType::RTLogReply);
    if (!payload)
        return false;
    m_queue.told(acknowledged);
    QString error;
    const std::optional<RTLogReply> reply = decodeRTLogReply(*payload, &error);
    if (!reply) {
        loseLink(LinkFault::BadData, error);
        return false;
    }
    m_queue.fetched(reply->events);
    return true;
}

bool TCZKEM::GetRTLog(int)
{
    const std::optional<DeviceEvent> event = m_queue.nextCard();
    if (!event)
        return false;
    const auto handler = OnHIDNum;
    m_current = event;
    deliver([&] {
        if (handler)
            handler(this, event->cardNumber);
    });
    m_current.reset();
    m_queue.handledOut(event->id);
    return true;
}

void TCZKEM::flushAcknowledgement(int dwMachineNumber)
{
    if (!m_linked || m_shutDown || !m_queue.acknowledgementUnsent())
        return;
    const int replyTimeoutMs = std::exchange(m_replyTimeoutMs, FlushTimeoutMs);
    m_blockingWaits = true;
    // The reply's events stay on the device until acknowledged, so they are dropped here.
    if (ReadRTLog(dwMachineNumber))
        m_queue.forgetUnacknowledged();
    m_blockingWaits = false;
    m_replyTimeoutMs = replyTimeoutMs;
}

void TCZKEM::shutDown()
{
    m_shutDown = true;
    emit waitAborted();
}

bool TCZKEM::EnableDevice(int dwMachineNumber, bool bFlag)
{
    return call(MessageType::EnableDevice, encode(EnableDeviceRequest{dwMachineNumber, bFlag}),
                MessageType::EnableDeviceReply)
        .has_value();
}

bool TCZKEM::ReadAllUserID(int dwMachineNumber)
{
    m_users.clear();
    m_nextUser = 0;
    m_currentCard.reset();

    QList<UserRecord> users;
    quint32 after = 0;
    for (;;) {
        const ReadUsersRequest request{dwMachineNumber, after, MaxUsersPerPage};
        const std::optional<QByteArray> payload =
            call(MessageType::ReadUsers, encode(request), MessageType::UsersReply);
        if (!payload)
            return false;
        QString error;
        const std::optional<UsersPage> page = decodeUsersPage(*payload, &error);
        if (!page) {
            loseLink(LinkFault::BadData, error);
            return false;
        }
        if (!page->users.isEmpty() && page->users.front().enroll <= after) {
            loseLink(
                LinkFault::BadData,
                QStringLiteral("user page does not continue after enrol number %1").arg(after));
            return false;
        }
        if (page->more && page->users.isEmpty()) {
            loseLink(LinkFault::BadData,
                     QStringLiteral("the device announced more users but sent none"));
            return false;
        }
        if (users.size() + page->users.size() > MaxUsers) {
            loseLink(LinkFault::TooManyUsers,
                     QStringLiteral("the device holds more than %1 users").arg(MaxUsers));
            return false;
        }
        users += page->users;
        emit usersFetched(int(users.size()));
        if (!page->more)
            break;
        after = page->users.back().enroll;
    }
    m_users = std::move(users);
    return true;
}

bool TCZKEM::GetAllUserInfo(int, int &dwEnrollNumber, QString &Name, QString &Password,
                            int &Privilege, bool &Enabled)
{
    letEventsThrough();
    if (m_nextUser >= m_users.size()) {
        // Handed out: what is left of the list goes back at once, not at the next read.
        m_users = {};
        m_nextUser = 0;
        m_currentCard.reset();
        return false;
    }
    // Moved out: each user's texts are freed as it is handed out, not all at once at the end.
    UserRecord &user = m_users[m_nextUser++];
    dwEnrollNumber = int(user.enroll);
    Name = std::exchange(user.name, QString());
    Password.clear(); // passwords never leave the device
    Privilege = user.privilege;
    Enabled = user.enabled;
    m_currentCard = std::exchange(user.card, QString());
    return true;
}

// A long user list is handed out with the event loop let through every few milliseconds, so the
// window repaints while the station stores a hundred thousand users. Input waits until the list
// is in, so nobody edits the card list halfway through its load.
void TCZKEM::letEventsThrough()
{
    if (m_nextUser == 0)
        m_userPace.start();
    if (!m_userPace.hasExpired(UserPaceMs))
        return;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    m_userPace.start();
}

bool TCZKEM::GetStrCardNumber(QString &ACardNumber)
{
    ACardNumber = m_currentCard.value_or(QString());
    return m_currentCard.has_value();
}

bool TCZKEM::GetDeviceTime(int dwMachineNumber, qint64 &timeMs)
{
    const std::optional<QByteArray> payload = call(
        MessageType::ReadClock, encode(ReadClockRequest{dwMachineNumber}), MessageType::ClockReply);
    if (!payload)
        return false;
    QString error;
    const std::optional<ClockReply> reply = decodeClockReply(*payload, &error);
    if (!reply) {
        loseLink(LinkFault::BadData, error);
        return false;
    }
    timeMs = reply->timeMs;
    return true;
}

bool TCZKEM::SetDeviceTime(int dwMachineNumber, qint64 timeMs)
{
    return call(MessageType::SetClock, encode(SetClockRequest{dwMachineNumber, timeMs}),
                MessageType::SetClockReply)
        .has_value();
}

bool TCZKEM::ReadStoredPunches(int dwMachineNumber, quint64 afterPosition, StoredPunchesPage &page)
{
    const ReadStoredPunchesRequest request{dwMachineNumber, afterPosition, MaxPunchesPerPage};
    const std::optional<QByteArray> payload =
        call(MessageType::ReadStoredPunches, encode(request), MessageType::StoredPunchesReply);
    if (!payload)
        return false;
    QString error;
    std::optional<StoredPunchesPage> reply = decodeStoredPunchesPage(*payload, &error);
    if (reply && !reply->punches.isEmpty() && reply->punches.front().position <= afterPosition)
        error = QStringLiteral("punch page does not continue after position %1").arg(afterPosition);
    else if (reply && reply->more && reply->punches.isEmpty())
        error = QStringLiteral("the device announced more punches but sent none");
    if (!reply || !error.isEmpty()) {
        loseLink(LinkFault::BadData, error);
        return false;
    }
    page = std::move(*reply);
    return true;
}

std::optional<QByteArray> TCZKEM::call(MessageType request, const QByteArray &payload,
                                       MessageType replyType)
{
    if (!m_linked || m_shutDown) {
        m_lastError = QStringLiteral("not connected");
        return std::nullopt;
    }
    if (m_transacting > 0) {
        m_lastError = QStringLiteral("another call is waiting for the device");
        return std::nullopt;
    }
    m_lastError.clear();
    QByteArray reply;
    switch (transact(request, payload, replyType, reply)) {
    case Outcome::Replied:
        noticeLateClose();
        return reply;
    case Outcome::Refused:
        return std::nullopt;
    case Outcome::LinkLost:
        loseLink(m_linkFault, m_lastError);
        return std::nullopt;
    }
    return std::nullopt;
}

TCZKEM::Outcome TCZKEM::transact(MessageType request, const QByteArray &payload,
                                 MessageType replyType, QByteArray &replyPayload)
{
    TransactingScope scope(m_transacting);
    m_sequence = m_sequence == std::numeric_limits<quint32>::max() ? 1 : m_sequence + 1;
    const quint32 sequence = m_sequence;
    const QString what = messageTypeName(request);

    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return linkFailure(LinkFault::Closed, QStringLiteral("the connection is closed"));
    if (m_socket->write(encodeFrame(Frame{request, sequence, payload})) < 0)
        return linkFailure(LinkFault::NetworkError, m_socket->errorString());
    m_socket->flush();

    const QDeadlineTimer deadline(m_replyTimeoutMs);
    for (;;) {
        if (m_shutDown)
            return linkFailure(LinkFault::Closed, QStringLiteral("the station is closing"));
        // Read before looking at the state: a reply may have come just before the close.
        m_buffer += m_socket->readAll();
        const DecodeResult decoded = decodeFrame(m_buffer);
        if (decoded.status == DecodeResult::Status::Invalid)
            return linkFailure(LinkFault::BadData,
                               QStringLiteral("bad frame from the device: %1").arg(decoded.error));
        if (decoded.status == DecodeResult::Status::Complete) {
            m_buffer.remove(0, decoded.consumed);
            return judgeReply(decoded.frame, sequence, replyType, replyPayload);
        }
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return m_buffer.isEmpty()
                       ? linkFailure(LinkFault::Closed,
                                     QStringLiteral("the device closed the connection"))
                       : linkFailure(LinkFault::ClosedMidReply,
                                     QStringLiteral("the device closed the connection after "
                                                    "%1 bytes of a reply")
                                         .arg(m_buffer.size()));
        if (deadline.hasExpired())
            return linkFailure(
                LinkFault::NoReply,
                QStringLiteral("no reply to %1 within %2 ms").arg(what).arg(m_replyTimeoutMs));
        waitForSocket(deadline);
    }
}

TCZKEM::Outcome TCZKEM::judgeReply(const Frame &reply, quint32 sequence, MessageType replyType,
                                   QByteArray &replyPayload)
{
    if (reply.type == MessageType::Error &&
        (reply.sequence == sequence || reply.sequence == UnrelatedSequence)) {
        QString error;
        const std::optional<ErrorReply> refusal = decodeErrorReply(reply.payload, &error);
        if (!refusal)
            return linkFailure(LinkFault::BadData, error);
        m_refusalText = DeviceText::forLog(refusal->message);
        m_lastError = QStringLiteral("the device refused: %1").arg(m_refusalText);
        m_linkFault = refusal->code == quint16(ErrorCode::EncryptionRequired)
                          ? LinkFault::KeyRequired
                          : LinkFault::Refused;
        // An unrelated error comes just before the device closes the connection.
        return reply.sequence == sequence ? Outcome::Refused : Outcome::LinkLost;
    }
    if (reply.sequence != sequence)
        return linkFailure(LinkFault::BadData,
                           QStringLiteral("reply carries sequence %1, expected %2")
                               .arg(reply.sequence)
                               .arg(sequence));
    if (reply.type != replyType)
        return linkFailure(LinkFault::BadData,
                           QStringLiteral("%1 came where %2 was expected")
                               .arg(messageTypeName(reply.type), messageTypeName(replyType)));
    replyPayload = reply.payload;
    return Outcome::Replied;
}

TCZKEM::Outcome TCZKEM::linkFailure(LinkFault fault, const QString &reason)
{
    m_linkFault = fault;
    m_lastError = reason;
    return Outcome::LinkLost;
}

void TCZKEM::loseLink(LinkFault fault, const QString &reason)
{
    const bool wasLinked = m_linked;
    closeLink();
    m_lastError = reason;
    m_linkFault = fault;
    // The station says a loss in its own words, once (with the cause it reads from linkFault());
    // the socket's text is for debugging.
    qCDebug(lcDevice) << (m_shutDown ? "device connection closed:" : "device connection lost:")
                      << reason;
    if (!wasLinked)
        return;
    // Nothing of this call touches the control after the handler: it may connect again.
    const auto handler = OnDisConnected;
    deliver([&] {
        if (handler)
            handler(this);
    });
}

void TCZKEM::closeLink()
{
    m_linked = false;
    m_buffer.clear();
    // Undelivered events stay on the device until acknowledged, so dropping them here loses
    // nothing; they come again after the next connect.
    m_queue.forgetUnacknowledged();
    m_users.clear();
    m_nextUser = 0;
    m_currentCard.reset();
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    // Later, because this may run inside one of the socket's own signals.
    socket->deleteLater();
}

void TCZKEM::noticeLateClose()
{
    // A close seen while the call waited was left to the call, which got its reply all the
    // same; report it from the event loop, as if it had come while idle.
    if (m_socket && m_socket->state() != QAbstractSocket::ConnectedState) {
        QMetaObject::invokeMethod(
            this,
            [this, socket = QPointer<QTcpSocket>(m_socket)] {
                if (socket)
                    onSocketGone(socket);
            },
            Qt::QueuedConnection);
    }
}

void TCZKEM::onSocketGone(QTcpSocket *socket)
{
    // An error that leaves the socket connected is not a loss.
    if (socket != m_socket || !m_linked || m_transacting > 0 ||
        socket->state() == QAbstractSocket::ConnectedState)
        return;
    if (socket->error() == QAbstractSocket::RemoteHostClosedError)
        loseLink(LinkFault::Closed, QStringLiteral("the device closed the connection"));
    else
        loseLink(LinkFault::NetworkError, socket->errorString());
}

void TCZKEM::deliver(const std::function<void()> &event)
{
    try {
        event();
    } catch (const std::exception &error) {
        reportEventError(QString::fromUtf8(error.what()));
    } catch (...) {
        reportEventError(QStringLiteral("Unknown exception"));
    }
}

void TCZKEM::reportEventError(const QString &message)
{
    const auto handler = OnEventError;
    if (!handler) {
        qCWarning(lcDevice) << "event handler failed:" << message;
        return;
    }
    try {
        handler(message);
    } catch (...) {
        qCWarning(lcDevice) << "event handler failed:" << message
                            << "(and reporting it failed too)";
    }
}

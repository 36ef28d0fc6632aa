// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimulatedDevice.h"

#include "LinkKey.h"
#include "Output.h"
#include "SslCapableServer.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

using namespace DeviceProtocol;

namespace {

const QString DeviceName = QStringLiteral("kapikarti-cihaz");
// The TLS identity hint names the device by its serial number. Unlike the device's name in
// HelloReply it travels in clear, as TLS 1.2 sends it.
const QByteArray DeviceSerial = QByteArrayLiteral("KC0000SIM");
// How long a second station waits for the first to leave before it is refused: long enough
// for a station that has just closed to be noticed.
constexpr int WaitingGraceMs = 1000;
constexpr qint64 SocketReadBuffer = 64 * 1024;
// A station that has not greeted within this time is dropped, so that a client that connects
// and says nothing does not keep the device busy.
constexpr int GreetingTimeoutMs = 5000;
// Requests are read only while less than this waits to be sent: a station that sends and never
// reads is held back by TCP instead of growing the device's memory. Above one users page.
constexpr qint64 MaxUnsentBytes = 1024 * 1024;
// A dripping device sends a byte at this pace: a 14-byte reply takes 7 s, beyond the station's
// 3 s reply time-out.
constexpr int DripByteMs = 500;
constexpr int GarbageBytes = 64;

QString flagText(bool flag)
{
    return flag ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

SimulatedDevice::SimulatedDevice(QList<UserRecord> users, QObject *parent)
    : QObject(parent), m_users(std::move(users))
{
    // A new queue each run, so that a station forgets the ids of a previous run.
    do {
        m_queueId = QRandomGenerator::system()->generate64();
    } while (m_queueId == 0);
    m_greetingTimer.setSingleShot(true);
    m_greetingTimer.setInterval(GreetingTimeoutMs);
    connect(&m_greetingTimer, &QTimer::timeout, this, &SimulatedDevice::onGreetingOverdue);
    m_dripTimer.setInterval(DripByteMs);
    connect(&m_dripTimer, &QTimer::timeout, this, &SimulatedDevice::dripOneByte);
}

SimulatedDevice::~SimulatedDevice()
{
    detachStation();
}

bool SimulatedDevice::listen(const QHostAddress &address, quint16 port)
{
    delete m_server;
    m_server = m_linkKey.isEmpty() ? new QTcpServer(this) : new SslCapableServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &SimulatedDevice::onNewConnection);
    return m_server->listen(address, port);
}

QString SimulatedDevice::endpoint() const
{
    const QHostAddress address = m_server->serverAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(m_server->serverPort());
}

void SimulatedDevice::queueCard(quint32 card, std::optional<qint64> readAtMs)
{
    DeviceEvent event;
    event.id = m_nextEventId++;
    event.deviceTimeMs = readAtMs.value_or(clockMs());
    event.kind = quint8(EventKind::Card);
    event.cardNumber = static_cast<qint32>(card);
    m_events.push_back(event);
    m_punchLog.append(event.deviceTimeMs, event.cardNumber);
    Output::line(QStringLiteral("queued event %1 card %2").arg(event.id).arg(card));
}

void SimulatedDevice::storePunch(quint32 card, std::optional<qint64> readAtMs)
{
    const StoredPunch &punch =
        m_punchLog.append(readAtMs.value_or(clockMs()), static_cast<qint32>(card));
    Output::line(QStringLiteral("stored punch %1 card %2").arg(punch.position).arg(card));
}

void SimulatedDevice::printPunches() const
{
    Output::line(QStringLiteral("punches %1 in log %2")
                     .arg(m_punchLog.size())
                     .arg(m_punchLog.logId(), 0, 16));
}

void SimulatedDevice::printQueue() const
{
    Output::line(QStringLiteral("queue %1 waiting, acknowledged up to %2")
                     .arg(m_events.size())
                     .arg(m_acknowledged));
}

void SimulatedDevice::stallStation()
{
    if (!m_station) {
        Output::line(QStringLiteral("no station connected"));
        return;
    }
    m_stalled = true;
    Output::line(QStringLiteral("stalled %1").arg(m_stationName));
}

void SimulatedDevice::sendGarbage()
{
    if (!m_station) {
        Output::line(QStringLiteral("no station connected"));
        return;
    }
    QByteArray bytes(GarbageBytes, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                          GarbageBytes / 4);
    // Never the start of a frame, so that a reader can tell it from its first byte.
    if (quint8(bytes[0]) == Magic0)
        bytes[0] = char(~Magic0);
    m_station->write(bytes);
    Output::line(QStringLiteral("sent %1 random bytes to %2").arg(GarbageBytes).arg(m_stationName));
}

void SimulatedDevice::truncateNextReply()
{
    if (!m_station) {
        Output::line(QStringLiteral("no station connected"));
        return;
    }
    m_truncateNext = true;
    Output::line(QStringLiteral("truncating the next reply to %1").arg(m_stationName));
}

void SimulatedDevice::dripReplies()
{
    if (!m_station) {
        Output::line(QStringLiteral("no station connected"));
        return;
    }
    m_dripping = true;
    Output::line(QStringLiteral("dripping to %1").arg(m_stationName));
}

void SimulatedDevice::flood(int count)
{
    QList<qint32> cards;
    for (const UserRecord &user : std::as_const(m_users)) {
        if (!user.card.isEmpty())
            cards.append(static_cast<qint32>(user.card.toUInt()));
    }
    const quint64 first = m_nextEventId;
    const qint64 lastMs = clockMs();
    for (int i = 0; i < count; ++i) {
        DeviceEvent event;
        event.id = m_nextEventId++;
        event.deviceTimeMs = lastMs - (count - 1 - i);
        event.cardNumber = cards.isEmpty() ? i + 1 : cards.at(i % cards.size());
        m_events.push_back(event);
        m_punchLog.append(event.deviceTimeMs, event.cardNumber);
    }
    Output::line(QStringLiteral("queued events %1 to %2").arg(first).arg(m_nextEventId - 1));
}

void SimulatedDevice::dropStation()
{
    if (!m_station) {
        Output::line(QStringLiteral("no station connected"));
        return;
    }
    const QString name = m_stationName;
    detachStation();
    Output::line(QStringLiteral("dropped %1").arg(name));
    serveNextWaiting();
}

void SimulatedDevice::addUser(UserRecord user)
{
    user.enroll = m_users.isEmpty() ? 1 : m_users.back().enroll + 1;
    m_users.append(user);
    Output::line(QStringLiteral("added user %1").arg(user.enroll));
}

void SimulatedDevice::printUsers() const
{
    for (const UserRecord &user : m_users)
        Output::line(user.card + QLatin1Char(';') + user.name);
    Output::line(QStringLiteral("end of users: %1").arg(m_users.size()));
}

void SimulatedDevice::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setReadBufferSize(SocketReadBuffer);
        if (!m_station) {
            serve(socket);
            continue;
        }
        m_waiting.append(socket);
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
            if (m_waiting.removeOne(socket))
                socket->deleteLater();
        });
        QTimer::singleShot(WaitingGraceMs, socket, [this, socket] {
            if (!m_waiting.removeOne(socket))
                return;
            Output::error(
                QStringLiteral("refused %1: busy with %2").arg(peerName(socket), m_stationName));
            // A keyed device says nothing in clear: the station only sees its link close.
            if (!m_linkKey.isEmpty())
                closeAfterSending(socket);
            else
                closeWithError(
                    socket, UnrelatedSequence, ErrorCode::Busy,
                    QStringLiteral("the device is busy with station %1").arg(m_stationName));
        });
    }
}

void SimulatedDevice::serve(QTcpSocket *socket)
{
    socket->disconnect(this);
    m_station = socket;
    m_stationName = peerName(socket);
    m_buffer.clear();
    m_greeted = false;
    m_stalled = false;
    m_truncateNext = false;
    m_dripping = false;
    m_drip.clear();
    m_dripTimer.stop();
    m_secured = m_linkKey.isEmpty();
    m_securing = false;
    m_greetingTimer.start();
    connect(socket, &QIODevice::readyRead, this, &SimulatedDevice::readStation);
    // Requests held back while replies waited to be sent are read once they are out.
    connect(socket, &QIODevice::bytesWritten, this, &SimulatedDevice::readStation);
    connect(socket, &QAbstractSocket::disconnected, this, &SimulatedDevice::onStationGone);
    // What it sent while it waited.
    readStation();
}

void SimulatedDevice::serveNextWaiting()
{
    while (!m_station && !m_waiting.isEmpty()) {
        QTcpSocket *socket = m_waiting.takeFirst();
        if (socket->state() == QAbstractSocket::ConnectedState)
            serve(socket);
        else
            socket->deleteLater();
    }
}

void SimulatedDevice::readStation()
{
    // Handling a frame may end the station (a bad request), so check before each one.
    while (m_station) {
        if (!m_secured) {
            secureStation();
            return;
        }
        if (m_stalled) {
            // A hung device: it takes what comes and answers nothing.
            m_station->readAll();
            return;
        }
        if (m_station->bytesToWrite() + m_drip.size() > MaxUnsentBytes)
            return;
        m_buffer += m_station->readAll();
        const DecodeResult decoded = decodeFrame(m_buffer);
        if (decoded.status == DecodeResult::Status::NeedMore)
            return;
        if (decoded.status == DecodeResult::Status::Invalid) {
            rejectStation(UnrelatedSequence, ErrorCode::Malformed, decoded.error);
            return;
        }
        m_buffer.remove(0, decoded.consumed);
        handle(decoded.frame);
    }
}

// A keyed device looks at the station's first byte: a TLS handshake is answered in TLS, a plain
// frame with an Error in frames, so that a station without a key learns why. Nothing is served
// and no read handed out before the handshake has proved the key.
void SimulatedDevice::secureStation()
{
    auto *socket = qobject_cast<QSslSocket *>(m_station);
    char first = 0;
    if (m_securing || !socket || socket->peek(&first, 1) < 1)
        return;
    constexpr char TlsHandshakeRecord = 0x16;
    if (first != TlsHandshakeRecord) {
        rejectStation(UnrelatedSequence, ErrorCode::EncryptionRequired,
                      QStringLiteral("this device takes only encrypted links (TLS with a "
                                     "pre-shared key)"));
        return;
    }
    m_securing = true;
    QSslConfiguration configuration = LinkKey::tlsConfiguration();
    configuration.setPreSharedKeyIdentityHint(DeviceSerial);
    socket->setSslConfiguration(configuration);
    auto identity = std::make_shared<QString>();
    connect(socket, &QSslSocket::preSharedKeyAuthenticationRequired, this,
            [this, identity](QSslPreSharedKeyAuthenticator *authenticator) {
                *identity = QString::fromUtf8(authenticator->identity());
                authenticator->setPreSharedKey(m_linkKey);
            });
    connect(socket, &QSslSocket::encrypted, this, [this, socket, identity] {
        m_securing = false;
        m_secured = true;
        Output::line(QStringLiteral("secured %1: station %2, %3")
                         .arg(m_stationName, *identity, socket->sessionCipher().name()));
        readStation();
    });
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this, socket] { onHandshakeFailed(socket); });
    socket->startServerEncryption();
}

void SimulatedDevice::onHandshakeFailed(QTcpSocket *socket)
{
    if (socket != m_station || m_secured)
        return;
    Output::error(QStringLiteral("dropped %1: TLS handshake failed: %2")
                      .arg(m_stationName, socket->errorString()));
    detachStation();
    serveNextWaiting();
}

void SimulatedDevice::onGreetingOverdue()
{
    if (m_station && !m_secured) {
        Output::error(QStringLiteral("dropped %1: no TLS handshake within %2 s")
                          .arg(m_stationName)
                          .arg(GreetingTimeoutMs / 1000));
        detachStation();
        serveNextWaiting();
        return;
    }
    if (m_station && !m_greeted)
        rejectStation(UnrelatedSequence, ErrorCode::NotGreeted,
                      QStringLiteral("no Hello within %1 s").arg(GreetingTimeoutMs / 1000));
}

void SimulatedDevice::dripOneByte()
{
    if (!m_station || m_drip.isEmpty()) {
        m_dripTimer.stop();
        return;
    }
    m_station->write(m_drip.first(1));
    m_drip.remove(0, 1);
    // The station's requests were held back while this was long.
    if (m_drip.isEmpty())
        readStation();
}

void SimulatedDevice::onStationGone()
{
    Output::line(QStringLiteral("disconnected %1").arg(m_stationName));
    detachStation();
    serveNextWaiting();
}

void SimulatedDevice::handle(const Frame &frame)
{
    if (frame.type == MessageType::Hello) {
        handleHello(frame);
        return;
    }
    if (!m_greeted) {
        rejectStation(frame.sequence, ErrorCode::NotGreeted,
                      QStringLiteral("%1 before Hello").arg(messageTypeName(frame.type)));
        return;
    }
    switch (frame.type) {
    case MessageType::ReadRTLog:
        handleReadRTLog(frame);
        return;
    case MessageType::EnableDevice:
        handleEnableDevice(frame);
        return;
    case MessageType::ReadClock:
        handleReadClock(frame);
        return;
    case MessageType::SetClock:
        handleSetClock(frame);
        return;
    case MessageType::ReadUsers:
        handleReadUsers(frame);
        return;
    case MessageType::ReadStoredPunches:
        handleReadStoredPunches(frame);
        return;
    default:
        rejectStation(
            frame.sequence, ErrorCode::Malformed,
            QStringLiteral("a station does not send %1").arg(messageTypeName(frame.type)));
        return;
    }
}

void SimulatedDevice::handleHello(const Frame &frame)
{
    QString error;
    const std::optional<Hello> hello = decodeHello(frame.payload, &error);
    if (!hello) {
        rejectStation(frame.sequence, ErrorCode::Malformed, error);
        return;
    }
    if (hello->version != Version) {
        rejectStation(frame.sequence, ErrorCode::VersionMismatch,
                      QStringLiteral("the station speaks protocol version %1, this device %2")
                          .arg(hello->version)
                          .arg(Version));
        return;
    }
    m_greeted = true;
    m_greetingTimer.stop();
    Output::line(QStringLiteral("Connect_Net %1").arg(m_stationName));
    reply(MessageType::HelloReply, frame.sequence,
          encode(HelloReply{Version, m_queueId, DeviceName}));
}

void SimulatedDevice::handleReadRTLog(const Frame &frame)
{
    QString error;
    const std::optional<ReadRTLogRequest> request = decodeReadRTLogRequest(frame.payload, &error);
    if (!request) {
        rejectStation(frame.sequence, ErrorCode::Malformed, error);
        return;
    }
    if (!m_quietPolls)
        Output::line(QStringLiteral("ReadRTLog %1").arg(request->machine));
    while (!m_events.empty() && m_events.front().id <= request->delivered)
        m_events.pop_front();
    m_acknowledged = std::max(m_acknowledged, std::min(request->delivered, m_nextEventId - 1));
    RTLogReply answer;
    const auto count = std::min<size_t>(m_events.size(), MaxEventsPerReply);
    answer.events = QList<DeviceEvent>(m_events.begin(), m_events.begin() + qsizetype(count));
    reply(MessageType::RTLogReply, frame.sequence, encode(answer));
}

void SimulatedDevice::handleEnableDevice(const Frame &frame)
{
    QString error;
    const std::optional<EnableDeviceRequest> request =
        decodeEnableDeviceRequest(frame.payload, &error);
    if (!request) {
        rejectStation(frame.sequence, ErrorCode::Malformed, error);
        return;
    }
    Output::line(
        QStringLiteral("EnableDevice %1 %2").arg(request->machine).arg(flagText(request->enable)));
    reply(MessageType::EnableDeviceReply, frame.sequence, {});
}

void SimulatedDevice::handleReadClock(const Frame &frame)
{
    QString error;
    const std::optional<ReadClockRequest> request = decodeReadClockRequest(frame.payload, &error);
    if (!request) {
        rejectStation(frame.sequence, ErrorCode::Malformed, error);
        return;
    }
    Output::line(QStringLiteral("ReadClock %1").arg(request->machine));
    reply(MessageType::ClockReply, frame.sequence, encode(ClockReply{clockMs()}));
}

void SimulatedDevice::handleReadStoredPunches(const Frame &frame)
{
    QString error;
    const std::optional<ReadStoredPunchesRequest> request =
        decodeReadStoredPunchesRequest(frame.payload, &error);
    if (!request) {
        rejectStation(frame.sequence, ErrorCode::Malformed, error);
        return;
    }
    const StoredPunchesPage page = m_punchLog.page(request->afterPosition, request->maxCount);
    Output::line(QStringLiteral("ReadStoredPunches %1 after %2: %3")
                     .arg(request->machine)
                     .arg(request->afterPosition)
                     .arg(page.punches.size()));
    reply(MessageType::StoredPunchesReply, frame.sequence, encode(page));
}

void SimulatedDevice::handleSetClock(const Frame &frame)
{
    QString error;
    const std::optional<SetClockRequest> request = decodeSetClockRequest(frame.payload, &error);
    if (!request) {
        rejectStation(frame.sequence, ErrorCode::Malformed, error);
        return;
    }
    m_clockOffsetMs = request->timeMs - QDateTime::currentMSecsSinceEpoch();
    Output::line(
        QStringLiteral("SetClock %1 %2")
            .arg(request->machine)
            .arg(QDateTime::fromMSecsSinceEpoch(request->timeMs).toString(Qt::ISODateWithMs)));
    reply(MessageType::SetClockReply, frame.sequence, {});
}

qint64 SimulatedDevice::clockMs() const
{
    return QDateTime::currentMSecsSinceEpoch() + m_clockOffsetMs;
}

void SimulatedDevice::shiftClock(qint64 seconds)
{
    m_clockOffsetMs += seconds * 1000;
    Output::line(QStringLiteral("clock %1")
                     .arg(QDateTime::fromMSecsSinceEpoch(clockMs()).toString(Qt::ISODateWithMs)));
}

void SimulatedDevice::handleReadUsers(const Frame &frame)
{
    QString error;
    const std::optional<ReadUsersRequest> request = decodeReadUsersRequest(frame.payload, &error);
    if (!request) {
        rejectStation(frame.sequence, ErrorCode::Malformed, error);
        return;
    }
    if (request->afterEnroll == 0)
        Output::line(QStringLiteral("ReadAllUserID %1").arg(request->machine));
    else
        Output::line(QStringLiteral("ReadAllUserID %1 after %2")
                         .arg(request->machine)
                         .arg(request->afterEnroll));
    // Users are kept in rising enrol-number order.
    const auto first = std::upper_bound(
        m_users.cbegin(), m_users.cend(), request->afterEnroll,
        [](quint32 enroll, const UserRecord &user) { return enroll < user.enroll; });
    const qsizetype available = m_users.cend() - first;
    const qsizetype count =
        std::min<qsizetype>({available, request->maxCount, qsizetype(MaxUsersPerPage)});
    UsersPage page;
    page.users = QList<UserRecord>(first, first + count);
    page.more = count < available;
    reply(MessageType::UsersReply, frame.sequence, encode(page));
}

void SimulatedDevice::reply(MessageType type, quint32 sequence, const QByteArray &payload)
{
    const QByteArray frame = encodeFrame(Frame{type, sequence, payload});
    if (m_truncateNext) {
        const qsizetype half = frame.size() / 2;
        m_station->write(frame.first(half));
        Output::line(QStringLiteral("truncated the reply to %1 after %2 of %3 bytes")
                         .arg(m_stationName)
                         .arg(half)
                         .arg(frame.size()));
        QTcpSocket *socket = m_station;
        detachStation(false);
        closeAfterSending(socket);
        serveNextWaiting();
        return;
    }
    if (m_dripping) {
        m_drip += frame;
        if (!m_dripTimer.isActive())
            m_dripTimer.start();
        return;
    }
    m_station->write(frame);
}

void SimulatedDevice::rejectStation(quint32 sequence, ErrorCode code, const QString &message)
{
    Output::error(QStringLiteral("dropped %1: %2").arg(m_stationName, message));
    QTcpSocket *socket = m_station;
    detachStation(false);
    closeWithError(socket, sequence, code, message);
    serveNextWaiting();
}

void SimulatedDevice::detachStation(bool abort)
{
    if (!m_station)
        return;
    QTcpSocket *socket = m_station;
    m_station = nullptr;
    m_buffer.clear();
    m_greeted = false;
    m_secured = m_linkKey.isEmpty();
    m_securing = false;
    m_drip.clear();
    m_dripTimer.stop();
    m_greetingTimer.stop();
    socket->disconnect(this);
    if (!abort)
        return;
    socket->abort();
    socket->deleteLater();
}

void SimulatedDevice::closeWithError(QTcpSocket *socket, quint32 sequence, ErrorCode code,
                                     const QString &message)
{
    socket->disconnect();
    socket->write(encodeFrame(
        Frame{MessageType::Error, sequence, encode(ErrorReply{quint16(code), message})}));
    closeAfterSending(socket);
}

// Gracefully, so that what was written goes out before the close.
void SimulatedDevice::closeAfterSending(QTcpSocket *socket)
{
    socket->disconnect();
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

QString SimulatedDevice::peerName(const QTcpSocket *socket)
{
    const QHostAddress address = socket->peerAddress();
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4).toString() : address.toString();
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimulatedDevice.h"

#include "Output.h"
#include "SslCapableServer.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

using namespace DeviceProtocol;

namespace {

// Plays a time-attendance device towards one station at a time. A new connection goes to the
// doorway, comes back through onGreeted with its Hello, and is either served or parked in
// m_waiting. While a station is served, readStation cuts its bytes into frames, handle picks a
// handler, and the handler answers through reply or ends the link through rejectStation. Both of
// these can detach the station and serve the next waiting one before they return, so code after
// them must not count on m_station being the same. The public calls change the queue, the log, the
// clock and the fault flags that this path reads.
const QString DeviceName = QStringLiteral("kapikarti-cihaz");
// How long a second station waits for the first to leave before it is refused: long enough
// for a station that has just closed to be noticed.
constexpr int WaitingGraceMs = 1000;
constexpr qint64 SocketReadBuffer = 64 * 1024;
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
    : QObject(parent),
      m_doorway([this](QTcpSocket *socket, const Frame &hello, const QByteArray &rest) {
          onGreeted(Greeted{socket, hello, rest});
      }),
      m_users(std::move(users))
{
    // A new queue each run, so that a station forgets the ids of a previous run.
    do {
        m_queueId = QRandomGenerator::system()->generate64();
    } while (m_queueId == 0);
    m_dripTimer.setInterval(DripByteMs);
    connect(&m_dripTimer, &QTimer::timeout, this, &SimulatedDevice::dripOneByte);
}

SimulatedDevice::~SimulatedDevice()
{
    // Not dropStation, which would go on to serve a waiting station while the device is being
    // destroyed.
    detachStation();
    for (const Greeted &greeted : std::as_const(m_waiting))
        greeted.socket->abort();
}

bool SimulatedDevice::listen(const QHostAddress &address, quint16 port)
{
    delete m_server;
    // The key decides the kind of server here, so it has to be set before listen; a key set later
    // does not change the sockets this server makes.
    m_server = m_linkKey.isEmpty() ? new QTcpServer(this) : new SslCapableServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &SimulatedDevice::onNewConnection);
    return m_server->listen(address, port);
}

QString SimulatedDevice::endpoint() const
{
    const QHostAddress address = m_server->serverAddress();
    // An IPv6 address has colons of its own, so brackets set it apart from the port: ::1 becomes
    // [::1]:PORT. Needs an earlier listen, which creates m_server.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(m_server->serverPort());
}

// The read goes both to the live queue and to the punch log. The two number it separately:
// storePunch and a log loaded from a file advance the log's positions but not the event ids.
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
    // Fills whole 32-bit words, 64 / 4 = 16 of them, so GarbageBytes has to stay a multiple of 4
    // or the last bytes would be left uninitialized.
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
    // Only arms the fault; reply carries it out. If another station is served first, serve clears
    // the flag and nothing is cut.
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
        // The last event gets the current device time: for a count of 3 the times are lastMs - 2,
        // lastMs - 1 and lastMs. The clock is read once, before the loop, so the steps stay exact.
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
    // Copied because m_stationName belongs to whichever station is served. The line is printed
    // before serveNextWaiting, so it comes ahead of the next station's Connect_Net.
    const QString name = m_stationName;
    detachStation();
    Output::line(QStringLiteral("dropped %1").arg(name));
    serveNextWaiting();
}

void SimulatedDevice::addUser(UserRecord user)
{
    // One above the last user's number, whatever number the caller passed. This keeps the list in
    // rising order, which the binary search in handleReadUsers depends on.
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
        // Bounds what Qt reads ahead. Once readStation stops taking bytes, this buffer fills, Qt
        // stops reading from the system, and TCP slows the sender down.
        socket->setReadBufferSize(SocketReadBuffer);
        m_doorway.admit(socket);
    }
}

// Only a greeted station may take the slot. One that greets while another is served waits a
// moment for that one to leave (it may just have closed its connection unnoticed), then is
// refused as busy; on a keyed link TLS is up by then, so the refusal can be said.
void SimulatedDevice::onGreeted(const Greeted &greeted)
{
    if (!m_station) {
        serve(greeted);
        return;
    }
    QTcpSocket *socket = greeted.socket;
    m_waiting.append(greeted);
    const auto isThis = [socket](const Greeted &waiting) { return waiting.socket == socket; };
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket, isThis] {
        // Whoever takes the entry out of m_waiting decides what becomes of the socket. When this
        // finds no entry, the timer below has already taken it, and the socket is not deleted from
        // here.
        if (m_waiting.removeIf(isThis) > 0)
            socket->deleteLater();
    });
    // The socket is the timer's context, so deleting the socket cancels the call. If the entry is
    // gone by then, the station was served or has left, and there is nothing to refuse.
    QTimer::singleShot(WaitingGraceMs, socket, [this, socket, isThis] {
        if (m_waiting.removeIf(isThis) == 0)
            return;
        Output::error(QStringLiteral("refused %1: busy with %2")
                          .arg(Doorway::peerName(socket), m_stationName));
        Doorway::closeWithError(
            socket, UnrelatedSequence, quint16(ErrorCode::Busy),
            QStringLiteral("the device is busy with station %1").arg(m_stationName));
    });
}

void SimulatedDevice::serve(const Greeted &greeted)
{
    QTcpSocket *socket = greeted.socket;
    // Removes the disconnected handler that onGreeted set for the wait, since onStationGone takes
    // over below. The grace timer is not tied to this object and still fires, but finds no entry
    // in m_waiting.
    socket->disconnect(this);
    m_station = socket;
    m_stationName = Doorway::peerName(socket);
    m_buffer = greeted.rest;
    m_greeted = false;
    // The fault flags belong to one station, so the next one starts with a device that answers
    // normally.
    m_stalled = false;
    m_truncateNext = false;
    m_dripping = false;
    m_drip.clear();
    m_dripTimer.stop();
    connect(socket, &QIODevice::readyRead, this, &SimulatedDevice::readStation);
    // Requests held back while replies waited to be sent are read once they are out.
    connect(socket, &QIODevice::bytesWritten, this, &SimulatedDevice::readStation);
    connect(socket, &QAbstractSocket::disconnected, this, &SimulatedDevice::onStationGone);
    // The Hello was already taken off the stream by the doorway, so it is handled here before the
    // bytes that followed it. A bad Hello ends the station; readStation then finds no station or
    // works on the next one served.
    handleHello(greeted.hello);
    // What it sent after its Hello.
    readStation();
}

void SimulatedDevice::serveNextWaiting()
{
    // Oldest first. The loop passes over sockets that are no longer connected, and goes on when
    // serve has ended its station at once, for example over a wrong protocol version.
    while (!m_station && !m_waiting.isEmpty()) {
        const Greeted greeted = m_waiting.takeFirst();
        if (greeted.socket->state() == QAbstractSocket::ConnectedState)
            serve(greeted);
        else
            greeted.socket->deleteLater();
    }
}

void SimulatedDevice::readStation()
{
    // Handling a frame may end the station (a bad request), so check before each one.
    while (m_station) {
        if (m_stalled) {
            // A hung device: it takes what comes and answers nothing.
            m_station->readAll();
            return;
        }
        // Unsent drip bytes count too. Nothing is lost by leaving here: bytesWritten, or
        // dripOneByte when its buffer runs empty, calls this method again.
        if (m_station->bytesToWrite() + m_drip.size() > MaxUnsentBytes)
            return;
        m_buffer += m_station->readAll();
        const DecodeResult decoded = decodeFrame(m_buffer);
        // The partial frame stays in m_buffer, and the next call adds to it.
        if (decoded.status == DecodeResult::Status::NeedMore)
            return;
        if (decoded.status == DecodeResult::Status::Invalid) {
            rejectStation(UnrelatedSequence, ErrorCode::Malformed, decoded.error);
            return;
        }
        // Must come before handle, which may detach this station and serve another. Removing the
        // bytes afterwards would cut them from the new station's m_buffer.
        m_buffer.remove(0, decoded.consumed);
        handle(decoded.frame);
    }
}

void SimulatedDevice::dripOneByte()
{
    if (!m_station || m_drip.isEmpty()) {
        // The timer stops one tick after the last byte, not with it. A reply added in between
        // simply goes on at the same pace.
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
    // A Hello is accepted at any time, also from a station already greeted, and is answered again.
    // The queue and the users are not touched by it.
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
    // The request acknowledges as it asks. With events 1 to 5 waiting and delivered 3, events 1 to
    // 3 are removed and 4 and 5 are sent. Those stay queued until a later request covers them, so
    // a reply that got lost is sent again.
    while (!m_events.empty() && m_events.front().id <= request->delivered)
        m_events.pop_front();
    // Used for printQueue only. It never goes back, and never passes the last id given out: with
    // m_nextEventId 6, a delivered of 100 counts as 5.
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
    // The request is printed and confirmed but changes no state: card reads are queued as before.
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
    // The machine's own clock is left alone; only the distance to it is kept. Setting a time 5 s
    // ahead stores 5000, which clockMs adds from then on. Events already queued or logged keep
    // their times.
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
    // Adds to the present offset, where SetClock replaces it. Negative seconds move the clock
    // back, so later reads can carry earlier times than those before them.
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
    // With users 1 to 5 and maxCount 2, a request after 2 gives users 3 and 4 and more is true;
    // the next one, after 4, gives user 5 and more is false.
    page.more = count < available;
    reply(MessageType::UsersReply, frame.sequence, encode(page));
}

// A handler calls this as its last step, because a truncated reply gives up the station and may
// already have served the next one on return. Truncation is checked before dripping, so the half
// frame is written at once even to a dripping station.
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
        // Detached without abort, since aborting would discard the half frame still waiting to be
        // sent. A 14-byte reply leaves 7 bytes on the link.
        detachStation(false);
        Doorway::closeAfterSending(socket);
        serveNextWaiting();
        return;
    }
    if (m_dripping) {
        m_drip += frame;
        // Starting a running timer would restart its interval and delay the byte that is due.
        if (!m_dripTimer.isActive())
            m_dripTimer.start();
        return;
    }
    m_station->write(frame);
}

void SimulatedDevice::rejectStation(quint32 sequence, ErrorCode code, const QString &message)
{
    // Printed first, while m_stationName is still this station's; serveNextWaiting below may
    // change it.
    Output::error(QStringLiteral("dropped %1: %2").arg(m_stationName, message));
    QTcpSocket *socket = m_station;
    detachStation(false);
    Doorway::closeWithError(socket, sequence, quint16(code), message);
    serveNextWaiting();
}

// Does nothing without a station, so it can be called at any time. With abort false the socket
// stays open and its closing passes to the caller, which must keep its own pointer because
// m_station is cleared here.
void SimulatedDevice::detachStation(bool abort)
{
    if (!m_station)
        return;
    QTcpSocket *socket = m_station;
    m_station = nullptr;
    m_buffer.clear();
    m_greeted = false;
    m_drip.clear();
    m_dripTimer.stop();
    // Has to precede abort, which emits disconnected: onStationGone would otherwise run from
    // inside this call, print a second line and serve the next station too early.
    socket->disconnect(this);
    if (!abort)
        return;
    socket->abort();
    // Not a plain delete, because this can run inside a signal of the same socket, as from
    // onStationGone.
    socket->deleteLater();
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "VirtualCard.h"

#include "Output.h"

#include <QtEndian>

namespace {

// Plays a contactless card as a TCP client of the virtual reader: an open connection is a card on
// the reader, a closed one a card taken away. present() connects, at once or after the removal
// gap; readFrames() then cuts the incoming bytes into messages, and handle() answers them through
// answer() and send(). One single-shot timer ends a short stay, another delays a connection that
// would follow a removal too soon. takeAway() and lost() both restart the clock which that gap is
// measured from.
enum Control : char { PowerOff = 0, PowerOn = 1, Reset = 2, SendAtr = 4 };

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

} // namespace

VirtualCard::VirtualCard(const QHostAddress &address, quint16 port, QObject *parent)
    : QObject(parent), m_address(address), m_port(port)
{
    m_moment.setSingleShot(true);
    m_gap.setSingleShot(true);
    connect(&m_gap, &QTimer::timeout, this, &VirtualCard::connectNow);
    connect(&m_moment, &QTimer::timeout, this, &VirtualCard::takeAway);
    connect(&m_socket, &QTcpSocket::readyRead, this, &VirtualCard::readFrames);
    connect(&m_socket, &QTcpSocket::disconnected, this, &VirtualCard::lost);
    connect(&m_socket, &QTcpSocket::connected, this,
            [this] { Output::line(QStringLiteral("presented %1").arg(hex(m_uid))); });
    // An error on an open connection is left to lost(), which runs on the disconnected signal.
    // What remains is a failed attempt to connect: the stay timer is stopped and the socket reset,
    // so that isPresent() is false again.
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket.state() == QAbstractSocket::ConnectedState || m_takingAway)
            return;
        Output::error(QStringLiteral("no virtual reader at %1:%2: %3")
                          .arg(m_address.toString())
                          .arg(m_port)
                          .arg(m_socket.errorString()));
        m_moment.stop();
        m_socket.abort();
    });
}

QByteArray VirtualCard::atr()
{
    // 3B 8F 80 01 80 4F 0C, RID A0 00 00 03 06, standard 03 (ISO 14443 A part 3), card name
    // 00 01 (MIFARE Classic 1K), RFU, and the check byte.
    return QByteArray::fromHex("3B8F8001804F0CA000000306030001000000006A");
}

QByteArray VirtualCard::answer(const QByteArray &apdu, const QByteArray &uid, GetData getData)
{
    // Only the first four bytes are compared, so the length byte after them is ignored and the
    // whole UID is returned. For UID 04A1B2C3 the reply is 04A1B2C39000. Mute gets no special case
    // here: handle() stops such a command before calling this.
    const bool isGetUid = apdu.size() >= 4 && apdu.startsWith(QByteArray::fromHex("FFCA0000"));
    if (!isGetUid)
        return QByteArray::fromHex("6D00"); // instruction not supported
    if (getData == GetData::Refuses)
        return QByteArray::fromHex("6A81"); // function not supported
    return uid + QByteArray::fromHex("9000");
}

void VirtualCard::present(const QByteArray &uid, Stay stay, GetData getData)
{
    // Must come before m_uid is overwritten, so that the removed line names the old card.
    if (isPresent())
        takeAway();
    m_uid = uid;
    m_stay = stay;
    m_getData = getData;
    // Part of a frame left from the last connection would shift the frame boundaries of the new
    // one.
    m_buffer.clear();
    m_takingAway = false;
    // Before the first removal the clock is not valid and the full gap counts as passed, so the
    // card connects at once. A removal 400 ms ago leaves 1100 ms to wait.
    const qint64 sinceRemoval = m_sinceRemoval.isValid() ? m_sinceRemoval.elapsed() : RemovalGapMs;
    if (sinceRemoval < RemovalGapMs)
        m_gap.start(int(RemovalGapMs - sinceRemoval));
    else
        connectNow();
}

void VirtualCard::connectNow()
{
    m_socket.connectToHost(m_address, m_port);
    // The time starts with the attempt to connect, not when the reader accepts it.
    if (m_stay == Stay::Moment)
        m_moment.start(UnreadMs);
}

void VirtualCard::takeAway()
{
    m_moment.stop();
    // This card never connected, so m_sinceRemoval keeps running from the last real removal.
    if (m_gap.isActive()) { // taken away before it came near the reader
        m_gap.stop();
        Output::line(QStringLiteral("removed %1").arg(hex(m_uid)));
        return;
    }
    if (!isPresent())
        return;
    // abort() emits disconnected before it returns; the flag makes lost() ignore it, or the
    // removal would be printed twice.
    m_takingAway = true;
    m_socket.abort();
    m_takingAway = false;
    m_sinceRemoval.start();
    Output::line(QStringLiteral("removed %1").arg(hex(m_uid)));
}

void VirtualCard::lost()
{
    if (m_takingAway)
        return;
    m_moment.stop();
    m_sinceRemoval.start();
    Output::line(QStringLiteral("removed %1 (the reader closed the connection)").arg(hex(m_uid)));
}

void VirtualCard::readFrames()
{
    m_buffer.append(m_socket.readAll());
    // One read may bring several frames or only part of one. 00 05 FF CA 00 00 00 is complete at 7
    // bytes; with fewer, the bytes stay in the buffer for the next readyRead.
    while (m_buffer.size() >= 2) {
        const int length = qFromBigEndian<quint16>(m_buffer.constData());
        if (m_buffer.size() < 2 + length)
            return;
        const QByteArray message = m_buffer.mid(2, length);
        m_buffer.remove(0, 2 + length);
        handle(message);
    }
}

void VirtualCard::handle(const QByteArray &message)
{
    if (message.size() == 1) {
        if (message[0] == SendAtr)
            send(atr());
        // Power on, power off and reset need no answer: the card keeps no state.
        return;
    }
    // Returning here also leaves the stay timer alone, so a mute card presented for a moment goes
    // after UnreadMs.
    if (m_getData == GetData::Mute) {
        Output::line(QStringLiteral("ignored %1").arg(hex(message.left(4))));
        return;
    }
    const QByteArray reply = answer(message, m_uid, m_getData);
    send(reply);
    if (reply.endsWith(QByteArray::fromHex("9000")))
        Output::line(QStringLiteral("read %1").arg(hex(m_uid)));
    else
        Output::line(QStringLiteral("refused %1 with %2").arg(hex(message.left(4)), hex(reply)));
    // The station has had its try: the hand moves on.
    if (m_stay == Stay::Moment)
        m_moment.start(AfterReadMs);
}

void VirtualCard::send(const QByteArray &message)
{
    // The length covers the message without its own two bytes: the 20-byte ATR goes out behind 00
    // 14.
    QByteArray frame(2, '\0');
    qToBigEndian<quint16>(quint16(message.size()), frame.data());
    m_socket.write(frame + message);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "Doorway.h"

#include "LinkKey.h"
#include "Messages.h"
#include "Output.h"

#include <QHostAddress>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>
#include <QTimer>

#include <memory>

using namespace DeviceProtocol;

namespace {

// The TLS identity hint names the device by its serial number. Unlike the device's name in
// HelloReply it travels in clear, as TLS 1.2 sends it.
const QByteArray DeviceSerial = QByteArrayLiteral("KC0000SIM");

} // namespace

// Holds new connections until they have greeted, then passes them to the Greeted callback. admit()
// registers a socket, and read() gathers its bytes, first through secure() when a link key is set,
// until a whole Hello is decoded. Every way out, whether handed on, refused, dropped or
// disconnected, goes through forget(), which removes the entry in m_waiting and the doorway's
// signal connections. Callbacks that can come late look the socket up in m_waiting first and do
// nothing when it has gone.
Doorway::Doorway(Greeted greeted, QObject *parent) : QObject(parent), m_greeted(std::move(greeted))
{}

void Doorway::admit(QTcpSocket *socket)
{
    // Tested before the insert: with 16 waiting, the next connection is closed without a reply and
    // never gets an entry.
    if (m_waiting.size() >= MaxWaiting) {
        Output::error(QStringLiteral("refused %1: %2 connections wait to greet already")
                          .arg(peerName(socket))
                          .arg(m_waiting.size()));
        socket->abort();
        socket->deleteLater();
        return;
    }
    // The entry has to exist before the first read(), which ignores sockets it does not find.
    m_waiting.insert(socket, Waiting{});
    connect(socket, &QIODevice::readyRead, this, [this, socket] { read(socket); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
        Output::line(QStringLiteral("disconnected %1").arg(peerName(socket)));
        forget(socket);
        socket->deleteLater();
    });
    // The socket is the timer's context, so deleting it cancels the call. forget() does not cancel
    // it, so it also fires for a connection handed on long ago.
    QTimer::singleShot(GreetingTimeoutMs, socket, [this, socket] { onOverdue(socket); });
    // Bytes that came before readyRead was connected may raise no further signal, so they are
    // looked at now.
    read(socket);
}

void Doorway::read(QTcpSocket *socket)
{
    const auto found = m_waiting.find(socket);
    // secure() may refuse the socket and so erase the entry found points to; it then returns
    // false, and found is not used again.
    if (found == m_waiting.end() || !secure(socket, *found))
        return;
    Waiting &waiting = *found;
    waiting.buffer += socket->readAll();
    // A frame can arrive in pieces; the buffer keeps them until a later read completes it.
    const DecodeResult decoded = decodeFrame(waiting.buffer);
    if (decoded.status == DecodeResult::Status::NeedMore)
        return;
    if (decoded.status == DecodeResult::Status::Invalid) {
        refuse(socket, UnrelatedSequence, quint16(ErrorCode::Malformed), decoded.error);
        return;
    }
    if (decoded.frame.type != MessageType::Hello) {
        refuse(socket, decoded.frame.sequence, quint16(ErrorCode::NotGreeted),
               QStringLiteral("%1 before Hello").arg(messageTypeName(decoded.frame.type)));
        return;
    }
    // Copied out before forget() destroys the buffer. If Hello took 40 of 55 bytes, the other 15
    // go on with it, because the socket will not deliver them again.
    const QByteArray rest = waiting.buffer.mid(decoded.consumed);
    forget(socket);
    m_greeted(socket, decoded.frame, rest);
}

// A keyed device looks at the first byte: a TLS handshake is answered in TLS, a plain frame
// with an Error in frames, so that a station without a key learns why. True once the link is
// ready for frames.
bool Doorway::secure(QTcpSocket *socket, Waiting &waiting)
{
    if (m_linkKey.isEmpty() || waiting.secured)
        return true;
    auto *sslSocket = qobject_cast<QSslSocket *>(socket);
    // peek() leaves the byte in the socket, where the TLS handshake or the plain frame still needs
    // it.
    char first = 0;
    if (waiting.securing || !sslSocket || sslSocket->peek(&first, 1) < 1)
        return false;
    constexpr char TlsHandshakeRecord = 0x16;
    if (first != TlsHandshakeRecord) {
        refuse(socket, UnrelatedSequence, quint16(ErrorCode::EncryptionRequired),
               QStringLiteral("this device takes only encrypted links (TLS with a pre-shared "
                              "key)"));
        return false;
    }
    // More bytes may arrive during the handshake; this flag keeps them from starting it a second
    // time.
    waiting.securing = true;
    QSslConfiguration configuration = LinkKey::tlsConfiguration();
    configuration.setPreSharedKeyIdentityHint(DeviceSerial);
    sslSocket->setSslConfiguration(configuration);
    // Shared by two callbacks: the key request learns the station's identity, and the encrypted
    // handler prints it later.
    auto identity = std::make_shared<QString>();
    connect(sslSocket, &QSslSocket::preSharedKeyAuthenticationRequired, this,
            [this, identity](QSslPreSharedKeyAuthenticator *authenticator) {
                *identity = QString::fromUtf8(authenticator->identity());
                authenticator->setPreSharedKey(m_linkKey);
            });
    connect(sslSocket, &QSslSocket::encrypted, this, [this, sslSocket, identity] {
        const auto found = m_waiting.find(sslSocket);
        if (found == m_waiting.end())
            return;
        found->securing = false;
        found->secured = true;
        Output::line(QStringLiteral("secured %1: station %2, %3")
                         .arg(peerName(sslSocket), *identity, sslSocket->sessionCipher().name()));
        // The Hello may have arrived along with the end of the handshake, so the link is read at
        // once.
        read(sslSocket);
    });
    connect(sslSocket, &QAbstractSocket::errorOccurred, this, [this, sslSocket] {
        const auto found = m_waiting.find(sslSocket);
        // Only a failed handshake is handled here; once secured, a lost link is left to the
        // disconnected handler.
        if (found != m_waiting.end() && !found->secured)
            drop(sslSocket,
                 QStringLiteral("TLS handshake failed: %1").arg(sslSocket->errorString()));
    });
    sslSocket->startServerEncryption();
    return false;
}

void Doorway::onOverdue(QTcpSocket *socket)
{
    // Absent once the connection was handed on or closed, in which case the time limit no longer
    // concerns it.
    const auto found = m_waiting.constFind(socket);
    if (found == m_waiting.cend())
        return;
    const int seconds = GreetingTimeoutMs / 1000;
    // Nothing can be said in clear on a keyed link.
    if (!m_linkKey.isEmpty() && !found->secured)
        drop(socket, QStringLiteral("no TLS handshake within %1 s").arg(seconds));
    else
        refuse(socket, UnrelatedSequence, quint16(ErrorCode::NotGreeted),
               QStringLiteral("no Hello within %1 s").arg(seconds));
}

void Doorway::drop(QTcpSocket *socket, const QString &reason)
{
    Output::error(QStringLiteral("dropped %1: %2").arg(peerName(socket), reason));
    // Before abort(), which can emit disconnected() at once and would otherwise run the handler
    // from admit() as well.
    forget(socket);
    socket->abort();
    socket->deleteLater();
}

// Unlike drop(), tells the peer the reason in an Error frame and lets it go out before closing.
void Doorway::refuse(QTcpSocket *socket, quint32 sequence, quint16 code, const QString &reason)
{
    Output::error(QStringLiteral("dropped %1: %2").arg(peerName(socket), reason));
    forget(socket);
    closeWithError(socket, sequence, code, reason);
}

// Ends any reference into the socket's entry, so callers take what they need from it first. The
// socket itself stays open.
void Doorway::forget(QTcpSocket *socket)
{
    m_waiting.remove(socket);
    socket->disconnect(this);
}

QString Doorway::peerName(const QTcpSocket *socket)
{
    const QHostAddress address = socket->peerAddress();
    bool isIPv4 = false;
    // A socket that listens for both IP versions may report an IPv4 peer as a mapped IPv6 address;
    // this prints it in the dotted form.
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4).toString() : address.toString();
}

void Doorway::closeWithError(QTcpSocket *socket, quint32 sequence, quint16 code,
                             const QString &message)
{
    // Cuts every receiver, not just the doorway, so nobody acts on the socket while it closes.
    socket->disconnect();
    socket->write(
        encodeFrame(Frame{MessageType::Error, sequence, encode(ErrorReply{code, message})}));
    closeAfterSending(socket);
}

// Gracefully, so that what was written goes out before the close.
void Doorway::closeAfterSending(QTcpSocket *socket)
{
    socket->disconnect();
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    // A socket that is already unconnected sends no further disconnected(), so it is deleted here;
    // a second deleteLater() does no harm.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

// A contactless card on the virtual reader of pcscd (the vpcd driver of vsmartcard-vpcd).
// vpcd listens on a TCP port for one card; a card is presented by connecting to it and taken
// away by closing the connection. vpcd sends frames of a 2-byte big-endian length and its
// bytes: one byte is a control code (0 power off, 1 power on, 2 reset, 4 send the ATR), more
// bytes are a command APDU; the card answers the ATR request and each APDU with a frame of the
// same kind.
//
// The card answers GET DATA (FF CA 00 00 00) with its UID and 90 00, as a reader does for the
// UID of the contactless card on it; a card made not to answer refuses it with 6A 81; a mute
// card never answers a command at all (only the reader's ATR request), as a broken card does.
class VirtualCard : public QObject
{
    Q_OBJECT

public:
    enum class Stay { Moment, UntilTakenAway };
    enum class GetData { Answers, Refuses, Mute };

    // A card presented "for a moment" is taken away this long after its UID was read...
    static constexpr int AfterReadMs = 500;
    // ...or after this long when nothing reads it.
    static constexpr int UnreadMs = 5000;
    // A card presented sooner than this after the last was taken away waits for the rest:
    // vpcd notices a removal only at its next poll (about every 0.45 s), and when pcscd's
    // power-off of an idle card finds the connection closed first, a new connection waiting
    // at that poll would pass for the old card still lying there.
    static constexpr int RemovalGapMs = 1500;

    VirtualCard(const QHostAddress &address, quint16 port, QObject *parent = nullptr);

    // Takes away a card lying there first.
    void present(const QByteArray &uid, Stay stay, GetData getData);
    void takeAway();
    bool isPresent() const
    {
        return m_gap.isActive() || m_socket.state() != QAbstractSocket::UnconnectedState;
    }

    // The ATR of a MIFARE Classic 1K card as a PC/SC reader shows a contactless storage card.
    static QByteArray atr();
    // The card's answer to a command APDU.
    static QByteArray answer(const QByteArray &apdu, const QByteArray &uid, GetData getData);

private:
    void readFrames();
    void handle(const QByteArray &message);
    void send(const QByteArray &message);
    void lost();
    void connectNow();

    QHostAddress m_address;
    quint16 m_port;
    QTcpSocket m_socket;
    QTimer m_moment;
    QTimer m_gap;
    QElapsedTimer m_sinceRemoval;
    QByteArray m_buffer;
    QByteArray m_uid;
    Stay m_stay = Stay::Moment;
    GetData m_getData = GetData::Answers;
    bool m_takingAway = false;
};

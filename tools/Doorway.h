// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Frame.h"

#include <QByteArray>
#include <QHash>
#include <QObject>

#include <functional>

class QTcpSocket;

// Where a new connection waits until it has proved itself: a keyed device's TLS handshake with
// the pre-shared key, then the station's Hello. Only a connection that got that far is handed
// on to be served, so that clients that connect and say nothing (or cannot prove the key) never
// hold the device's one station slot. At most MaxWaiting wait at a time, each for at most
// GreetingTimeoutMs; a connection beyond that is closed at once.
class Doorway : public QObject
{
    Q_OBJECT
public:
    // The greeted connection (the doorway no longer watches it), its Hello and what followed.
    using Greeted =
        std::function<void(QTcpSocket *socket, const Frame &hello, const QByteArray &rest)>;

    static constexpr int MaxWaiting = 16;
    // A station greets within milliseconds; this leaves room for a busy machine.
    static constexpr int GreetingTimeoutMs = 3000;

    Doorway(Greeted greeted, QObject *parent = nullptr);

    void setLinkKey(const QByteArray &key) { m_linkKey = key; }
    // Takes the new connection in; it is deleted when it is dropped here.
    void admit(QTcpSocket *socket);
    qsizetype waiting() const { return m_waiting.size(); }

    static QString peerName(const QTcpSocket *socket);
    static void closeWithError(QTcpSocket *socket, quint32 sequence, quint16 code,
                               const QString &message);
    static void closeAfterSending(QTcpSocket *socket);

private:
    struct Waiting
    {
        QByteArray buffer;
        bool securing = false;
        bool secured = false;
    };

    void read(QTcpSocket *socket);
    bool secure(QTcpSocket *socket, Waiting &waiting);
    void onOverdue(QTcpSocket *socket);
    void drop(QTcpSocket *socket, const QString &reason);
    void refuse(QTcpSocket *socket, quint32 sequence, quint16 code, const QString &reason);
    void forget(QTcpSocket *socket);

    Greeted m_greeted;
    QByteArray m_linkKey;
    QHash<QTcpSocket *, Waiting> m_waiting;
};

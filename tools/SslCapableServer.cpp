// SPDX-License-Identifier: GPL-3.0-or-later
#include "SslCapableServer.h"

#include <QSslSocket>

// Wraps each accepted descriptor in a QSslSocket and queues it for nextPendingConnection; a failed
// one is dropped.
void SslCapableServer::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    addPendingConnection(socket);
}

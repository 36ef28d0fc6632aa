// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTcpServer>

// A TCP server whose connections are QSslSockets, still unencrypted: the device looks at a
// station's first bytes before it starts TLS, so that it can answer a plain station in frames.
class SslCapableServer : public QTcpServer
{
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr socketDescriptor) override;
};

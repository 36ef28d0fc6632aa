// SPDX-License-Identifier: GPL-3.0-or-later
#include "DelayProxy.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace {

// Bytes read from one side reach the other oneWayMs later, in their order.
void forward(QTcpSocket *from, QTcpSocket *to, int oneWayMs)
{
    QObject::connect(from, &QTcpSocket::readyRead, to, [from, to, oneWayMs] {
        const QByteArray chunk = from->readAll();
        // The target socket is the timer's context, so a chunk still waiting when that socket is
        // deleted is dropped with it instead of being written to a dead object.
        QTimer::singleShot(oneWayMs, Qt::PreciseTimer, to, [to, chunk] { to->write(chunk); });
    });
    // The close waits as long as the data does: closing at once would overtake chunks read just
    // before it. disconnectFromHost() still sends what is in the write buffer.
    QObject::connect(from, &QTcpSocket::disconnected, to, [to, oneWayMs] {
        QTimer::singleShot(oneWayMs, Qt::PreciseTimer, to, [to] { to->disconnectFromHost(); });
    });
}

class Relay : public QTcpServer
{
public:
    Relay(const QHostAddress &target, quint16 targetPort, int oneWayMs)
        : m_target(target), m_targetPort(targetPort), m_oneWayMs(oneWayMs)
    {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Both sockets are children of the relay, which is how cut() finds them.
        auto *client = new QTcpSocket(this);
        client->setSocketDescriptor(descriptor);
        auto *server = new QTcpSocket(this);
        server->connectToHost(m_target, m_targetPort);
        // Without this option small chunks could be held back to be merged, which would add to the
        // chosen delay.
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        server->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        forward(client, server, m_oneWayMs);
        forward(server, client, m_oneWayMs);
        for (QTcpSocket *socket : {client, server})
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    QHostAddress m_target;
    quint16 m_targetPort;
    int m_oneWayMs;
};

} // namespace

DelayProxy::DelayProxy(const QHostAddress &target, quint16 targetPort, int oneWayMs)
    : m_thread(std::make_unique<QThread>())
{
    auto *relay = new Relay(target, targetPort, oneWayMs);
    // Done before the thread starts, and without a parent, since an object with a parent cannot be
    // moved. Sockets made in incomingConnection() then belong to that thread too.
    relay->moveToThread(m_thread.get());
    m_relay = relay;
    m_thread->start();
    // Blocking, so that the port is known when the next statement reads it; listening has to
    // happen in the thread that serves the socket.
    QMetaObject::invokeMethod(
        relay, [relay] { relay->listen(QHostAddress::LocalHost); }, Qt::BlockingQueuedConnection);
    m_port = relay->serverPort();
}

void DelayProxy::cut()
{
    QMetaObject::invokeMethod(
        m_relay,
        [relay = m_relay] {
            for (QTcpSocket *socket : relay->findChildren<QTcpSocket *>())
                socket->abort();
        },
        Qt::BlockingQueuedConnection);
}

DelayProxy::~DelayProxy()
{
    QMetaObject::invokeMethod(m_relay, &QObject::deleteLater);
    m_thread->quit();
    // Destroying a QThread that still runs ends the program, so the destructor waits before
    // m_thread goes.
    m_thread->wait();
}

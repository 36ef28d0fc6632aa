// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHostAddress>
#include <QObject>

#include <memory>

class QThread;

// A TCP relay that holds every chunk for a fixed time each way: a slow link (a branch office's
// line) in front of a server on this machine. Runs on a thread of its own, so that a caller that
// blocks on a database call does not block the link.
class DelayProxy
{
public:
    // oneWayMs: the delay in each direction (the round trip gains twice it).
    DelayProxy(const QHostAddress &target, quint16 targetPort, int oneWayMs);
    ~DelayProxy();
    DelayProxy(const DelayProxy &) = delete;
    DelayProxy &operator=(const DelayProxy &) = delete;

    // The port it listens on, on 127.0.0.1 (0 when it could not listen).
    quint16 port() const { return m_port; }
    // Drops every link it carries now, and what is still on its way in them (a cable pulled);
    // later connections go through again. Returns once they are dropped.
    void cut();

private:
    std::unique_ptr<QThread> m_thread;
    QObject *m_relay = nullptr;
    quint16 m_port = 0;
};

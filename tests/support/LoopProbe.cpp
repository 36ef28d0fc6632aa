// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoopProbe.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

LoopProbe::LoopProbe()
{
    m_clock.start();
    connect(&m_timer, &QTimer::timeout, this, [this] {
        const qint64 now = m_clock.nsecsElapsed();
        // The first firing has no earlier one to measure from, and -1 marks that. Firings at 2, 3
        // and 15 ms give a longest gap of 12 ms.
        if (m_lastNs >= 0)
            m_longestNs = std::max(m_longestNs, now - m_lastNs);
        m_lastNs = now;
        ++m_firings;
    });
    m_timer.start(0);
}

double LoopProbe::idleBaselineMs(int durationMs)
{
    // The probe's timer belongs to the calling thread, and the local loop below serves it until
    // the single shot quits it. The call therefore blocks for durationMs while other events of the
    // thread still run.
    LoopProbe probe;
    QEventLoop idle;
    QTimer::singleShot(durationMs, Qt::PreciseTimer, &idle, &QEventLoop::quit);
    idle.exec();
    return probe.longestGapMs();
}

namespace {

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

UnansweredPort::UnansweredPort()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the kernel choose; getsockname() then writes the chosen port into the same
    // variable. If a step fails, m_port stays 0.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(m_listener, 0) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    // Fill the backlog (it holds one more than asked): nothing accepts, so the next handshakes
    // are dropped. A filler whose handshake does not finish shows the backlog is full.
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because connect() would otherwise hang on the first handshake that gets no
        // answer. Its result is not read: a connection still in progress is expected here.
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const sockaddr_in target = loopback(m_port);
        ::connect(filler, reinterpret_cast<const sockaddr *>(&target), sizeof target);
        m_fillers.append(filler);
        QThread::msleep(20);
    }
}

UnansweredPort::~UnansweredPort()
{
    for (int filler : std::as_const(m_fillers))
        ::close(filler);
    // Still -1 when no socket could be made; a listener whose bind or listen failed is closed here
    // as well.
    if (m_listener >= 0)
        ::close(m_listener);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

// How long the event loop of this thread is held: a zero-interval timer fires whenever the
// loop is free, and the longest gap between two firings is the longest hold.
class LoopProbe : public QObject
{
public:
    LoopProbe();
    double longestGapMs() const { return double(m_longestNs) / 1e6; }
    int firings() const { return m_firings; }

    // The longest hold of this thread's event loop while it has nothing to do for durationMs:
    // what the machine's load alone adds now, measured in the same run as the figure it bounds.
    static double idleBaselineMs(int durationMs = 250);
    // A hold fails only far beyond what the code needs: beyond needMs and beyond ten times
    // the idle baseline, so that a busy machine does not fail a station that is fine.
    static double boundMs(double needMs, double baselineMs)
    {
        return std::max(needMs, 10 * baselineMs);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = -1;
    qint64 m_longestNs = 0;
    int m_firings = 0;
};

// A loopback port whose connections are never even accepted by the kernel: a listening socket
// with a full backlog drops new handshakes, as an address where nothing answers does.
class UnansweredPort
{
public:
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort &) = delete;
    UnansweredPort &operator=(const UnansweredPort &) = delete;
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    QList<int> m_fillers;
    quint16 m_port = 0;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#include "StallWatchdog.h"

#include <sys/socket.h>

namespace {

// How often an armed watchdog looks at the request.
constexpr std::chrono::milliseconds Tick{100};

} // namespace

StallWatchdog::StallWatchdog(std::chrono::milliseconds bound)
    : m_bound(bound), m_thread([this] { watch(); })
{}

StallWatchdog::~StallWatchdog()
{
    {
        const std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void StallWatchdog::arm(int socket)
{
    {
        const std::lock_guard lock(m_mutex);
        m_socket = socket;
        ++m_request;
        m_fired = false;
    }
    m_changed.notify_all();
}

void StallWatchdog::disarm()
{
    const std::lock_guard lock(m_mutex);
    m_socket = -1;
}

void StallWatchdog::watch()
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(m_mutex);
    std::uint64_t seen = m_progress.load();
    std::uint64_t watched = 0;
    Clock::time_point lastMove = Clock::now();
    while (!m_ending) {
        if (m_socket < 0) {
            m_changed.wait(lock, [this] { return m_ending || m_socket >= 0; });
            continue;
        }
        const std::uint64_t now = m_progress.load(std::memory_order_relaxed);
        // A new request, or a row since the last look: the bound starts again.
        if (watched != m_request || now != seen) {
            watched = m_request;
            seen = now;
            lastMove = Clock::now();
        } else if (Clock::now() - lastMove >= m_bound) {
            // Marked before the cut: the call the cut wakes asks at once why it failed.
            m_fired = true;
            ::shutdown(m_socket, SHUT_RDWR);
            m_socket = -1;
            continue;
        }
        m_changed.wait_for(lock, Tick);
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// Ends a request that a network database server stops answering. A server that hangs (stopped,
// swapped out, its disk gone) leaves the link open: the kernel still acknowledges, so neither TCP
// keepalives nor the server's statement time-out end the wait. While armed, this watches the
// request from a thread of its own; when no progress was made for the bound, it shuts the
// connection's socket down, and the blocked driver call returns with an error.
class StallWatchdog
{
public:
    explicit StallWatchdog(std::chrono::milliseconds bound);
    ~StallWatchdog();
    StallWatchdog(const StallWatchdog &) = delete;
    StallWatchdog &operator=(const StallWatchdog &) = delete;

    // Watch a request on this socket from now on. Clears fired().
    void arm(int socket);
    void disarm();
    // Forgets a firing (the connection it cut is gone).
    void clear() { m_fired = false; }
    // The request moves (a row arrived): the bound starts again.
    void progress() { m_progress.fetch_add(1, std::memory_order_relaxed); }
    // Whether the socket was shut down since the last arm().
    bool fired() const { return m_fired.load(); }
    std::chrono::milliseconds bound() const { return m_bound; }

private:
    void watch();

    const std::chrono::milliseconds m_bound;
    std::atomic<std::uint64_t> m_progress{0};
    std::atomic<bool> m_fired{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_socket = -1;
    std::uint64_t m_request = 0; // counts arm() calls
    bool m_ending = false;
    std::thread m_thread;
};

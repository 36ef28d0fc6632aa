// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <winscard.h>

#include <condition_variable>
#include <mutex>

// Shared by a reader's owner and its worker thread: the request to stop, which ends the
// worker's pauses at once and cancels its PC/SC wait (SCardCancel on the context it waits on).
class PcscCancel
{
public:
    // From the owner's thread; may be called again while the worker has not ended.
    void request();
    bool requested() const;

    // The worker's current context, for request() to cancel; false when a stop was requested
    // already (the worker then releases the context and ends).
    bool setContext(SCARDCONTEXT context);
    void clearContext();

    // Waits ms milliseconds, or less when a stop is requested; false when it was.
    bool pause(int ms);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_hasContext = false;
    SCARDCONTEXT m_context = 0;
};

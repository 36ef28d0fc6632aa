// SPDX-License-Identifier: GPL-3.0-or-later
#include "PcscCancel.h"

#include <chrono>

void PcscCancel::request()
{
    SCARDCONTEXT context = 0;
    bool hasContext = false;
    {
        const std::lock_guard lock(m_mutex);
        m_requested = true;
        context = m_context;
        hasContext = m_hasContext;
    }
    m_wake.notify_all();
    // Outside the lock: the worker may release the context meanwhile, and a cancel of a
    // released context only fails.
    if (hasContext)
        SCardCancel(context);
}

bool PcscCancel::requested() const
{
    const std::lock_guard lock(m_mutex);
    return m_requested;
}

bool PcscCancel::setContext(SCARDCONTEXT context)
{
    const std::lock_guard lock(m_mutex);
    m_context = context;
    m_hasContext = true;
    return !m_requested;
}

void PcscCancel::clearContext()
{
    const std::lock_guard lock(m_mutex);
    m_hasContext = false;
    m_context = 0;
}

bool PcscCancel::pause(int ms)
{
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_requested; });
}

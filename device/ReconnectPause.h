// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>

// The pause before the next attempt to reach the device: a second after the first failure,
// doubling with each failure after it, at most a minute.
class ReconnectPause
{
public:
    static constexpr int FirstMs = 1000;
    static constexpr int LastMs = 60'000;

    int next()
    {
        m_ms = m_ms == 0 ? FirstMs : std::min(m_ms * 2, LastMs);
        return m_ms;
    }
    void reset() { m_ms = 0; }

private:
    int m_ms = 0;
};

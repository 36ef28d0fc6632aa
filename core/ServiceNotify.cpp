// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServiceNotify.h"

#ifdef KAPIKARTI_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace {

// A status line is one line: a driver's message may hold line breaks.
QByteArray statusField(const QString &status)
{
    QString line = status;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return "STATUS=" + line.toUtf8();
}

void notify(const QByteArray &state)
{
#ifdef KAPIKARTI_HAVE_SYSTEMD
    // 0: NOTIFY_SOCKET stays set, so kapikarti --service hands it on to kapikarti-nox by exec.
    sd_notify(0, state.constData());
#else
    Q_UNUSED(state);
#endif
}

} // namespace

namespace ServiceNotify {

void ready(const QString &status)
{
    notify("READY=1\n" + statusField(status));
}

void status(const QString &status)
{
    notify(statusField(status));
}

void stopping()
{
    notify("STOPPING=1");
}

void watchdogPing()
{
    notify("WATCHDOG=1");
}

std::chrono::milliseconds watchdogPingInterval()
{
#ifdef KAPIKARTI_HAVE_SYSTEMD
    uint64_t timeoutUs = 0;
    if (sd_watchdog_enabled(0, &timeoutUs) > 0)
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::microseconds(timeoutUs / 2));
#endif
    return std::chrono::milliseconds::zero();
}

} // namespace ServiceNotify

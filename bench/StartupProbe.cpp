// SPDX-License-Identifier: GPL-3.0-or-later
#include "StartupProbe.h"

#include "Main.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

// Measures how long the window takes to start, and its peak memory, by watching paint events on
// the records view. The first paint that shows rows, or that comes once loading has finished,
// queues a zero timer that stamps the time and prints the first line. The end of loading prints
// the second line and quits the application. Moments are taken on CLOCK_MONOTONIC and turned into
// milliseconds since process start only when printed.
qint64 clockNs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

StartupProbe::StartupProbe(TFMain &window, qint64 shownNs) : m_window(window), m_shownNs(shownNs)
{
    // The view draws on its viewport, so paint events arrive there and not at DBG itself.
    window.DBG->viewport()->installEventFilter(this);
    connect(&window, &TFMain::recordsLoaded, this, [this] {
        m_loaded = true;
        // Stamped here because reportLoaded may run later, from the timer after the first paint.
        m_loadedNs = clockNs(CLOCK_MONOTONIC);
        if (m_reported)
            reportLoaded();
        else
            m_window.DBG->viewport()->update();
    });
}

// With rowCount 0 and m_loaded false, a paint is passed over, since the records may still be
// coming. After recordsLoaded the same empty view counts, and the update() requested there brings
// the paint.
bool StartupProbe::eventFilter(QObject *, QEvent *event)
{
    const bool recordsShown = m_window.DBG->model() && m_window.DBG->model()->rowCount() > 0;
    if (event->type() == QEvent::Paint && !m_reported && (recordsShown || m_loaded)) {
        m_reported = true;
        // Stamped once this paint and the flush of the window are done.
        QTimer::singleShot(0, this, [this] {
            report(clockNs(CLOCK_MONOTONIC));
            if (m_loaded)
                reportLoaded();
        });
    }
    // False lets the event go on to the view; true would swallow the paint being measured.
    return false;
}

// Gives -1 when there is no VmHWM entry. "VmHWM:   51200 kB" is cut after its six-character label,
// trimmed and split, giving 51200.
long StartupProbe::peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    const QByteArray statusText = status.readAll();
    const qsizetype hwm = statusText.indexOf("VmHWM:");
    return hwm < 0 ? -1 : statusText.mid(hwm + 6).trimmed().split(' ')[0].toLong();
}

void StartupProbe::reportLoaded()
{
    std::fprintf(stderr, "bench-loaded rows=%d loaded_ms=%.1f vmhwm_kb=%ld loaded_ns=%lld\n",
                 m_window.DBG->model() ? m_window.DBG->model()->rowCount() : -1,
                 sinceStartMs(m_loadedNs), peakRssKb(), static_cast<long long>(m_loadedNs));
    std::fflush(stderr);
    QCoreApplication::quit();
}

// Milliseconds from the kernel's start of this process to a CLOCK_MONOTONIC moment.
double StartupProbe::sinceStartMs(qint64 monotonicNs)
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    stat.open(QIODevice::ReadOnly);
    // The process name in parentheses may itself hold spaces or ")", so the split starts after the
    // last ")".
    const QByteArray statText = stat.readAll();
    // Field 22 (starttime, clock ticks since boot); fields after the ")" start at field 3.
    const QList<QByteArray> fields = statText.mid(statText.lastIndexOf(')') + 2).split(' ');
    // Index 0 is field 3, so field 22 is index 19. At 100 ticks a second, 12345 ticks is 123.45 s
    // after boot.
    const double startNs = fields.value(19).toDouble() * 1e9 / double(sysconf(_SC_CLK_TCK));
    // The start time counts suspended time, which CLOCK_MONOTONIC leaves out. With an offset of 4
    // s, a moment at 120 s becomes 124 s, or 550 ms after a start at 123.45 s.
    const qint64 offsetNs = clockNs(CLOCK_BOOTTIME) - clockNs(CLOCK_MONOTONIC);
    return (double(monotonicNs + offsetNs) - startNs) / 1e6;
}

void StartupProbe::report(qint64 paintedNs)
{
    // rows=-1 means the view has no model, as distinct from 0 for an empty one.
    std::fprintf(stderr,
                 "bench-startup rows=%d shown_ms=%.1f painted_ms=%.1f vmhwm_kb=%ld "
                 "shown_ns=%lld painted_ns=%lld\n",
                 m_window.DBG->model() ? m_window.DBG->model()->rowCount() : -1,
                 sinceStartMs(m_shownNs), sinceStartMs(paintedNs), peakRssKb(),
                 static_cast<long long>(m_shownNs), static_cast<long long>(paintedNs));
    std::fflush(stderr);
}

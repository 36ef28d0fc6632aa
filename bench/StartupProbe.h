// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <ctime>

class TFMain;

// Nanoseconds on a clock (CLOCK_MONOTONIC, CLOCK_BOOTTIME).
qint64 clockNs(clockid_t clock);

// One line on standard error at the first paint of the records view that shows records (or once
// the list is known to have none), with the times from the process start (the kernel's start
// time, 10 ms steps) to the window shown and to that paint, the peak RSS, and both moments on
// CLOCK_MONOTONIC for a harness that knows when it started us; a second line once every record
// is in; then the run ends (bench/README.md, "Start-up").
class StartupProbe : public QObject
{
public:
    StartupProbe(TFMain &window, qint64 shownNs);

    bool eventFilter(QObject *, QEvent *event) override;

private:
    static long peakRssKb();
    void reportLoaded();
    static double sinceStartMs(qint64 monotonicNs);
    void report(qint64 paintedNs);

    TFMain &m_window;
    qint64 m_shownNs;
    bool m_reported = false;
    bool m_loaded = false;
    qint64 m_loadedNs = 0;
};

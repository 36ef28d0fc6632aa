// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EntryRecord.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class QTimer;
class Station;

// Keeps systemd told how the service's station is (ServiceNotify): a status line with the
// device link, the records waiting for the database and the last read's time, updated as they
// change, and the watchdog's pings from the station's own event loop, so that a loop that hangs
// stops them and systemd restarts the service.
class ServiceWatch : public QObject
{
    Q_OBJECT
public:
    explicit ServiceWatch(const Station &station, QObject *parent = nullptr);

    // The station has started: READY=1 with the first status line; the watchdog's pings begin.
    void ready();
    void stopping();

    QString statusLine() const;

private:
    void noteReads(const QList<JournalEntry> &entries);
    void sendStatus();

    const Station &m_station;
    QTimer *m_watchdog;
    // The last read's time as the device gave it (wall-clock milliseconds, WallTime).
    std::optional<qint64> m_lastReadMs;
    bool m_ready = false;
};

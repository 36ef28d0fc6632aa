// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServiceWatch.h"

#include "ServiceNotify.h"
#include "Station.h"
#include "WallTime.h"

#include <QTimer>

#include <algorithm>

ServiceWatch::ServiceWatch(const Station &station, QObject *parent)
    : QObject(parent), m_station(station), m_watchdog(new QTimer(this))
{
    connect(m_watchdog, &QTimer::timeout, this, &ServiceNotify::watchdogPing);
    connect(&station, &Station::linkChanged, this, &ServiceWatch::sendStatus);
    connect(&station, &Station::pendingCountChanged, this, &ServiceWatch::sendStatus);
    // A read comes live, or with the device's punch log after a connect; either is a read.
    connect(&station, &Station::recordsKept, this, &ServiceWatch::noteReads);
    connect(&station, &Station::transferKept, this, &ServiceWatch::noteReads);
}

void ServiceWatch::ready()
{
    m_ready = true;
    ServiceNotify::ready(statusLine());
    if (const auto interval = ServiceNotify::watchdogPingInterval(); interval.count() > 0)
        m_watchdog->start(interval);
}

void ServiceWatch::stopping()
{
    m_watchdog->stop();
    ServiceNotify::stopping();
}

QString ServiceWatch::statusLine() const
{
    const QString link =
        m_station.linked() ? QStringLiteral("Cihaz bağlı") : QStringLiteral("Cihaz bağlı değil");
    const QString lastRead =
        m_lastReadMs
            ? WallTime::toDateTime(*m_lastReadMs).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))
            : QStringLiteral("yok");
    return QStringLiteral("%1; bekleyen kayıt: %2; son okuma: %3")
        .arg(link)
        .arg(m_station.pendingCount())
        .arg(lastRead);
}

void ServiceWatch::noteReads(const QList<JournalEntry> &entries)
{
    // The latest by the device's clock: the punch log may bring older reads after a newer one.
    for (const JournalEntry &entry : entries) {
        const qint64 readMs = entry.record.tarihMs + WallTime::msOfDay(entry.record.saatMs);
        m_lastReadMs = std::max(m_lastReadMs.value_or(readMs), readMs);
    }
    sendStatus();
}

void ServiceWatch::sendStatus()
{
    // Before READY=1 systemd still shows the start; the first line goes with it.
    if (m_ready)
        ServiceNotify::status(statusLine());
}

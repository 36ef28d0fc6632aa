// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <chrono>

// What the service tells systemd through sd_notify(3) when the unit is Type=notify: ready, a
// status line for `systemctl status`, stopping, and the watchdog's pings. Outside systemd (no
// NOTIFY_SOCKET), and in a build without libsystemd, every call does nothing.
namespace ServiceNotify {

void ready(const QString &status);
void status(const QString &status);
void stopping();
void watchdogPing();
// Half the watchdog's time-out when systemd watches this process (WatchdogSec=), else zero.
std::chrono::milliseconds watchdogPingInterval();

} // namespace ServiceNotify

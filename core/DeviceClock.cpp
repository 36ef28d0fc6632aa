// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceClock.h"

#include "TCZKEM.h"

std::optional<qint64> DeviceClock::correct(TCZKEM &device, int machineNumber, qint64 stationMs)
{
    qint64 deviceMs = 0;
    if (!device.GetDeviceTime(machineNumber, deviceMs))
        return std::nullopt;
    const qint64 correctionMs = stationMs - deviceMs;
    if (qAbs(correctionMs) <= ToleranceMs)
        return std::nullopt;
    if (!device.SetDeviceTime(machineNumber, stationMs))
        return std::nullopt;
    return qRound64(double(correctionMs) / 1000);
}

QString DeviceClock::correctionLine(qint64 seconds)
{
    return QStringLiteral("Cihaz saati düzeltildi (%1%2 sn)")
        .arg(seconds > 0 ? QStringLiteral("+") : QString())
        .arg(seconds);
}

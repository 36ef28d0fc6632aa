// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceClock.h"

#include "TCZKEM.h"

std::optional<DeviceClock::Correction> DeviceClock::correct(TCZKEM &device, int machineNumber,
                                                            qint64 stationMs)
{
    qint64 deviceMs = 0;
    // A station whose own clock is that far off sets nothing.
    if (!holds(stationMs) || !device.GetDeviceTime(machineNumber, deviceMs))
        return std::nullopt;
    Correction correction;
    // Both within the range a clock holds, so the difference cannot overflow.
    if (holds(deviceMs)) {
        const qint64 correctionMs = stationMs - deviceMs;
        if (qAbs(correctionMs) <= ToleranceMs)
            return std::nullopt;
        correction.seconds = qRound64(double(correctionMs) / 1000);
    }
    if (!device.SetDeviceTime(machineNumber, stationMs))
        return std::nullopt;
    return correction;
}

QString DeviceClock::correctionLine(const Correction &correction)
{
    if (!correction.seconds)
        return QStringLiteral("Cihaz saati düzeltildi (cihazın saati geçersizdi: 2000-2099 "
                              "aralığının dışında)");
    const qint64 seconds = *correction.seconds;
    return QStringLiteral("Cihaz saati düzeltildi (%1%2 sn)")
        .arg(seconds > 0 ? QStringLiteral("+") : QString())
        .arg(seconds);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

class TCZKEM;

namespace DeviceClock {

// A device clock further off than this is set to the station's at a connect.
constexpr qint64 ToleranceMs = 2000;

// What a device's clock can hold: 2000-01-01 00:00:00.000 to 2099-12-31 23:59:59.999 UTC, in
// milliseconds since 1970. A time outside it is no reading of a clock but a fault.
constexpr qint64 EarliestMs = 946'684'800'000;
constexpr qint64 LatestMs = 4'102'444'799'999;
constexpr bool holds(qint64 ms)
{
    return ms >= EarliestMs && ms <= LatestMs;
}

struct Correction
{
    // Whole seconds the clock moved (+37: forward 37 s); none when it held no valid time.
    std::optional<qint64> seconds;
};

// The device stamps every card read with its own clock: one that is off by more than the
// tolerance, or holds no valid time, is set to stationMs. Tells the correction when one was
// made.
std::optional<Correction> correct(TCZKEM &device, int machineNumber, qint64 stationMs);

// The log line of a correction: "Cihaz saati düzeltildi (+37 sn)".
QString correctionLine(const Correction &correction);

} // namespace DeviceClock

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

class TCZKEM;

namespace DeviceClock {

// A device clock further off than this is set to the station's at a connect.
constexpr qint64 ToleranceMs = 2000;

// The device stamps every card read with its own clock: one that is off by more than the
// tolerance is set to stationMs. Returns the correction in whole seconds (+37: the device's
// clock moved forward 37 s) when one was made.
std::optional<qint64> correct(TCZKEM &device, int machineNumber, qint64 stationMs);

// The log line of a correction: "Cihaz saati düzeltildi (+37 sn)".
QString correctionLine(qint64 seconds);

} // namespace DeviceClock

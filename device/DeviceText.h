// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace DeviceText {

// The most of a device's own text (its name, its refusal, a field it sent) that a log line
// carries: a device must not be able to flood or break the log.
inline constexpr int MaxLogged = 200;

// The text fit for one log line: control, format and line-separator characters become spaces,
// and a text longer than MaxLogged is cut to MaxLogged characters, the last one "…".
QString forLog(const QString &text);

} // namespace DeviceText

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// A card number as the device reports it (signed 32 bits) as text: the same 32 bits read as
// unsigned, in decimal (0 to 4294967295).
inline QString cardNumberText(qint32 cardNumber)
{
    return QString::number(static_cast<quint32>(cardNumber));
}

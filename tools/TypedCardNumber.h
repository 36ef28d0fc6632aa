// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

// A card number as an operator types it: decimal, signed or unsigned 32-bit
// (-2147483648 to 4294967295); both spellings of the same 32 bits are the same card.
std::optional<quint32> parseCardNumber(const QString &text);

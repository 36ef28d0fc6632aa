// SPDX-License-Identifier: GPL-3.0-or-later
#include "TypedCardNumber.h"

#include <limits>

// Both -1 and 4294967295 give 4294967295. Blank text, stray characters and numbers outside the
// range give no value.
std::optional<quint32> parseCardNumber(const QString &text)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok || value < std::numeric_limits<qint32>::min() ||
        value > qlonglong(std::numeric_limits<quint32>::max()))
        return std::nullopt;
    return static_cast<quint32>(value);
}

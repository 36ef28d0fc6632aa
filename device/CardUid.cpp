// SPDX-License-Identifier: GPL-3.0-or-later
#include "CardUid.h"

#include <algorithm>
#include <array>

namespace {

// Decimal digits of a big-endian unsigned number of any length, by long division by 10.
QString decimalOf(QByteArray number)
{
    QString digits;
    auto isZero = [&number] {
        return std::all_of(number.cbegin(), number.cend(), [](char byte) { return byte == 0; });
    };
    // Each pass divides the whole number by 10 in place and yields its lowest digit, so digits are
    // prepended: bytes 01 02 give 8, then 5, then 2, for "258". Testing at the end lets zero
    // produce one digit.
    do {
        int remainder = 0;
        for (char &byte : number) {
            const int value = remainder * 256 + static_cast<unsigned char>(byte);
            byte = static_cast<char>(value / 10);
            remainder = value % 10;
        }
        digits.prepend(QLatin1Char(char('0' + remainder)));
    } while (!isZero());
    return digits;
}

struct FormatName
{
    CardNumberFormat format;
    const char *name;
};

// Both lookups below walk this table. Names must be lower case, because cardNumberFormatNamed
// lowers the setting before comparing.
constexpr std::array<FormatName, 3> FormatNames{{
    {CardNumberFormat::Decimal, "ondalik"},
    {CardNumberFormat::DecimalReversed, "ondalik-ters"},
    {CardNumberFormat::Hex, "onaltilik"},
}};

} // namespace

// For the bytes 04 A1 B2 C3, Decimal gives 77705923, DecimalReversed 3283263748 and Hex 04A1B2C3.
std::optional<QString> cardNumberOfUid(const QByteArray &uid, CardNumberFormat format)
{
    if (uid.isEmpty())
        return std::nullopt;
    QString number;
    switch (format) {
    case CardNumberFormat::Decimal:
        number = decimalOf(uid);
        break;
    case CardNumberFormat::DecimalReversed: {
        QByteArray reversed = uid;
        std::reverse(reversed.begin(), reversed.end());
        number = decimalOf(reversed);
        break;
    }
    case CardNumberFormat::Hex:
        number = QString::fromLatin1(uid.toHex().toUpper());
        break;
    }
    // Measured on the finished text, so the limit depends on the format: hex fits up to 10 bytes,
    // while any 8-byte UID fits in decimal, whose largest value has exactly 20 digits.
    if (number.size() > MaxCardNumberLength)
        return std::nullopt;
    return number;
}

QString cardNumberFormatName(CardNumberFormat format)
{
    for (const FormatName &entry : FormatNames) {
        if (entry.format == format)
            return QString::fromLatin1(entry.name);
    }
    return {};
}

std::optional<CardNumberFormat> cardNumberFormatNamed(const QString &name)
{
    // QString::toLower ignores the locale, so ONDALIK becomes "ondalik" with a dotted i even on a
    // Turkish system.
    const QString wanted = name.trimmed().toLower();
    for (const FormatName &entry : FormatNames) {
        if (wanted == QLatin1String(entry.name))
            return entry.format;
    }
    return std::nullopt;
}

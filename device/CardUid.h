// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// How a contactless card's identifier (UID, as the reader gives its bytes) becomes the card
// number text that is looked up in the staff list and stored in PDKSNO.
enum class CardNumberFormat {
    // The UID read as one unsigned number, first byte most significant, in decimal.
    Decimal,
    // The same with the bytes reversed (last byte most significant): the number printed on
    // most 4-byte cards, and the default.
    DecimalReversed,
    // Upper-case hexadecimal in the reader's order, two digits a byte, such as 04A1B2C3.
    Hex,
};

// PDKSNO holds at most this many characters; a longer number is refused, never cut.
inline constexpr int MaxCardNumberLength = 20;

// The card number of a UID, or none for an empty UID or a number longer than
// MaxCardNumberLength. Decimal numbers have no leading zeros (a UID of zero bytes gives "0").
std::optional<QString> cardNumberOfUid(const QByteArray &uid, CardNumberFormat format);

// The setting's spelling of each format: ondalik, ondalik-ters, onaltilik.
QString cardNumberFormatName(CardNumberFormat format);
// The format a setting names (letter case and surrounding blanks aside); none for another text.
std::optional<CardNumberFormat> cardNumberFormatNamed(const QString &name);

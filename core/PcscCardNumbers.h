// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CardUid.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <optional>

// The card numbers of the UIDs a PC/SC reader reports, in the format of [Cihaz] KartNoBicimi.
// A UID whose number would not fit PDKSNO gives no number and a fault line for the log, once
// per UID: the same card presented again is refused silently.
class PcscCardNumbers
{
public:
    explicit PcscCardNumbers(CardNumberFormat format) : m_format(format) {}

    struct Number
    {
        std::optional<QString> text;      // none: not recorded
        std::optional<QString> faultLine; // to log, the first time a UID is refused
    };

    Number numberOf(const QByteArray &uid);

private:
    CardNumberFormat m_format;
    QSet<QByteArray> m_refused;
};

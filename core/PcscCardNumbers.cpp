// SPDX-License-Identifier: GPL-3.0-or-later
#include "PcscCardNumbers.h"

// Converts a UID to its number text and keeps refused UIDs in m_refused, so a repeated refusal
// returns with both fields empty.
PcscCardNumbers::Number PcscCardNumbers::numberOf(const QByteArray &uid)
{
    Number number;
    number.text = cardNumberOfUid(uid, m_format);
    if (number.text || m_refused.contains(uid))
        return number;
    m_refused.insert(uid);
    // An empty UID has no hex digits, so a word takes their place in the line.
    const QString uidText =
        uid.isEmpty() ? QStringLiteral("boş") : QString::fromLatin1(uid.toHex().toUpper());
    number.faultLine =
        QStringLiteral("***** Kart numarası %1 karakterden uzun, kayıt yapılmadı: UID %2 (%3) "
                       "*****")
            .arg(MaxCardNumberLength)
            .arg(uidText, cardNumberFormatName(m_format));
    return number;
}

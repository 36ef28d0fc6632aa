// SPDX-License-Identifier: GPL-3.0-or-later
#include "PcscLog.h"

namespace {

// Picks the sentence for a fault; detail appears only where the text has a %1, so NoService,
// ServiceLost and NoReader drop it.
QString reason(PcscFault fault, const QString &detail)
{
    switch (fault) {
    case PcscFault::NoService:
        return QStringLiteral("Kart okuyucu hizmeti (pcscd) çalışmıyor");
    case PcscFault::ServiceLost:
        return QStringLiteral("Kart okuyucu hizmeti (pcscd) durdu ya da yeniden başladı");
    case PcscFault::NoReader:
        return QStringLiteral("Takılı kart okuyucu yok");
    case PcscFault::ReaderMissing:
        return QStringLiteral("Kart okuyucu bulunamadı: %1").arg(detail);
    case PcscFault::ReaderRemoved:
        return QStringLiteral("Kart okuyucu çıkarıldı: %1").arg(detail);
    case PcscFault::CardUnreadable:
        return QStringLiteral("Kart okunamadı: %1").arg(detail);
    case PcscFault::Failure:
        return QStringLiteral("Kart okuyucu hatası: %1").arg(detail);
    }
    // Reached only by a value outside the cases above; without a default label, the compiler can
    // warn when a new PcscFault is left out of the switch.
    return QStringLiteral("Kart okuyucu hatası: %1").arg(detail);
}

} // namespace

QString pcscFaultLine(PcscFault fault, const QString &detail)
{
    // The detail is already filled in by reason, and this arg replaces only the marker in its own
    // literal, so a "%1" inside a reader's name stays as it is.
    return QStringLiteral("***** %1 *****").arg(reason(fault, detail));
}

QString pcscReadyLine(const QStringList &readers)
{
    // Readers A and B give "A, B"; an empty list leaves nothing after the colon.
    return QStringLiteral("Kart okuyucu hazır: %1").arg(readers.join(QLatin1String(", ")));
}

QString pcscNoClockLine()
{
    return QStringLiteral("Kart okuyucunun saati yok: okuma zamanı istasyonun saatidir, saat "
                          "denetimi yapılmaz");
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceFault.h"

#include "Protocol.h"

#include <QLocale>

#include <atomic>

namespace {

std::optional<QString> refusalReason(TCZKEM::LinkFault fault)
{
    using Fault = TCZKEM::LinkFault;
    switch (fault) {
    case Fault::WrongKey:
        return QStringLiteral("cihazın anahtarı bu istasyonunkiyle uyuşmuyor");
    case Fault::PlainDevice:
        return QStringLiteral("istasyonun anahtarı var ama cihaz şifresiz bağlantı kullanıyor");
    case Fault::KeyRequired:
        return QStringLiteral("cihaz yalnız şifreli bağlantı kabul ediyor, istasyonun anahtarı "
                              "yok");
    default:
        return std::nullopt;
    }
}

std::optional<QString> reason(TCZKEM::LinkFault fault)
{
    using Fault = TCZKEM::LinkFault;
    switch (fault) {
    case Fault::None:
    case Fault::Closed:
        return std::nullopt;
    case Fault::ClosedMidReply:
        return QStringLiteral("cihaz yanıtın ortasında bağlantıyı kapattı");
    case Fault::NoReply:
        return QStringLiteral("cihaz %1 saniye içinde yanıt vermedi")
            .arg(TCZKEM::ReplyTimeoutMs / 1000);
    case Fault::BadData:
        return QStringLiteral("cihazdan bozuk veri geldi");
    case Fault::TooManyUsers:
        return QStringLiteral("cihazdaki kullanıcı listesi %1 kullanıcı sınırını aşıyor")
            .arg(QLocale(QLocale::Turkish).toString(DeviceProtocol::MaxUsers));
    case Fault::Refused:
        return QStringLiteral("cihaz bağlantıyı reddetti");
    case Fault::NetworkError:
        return QStringLiteral("ağ hatası");
    case Fault::WrongKey:
    case Fault::PlainDevice:
    case Fault::KeyRequired:
        return refusalReason(fault);
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> DeviceFault::logLine(TCZKEM::LinkFault fault)
{
    const std::optional<QString> text = reason(fault);
    if (!text)
        return std::nullopt;
    return QStringLiteral("***** Cihaz bağlantısı koptu: %1 *****").arg(*text);
}

std::optional<QString> DeviceFault::refusalLine(TCZKEM::LinkFault fault)
{
    const std::optional<QString> text = refusalReason(fault);
    if (!text)
        return std::nullopt;
    return QStringLiteral("***** Cihaz bağlantısı reddedildi: %1 *****").arg(*text);
}

std::optional<QString> DeviceFault::unencryptedWarning()
{
    static std::atomic_bool given = false;
    if (given.exchange(true))
        return std::nullopt;
    return QStringLiteral("Uyarı: cihaz bağlantısı şifresiz; [Cihaz] Anahtar ayarı ile "
                          "şifrelenebilir");
}

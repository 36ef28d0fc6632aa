// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceFault.h"

#include "Protocol.h"

#include <QLocale>

#include <algorithm>

#include <atomic>

namespace {

// Puts link faults into Turkish sentences for the log, with separate wording for a lost link and
// for a failed connect. A lost link gets just its reason, while a failed connect also gets advice
// on what to check, from the fault and the timeouts and refusal text held by the device object.
// Key mismatches share one set of reasons between both paths. An empty result means there is
// nothing to say about that fault, and callers must allow for it.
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

// The reason an established link was lost. It has no default case, so a compiler can warn when a
// new fault is added without a decision here.
std::optional<QString> reason(TCZKEM::LinkFault fault)
{
    using Fault = TCZKEM::LinkFault;
    switch (fault) {
    // No fault and a plain close give no reason, so logLine writes nothing for them.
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
        // The Turkish locale groups thousands with dots, as in 10.000.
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
    case Fault::BadAddress:
    case Fault::NameNotFound:
    case Fault::NothingListening:
    case Fault::NoAnswer:
    case Fault::NotOurDevice:
        return std::nullopt; // only at a connect, where connectFailureLine says them
    }
    // Reached only by a value that matches no enumerator.
    return std::nullopt;
}

QString refusedBy(const QString &deviceText)
{
    const QString refused = QStringLiteral("cihaz bağlantıyı reddetti");
    // Both texts go in through one arg() call, so a "%1" inside the device's message stays as it
    // is.
    return deviceText.isEmpty()
               ? refused
               : QStringLiteral("%1 (cihazın iletisi: \u201c%2\u201d)").arg(refused, deviceText);
}

// What went wrong at a connect and what to do about it.
std::optional<QString> connectCause(const TCZKEM &device)
{
    using Fault = TCZKEM::LinkFault;
    const QString checkAddress = QStringLiteral("[Cihaz] Adres ile Port ayarlarını denetleyin");
    const QString checkPower =
        QStringLiteral("cihazın açık ve ağa bağlı olduğunu, ") + checkAddress;
    const QString otherStation =
        QStringLiteral("cihaza başka bir istasyonun bağlı olmadığını denetleyin");
    // Rounds up to whole seconds and shows at least 1: 2500 ms gives 3499 / 1000 = 3, and 0 ms
    // gives 0, raised to 1. Plain division would show a 400 ms timeout as 0 seconds.
    const auto seconds = [](int ms) { return QString::number(std::max(1, (ms + 999) / 1000)); };
    switch (device.linkFault()) {
    // Neither is worded as a connect failure, so connectFailureLine returns nothing for them.
    case Fault::None:
    case Fault::TooManyUsers:
        return std::nullopt;
    case Fault::BadAddress:
        return QStringLiteral("adres ya da port kullanılamıyor; ") + checkAddress;
    case Fault::NameNotFound:
        return QStringLiteral("bu ad bulunamadı; [Cihaz] Adres ayarındaki adı ve ağın ad "
                              "sunucusunu denetleyin");
    case Fault::NothingListening:
        return QStringLiteral("bu adreste dinleyen yok; ") + checkPower;
    case Fault::NoAnswer:
        return QStringLiteral("%1 saniye içinde yanıt gelmedi; %2")
            .arg(seconds(device.connectTimeoutMs()), checkPower);
    // Same sentence as NoAnswer, but the wait shown is the reply timeout, not the connect timeout.
    case Fault::NoReply:
        return QStringLiteral("%1 saniye içinde yanıt gelmedi; %2")
            .arg(seconds(device.replyTimeoutMs()), checkPower);
    // At a connect, bad data is taken to mean that something other than the device answered, so
    // the advice is to check the address. On an established link the same fault is reported as
    // corrupt data.
    case Fault::NotOurDevice:
    case Fault::BadData:
        return QStringLiteral("yanıt veren bir kapı kartı cihazı değil; [Cihaz] Adres ile Port "
                              "ayarlarının cihazı gösterdiğini denetleyin");
    case Fault::WrongKey:
        // The dereference here and in the next two cases relies on refusalReason having a text for
        // each of these faults; dropping one there would make it undefined.
        return *refusalReason(Fault::WrongKey) +
               QStringLiteral("; istasyona cihazın anahtarını verin ([Cihaz] Anahtar ya da "
                              "AnahtarDosyasi)");
    case Fault::PlainDevice:
        return *refusalReason(Fault::PlainDevice) +
               QStringLiteral("; cihaza aynı anahtarı tanımlayın ya da istasyonun anahtar "
                              "ayarını kaldırın");
    case Fault::KeyRequired:
        return *refusalReason(Fault::KeyRequired) +
               QStringLiteral("; cihazın anahtarını [Cihaz] Anahtar ya da AnahtarDosyasi "
                              "ayarına yazın");
    case Fault::Refused:
        return refusedBy(device.refusalText()) + QStringLiteral("; ") + otherStation;
    // During a connect even a plain close is a failure worth reporting, unlike in reason().
    case Fault::Closed:
    case Fault::ClosedMidReply:
        return QStringLiteral("cihaz bağlantıyı hemen kapattı; ") + otherStation;
    case Fault::NetworkError:
        return QStringLiteral("ağ hatası; ağ bağlantısını denetleyin");
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> DeviceFault::logLine(TCZKEM::LinkFault fault, const QString &deviceText)
{
    std::optional<QString> text = reason(fault);
    if (!text)
        return std::nullopt;
    // reason() sees only the fault, so the refusal is worded again here with the device's own
    // message, if it sent one.
    if (fault == TCZKEM::LinkFault::Refused)
        text = refusedBy(deviceText);
    return QStringLiteral("***** Cihaz bağlantısı koptu: %1 *****").arg(*text);
}

std::optional<QString> DeviceFault::connectFailureLine(const TCZKEM &device, const QString &address,
                                                       int port)
{
    const std::optional<QString> cause = connectCause(device);
    if (!cause)
        return std::nullopt;
    // The cause goes in last because it may contain the device's text; a "%2" in it would
    // otherwise be filled by a later arg().
    return QStringLiteral("Adres %1, port %2: %3").arg(address).arg(port).arg(*cause);
}

std::optional<QString> DeviceFault::unencryptedWarning()
{
    // Shared by the whole process, so a reconnect or a second device does not repeat the warning.
    static std::atomic_bool given = false;
    // exchange() reads and sets in one step: of several threads calling at once, just one sees
    // false and gets the text.
    if (given.exchange(true))
        return std::nullopt;
    return QStringLiteral("Uyarı: cihaz bağlantısı şifresiz; [Cihaz] Anahtar ayarı ile "
                          "şifrelenebilir");
}

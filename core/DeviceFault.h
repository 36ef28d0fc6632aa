// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TCZKEM.h"

#include <QString>

#include <optional>

namespace DeviceFault {

// The log line for a lost link whose cause the station can name, such as
// "***** Cihaz bağlantısı koptu: cihaz 3 saniye içinde yanıt vermedi *****"; none for a device
// that simply closed the connection, which keeps the plain "Cihaz bağlantısı koptu".
std::optional<QString> logLine(TCZKEM::LinkFault fault);

// The log line for a link that the TLS layer refused at connect (TCZKEM::linkRefused), such as
// "***** Cihaz bağlantısı reddedildi: cihazın anahtarı bu istasyonunkiyle uyuşmuyor *****";
// none for another fault.
std::optional<QString> refusalLine(TCZKEM::LinkFault fault);

// The warning that the device link is not encrypted: the line the first time it is asked for in
// a run, none after that.
std::optional<QString> unencryptedWarning();

} // namespace DeviceFault

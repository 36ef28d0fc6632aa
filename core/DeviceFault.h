// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TCZKEM.h"

#include <QString>

#include <optional>

namespace DeviceFault {

// The log line for a lost link whose cause the station can name, such as
// "***** Cihaz bağlantısı koptu: cihaz 3 saniye içinde yanıt vermedi *****"; none for a device
// that simply closed the connection, which keeps the plain "Cihaz bağlantısı koptu". A refusal
// carries the device's own words (deviceText, cut for the log) when it gave any.
std::optional<QString> logLine(TCZKEM::LinkFault fault, const QString &deviceText = {});

// The line after "***** Cihaza Bağlanamadı *****": the address (or name) and port tried, why
// the connect failed and what to do, such as "Adres 10.0.0.5, port 4370: bu adreste dinleyen
// yok; cihazın açık ve ağa bağlı olduğunu, [Cihaz] Adres ile Port ayarlarını denetleyin". None
// when the control names no cause (the station was closing).
std::optional<QString> connectFailureLine(const TCZKEM &device, const QString &address, int port);

// The warning that the device link is not encrypted: the line the first time it is asked for in
// a run, none after that.
std::optional<QString> unencryptedWarning();

} // namespace DeviceFault

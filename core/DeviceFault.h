#pragma once

#include "TCZKEM.h"

#include <QString>

#include <optional>

namespace DeviceFault {

// The log line for a lost link whose cause the station can name, such as
// "***** Cihaz bağlantısı koptu: cihaz 3 saniye içinde yanıt vermedi *****"; none for a device
// that simply closed the connection, which keeps the plain "Cihaz bağlantısı koptu".
std::optional<QString> logLine(TCZKEM::LinkFault fault);

} // namespace DeviceFault

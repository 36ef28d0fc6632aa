// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PcscFault.h"

#include <QString>
#include <QStringList>

// The station's log lines for a contactless card reader (PcscReader), in the style of the
// device link's: a fault between rows of stars, said once when it happens.

// Such as "***** Kart okuyucu hizmeti (pcscd) çalışmıyor *****".
QString pcscFaultLine(PcscFault fault, const QString &detail);
// The reader is watched: "Kart okuyucu hazır: ACS ACR122U PICC Interface 00 00".
QString pcscReadyLine(const QStringList &readers);
// Said once per run: a reader has no clock, so there is nothing to check against the station's.
QString pcscNoClockLine();

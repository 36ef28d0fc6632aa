// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Settings.h"
#include "TCZKEM.h"

#include <QString>

#include <functional>

// Secures the device link as the settings say, and logs the warning for an unencrypted link
// once per run. A refusal of the TLS layer (a wrong key, a plain device, a device that wants a
// key) is a cause of a failed connect, which the station logs with the others.
namespace DeviceLinkSecurity {

using Log = std::function<void(const QString &line)>;

// Before each Connect_Net. Throws SettingsError for a key that cannot serve; the control is
// then left without a key change, and the caller must not connect.
void apply(TCZKEM &device, const Settings &settings, const Log &log);

} // namespace DeviceLinkSecurity

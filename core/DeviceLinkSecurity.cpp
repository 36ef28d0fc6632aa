// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceLinkSecurity.h"

#include "DeviceFault.h"
#include "DeviceKey.h"

// Gives the device a key and identity on every call that does not throw, an empty array when no
// key is set; only keyless calls go on to the warning.
void DeviceLinkSecurity::apply(TCZKEM &device, const Settings &settings, const Log &log)
{
    const std::optional<QByteArray> key = DeviceKey::load(settings);
    device.setLinkKey(key.value_or(QByteArray()), DeviceKey::stationIdentity());
    if (key)
        return;
    if (const std::optional<QString> warning = DeviceFault::unencryptedWarning(); warning && log)
        log(*warning);
}

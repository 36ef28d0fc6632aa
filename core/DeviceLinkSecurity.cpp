// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceLinkSecurity.h"

#include "DeviceFault.h"
#include "DeviceKey.h"

DeviceLinkSecurity::DeviceLinkSecurity(TCZKEM &device) : QObject(&device)
{
    connect(&device, &TCZKEM::linkRefused, this, &DeviceLinkSecurity::onRefused);
    connect(&device, &TCZKEM::linkUp, this, [this] { m_logged.reset(); });
}

void DeviceLinkSecurity::apply(TCZKEM &device, const Settings &settings, const Log &log)
{
    const std::optional<QByteArray> key = DeviceKey::load(settings);
    auto *security = device.findChild<DeviceLinkSecurity *>(QString(), Qt::FindDirectChildrenOnly);
    if (!security)
        security = new DeviceLinkSecurity(device);
    security->m_log = log;
    device.setLinkKey(key.value_or(QByteArray()), DeviceKey::stationIdentity());
    if (key)
        return;
    if (const std::optional<QString> warning = DeviceFault::unencryptedWarning(); warning && log)
        log(*warning);
}

void DeviceLinkSecurity::onRefused(TCZKEM::LinkFault fault)
{
    if (m_logged == fault)
        return;
    m_logged = fault;
    if (const std::optional<QString> line = DeviceFault::refusalLine(fault); line && m_log)
        m_log(*line);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Settings.h"
#include "TCZKEM.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// Secures the device link as the settings say, and logs what the station must know of it: the
// warning for an unencrypted link once per run, and each refusal of the TLS layer (a wrong key,
// a plain device, a device that wants a key) once per outage, until a link comes up again. It
// lives as a child of the control.
class DeviceLinkSecurity : public QObject
{
    Q_OBJECT
public:
    using Log = std::function<void(const QString &line)>;

    // Before each Connect_Net. Throws SettingsError for a key that cannot serve; the control is
    // then left without a key change, and the caller must not connect.
    static void apply(TCZKEM &device, const Settings &settings, const Log &log);

private:
    explicit DeviceLinkSecurity(TCZKEM &device);
    void onRefused(TCZKEM::LinkFault fault);

    Log m_log;
    // The cause logged in this outage.
    std::optional<TCZKEM::LinkFault> m_logged;
};

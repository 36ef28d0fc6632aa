// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Settings.h"

#include <QByteArray>

#include <optional>

namespace DeviceKey {

// The key that secures the device link, from [Cihaz] Anahtar (the key itself) or
// [Cihaz] AnahtarDosyasi (a file holding it, relative to the settings file's folder, readable
// by its owner alone); none when neither is set. Throws SettingsError, without the key in its
// message, when both are set or the key is unfit (LinkKey).
std::optional<QByteArray> load(const Settings &settings);

// The name this station gives the device as its TLS identity: the machine's host name.
QString stationIdentity();

} // namespace DeviceKey

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

class TCZKEM;

namespace DeviceUsers {

using Visitor = std::function<void(const QString &name, const QString &card)>;

// Reads the device's users, each handed to visit with its card-number text; fetched, when given,
// learns how many there are before the first is handed over. The device is disabled meanwhile
// and enabled again afterwards, also when the read or visit fails, since a device left disabled
// keeps the door locked. True only when every user came: false when the device refused the read
// or the link went down on the way (what was visited up to then is only part of the list).
bool read(TCZKEM &device, int machineNumber, const Visitor &visit,
          const std::function<void(int count)> &fetched = {});

} // namespace DeviceUsers

// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceUsers.h"

#include "TCZKEM.h"

#include <QScopeGuard>

// Reads the users in a fixed order: disable the device, fetch the whole list, report the count,
// then hand out one user at a time until GetAllUserInfo returns false.
bool DeviceUsers::read(TCZKEM &device, int machineNumber, const Visitor &visit,
                       const std::function<void(int count)> &fetched)
{
    device.EnableDevice(machineNumber, false);
    const auto enableAgain = qScopeGuard([&] { device.EnableDevice(machineNumber, true); });
    int count = 0;
    // The count comes by signal while ReadAllUserID runs; the connection is cut right after, since
    // the lambda writes to a local of this call.
    const auto counted =
        QObject::connect(&device, &TCZKEM::usersFetched, [&count](int users) { count = users; });
    const bool fetchedAll = device.ReadAllUserID(machineNumber);
    QObject::disconnect(counted);
    if (!fetchedAll)
        return false;
    if (fetched)
        fetched(count);
    int enrollNumber = 0;
    int privilege = 0;
    bool enabled = false;
    QString name;
    QString password;
    while (device.GetAllUserInfo(machineNumber, enrollNumber, name, password, privilege, enabled)) {
        // Declared inside the loop so that no card text carries over from the previous user.
        QString cardNumber;
        device.GetStrCardNumber(cardNumber);
        visit(name, cardNumber);
    }
    // A lost link empties what was fetched: the loop above ended early then.
    return device.isLinked();
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "DevicePoll.h"

#include "TCZKEM.h"

#include <QElapsedTimer>

void DevicePoll::deliver(TCZKEM &device, int machineNumber, int budgetMs)
{
    QElapsedTimer spent;
    spent.start();
    while (device.GetRTLog(machineNumber)) {
        if (spent.elapsed() >= budgetMs)
            return;
    }
}

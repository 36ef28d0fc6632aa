// SPDX-License-Identifier: GPL-3.0-or-later
#include "DevicePoll.h"

#include "TCZKEM.h"

#include <QElapsedTimer>

// Drains fetched events by repeated GetRTLog calls, testing both limits only after a success: with
// maxEvents 2, the second success returns before a third call.
void DevicePoll::deliver(TCZKEM &device, int machineNumber, int budgetMs, int maxEvents)
{
    QElapsedTimer spent;
    spent.start();
    for (int delivered = 1; device.GetRTLog(machineNumber); ++delivered) {
        if (delivered >= maxEvents || spent.elapsed() >= budgetMs)
            return;
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowPlacement.h"

#include <algorithm>

namespace {

// The start of a span of length within [first, first + room): kept where it fits.
int fittedStart(int start, int length, int first, int room)
{
    return std::clamp(start, first, first + room - length);
}

} // namespace

QRect WindowPlacement::fitted(const QRect &frame, const QRect &available)
{
    const QSize size = frame.size().boundedTo(available.size());
    return {QPoint(fittedStart(frame.x(), size.width(), available.x(), available.width()),
                   fittedStart(frame.y(), size.height(), available.y(), available.height())),
            size};
}

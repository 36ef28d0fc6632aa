// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRect>

namespace WindowPlacement {

// The window's frame, moved and, where it is larger, cut so that all of it lies within
// available (the screen less its panels). A frame that fits stays where it is.
QRect fitted(const QRect &frame, const QRect &available);

} // namespace WindowPlacement

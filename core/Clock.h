// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>

#include <functional>

// The local wall clock, replaceable so that tests can set the time.
namespace Clock {

QDateTime now();
// An empty function restores the system clock.
void set(std::function<QDateTime()> source);

} // namespace Clock

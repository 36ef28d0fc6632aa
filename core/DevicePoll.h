// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class TCZKEM;

namespace DevicePoll {

// How long one poll may go on delivering events before it leaves the rest to the next tick,
// so that a backlog (a thousand events in one reply) never holds the event loop for long.
inline constexpr int TickBudgetMs = 200;

// Delivers the events the last ReadRTLog fetched, one GetRTLog each, until none is left or
// budgetMs have passed (at least one is delivered). What is left stays fetched in the control
// and goes out at the next tick; the control's acknowledgement keeps each event once.
void deliver(TCZKEM &device, int machineNumber, int budgetMs = TickBudgetMs);

} // namespace DevicePoll

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class TCZKEM;

namespace DevicePoll {

// How long one poll may go on delivering events, and how many it delivers at most, before it
// leaves the rest to the next poll: a backlog (a thousand events in one reply) never holds the
// event loop for long, the round's reads kept in the journal and shown in the window included.
inline constexpr int TickBudgetMs = 100;
inline constexpr int RoundEvents = 500;

// Delivers the events the last ReadRTLog fetched, one GetRTLog each, until none is left,
// maxEvents were delivered or budgetMs have passed (at least one is delivered). What is left
// stays fetched in the control and goes out at the next poll; the control's acknowledgement
// keeps each event once.
void deliver(TCZKEM &device, int machineNumber, int budgetMs = TickBudgetMs,
             int maxEvents = RoundEvents);

} // namespace DevicePoll

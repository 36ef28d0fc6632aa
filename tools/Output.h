// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The simulator's console output: one line per call, flushed at once, because scripts and
// tests read it while the simulator runs.
namespace Output {

void line(const QString &text);
void error(const QString &text); // standard error, prefixed "error: "

} // namespace Output

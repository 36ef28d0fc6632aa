// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QApplication;

// The icon of every window of the station: the installed theme's icon of the application, or
// else the one built into the program, so a desktop without the installed icon shows ours too.
void installWindowIcon(QApplication &application);

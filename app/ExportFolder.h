// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The folder an export is offered in: the user's documents folder as a Turkish desktop names it
// (~/Belgeler), as the desktop's settings name it, or ~/Documents, whichever exists first;
// else the home folder. Never the working folder.
QString defaultExportFolder();

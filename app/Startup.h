// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CommandLine.h"

#include <QStringList>

#include <memory>

class TFMain;

namespace Startup {

// For the window, before any platform plugin is loaded: when no display is named (DISPLAY,
// WAYLAND_DISPLAY and QT_QPA_PLATFORM unset) and the settings cannot be used, says why on
// standard error and returns true; the start then ends with exit code 1. With a display, the
// window's start reports it in a box instead. Needs a QCoreApplication.
bool settingsUnusableWithoutDisplay(const CommandLine &commandLine);

// The exit code of a start that settings end, under --service: EX_CONFIG, which the unit does
// not restart on. The window ends with 1.
constexpr int ServiceSettingsError = 78;

// Reads the settings and creates the main window. Settings that cannot serve end the run with a
// box titled with the window's caption; any other failure that is not the database's own ends
// it as an application error. nullptr comes back then.
std::unique_ptr<TFMain> createMainWindow(const CommandLine &commandLine);
// The same from a command line; nullptr for a command line that asks for no window.
std::unique_ptr<TFMain> createMainWindow(const QStringList &arguments);

// kapikarti --service: the service runs as kapikarti-nox, next to this program, which maps no
// library of the window. Returns only when that program cannot be started.
void startServiceProgram(char *argv[]);

} // namespace Startup

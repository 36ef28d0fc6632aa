// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Settings.h"

#include <QStringList>

#include <optional>

// The station's command line, the same for the window (kapikarti) and the service
// (kapikarti-nox, which kapikarti --service starts).
struct CommandLine
{
    QString settingsFile; // --config FILE, or the per-user file
    // --config was given: that file must exist (only the per-user file may be missing).
    bool settingsFileNamed = false;
    bool service = false; // --service: no window

    // Reads the command line (arguments[0] is the program). --help and --version print to
    // standard output, a wrong option prints the usage to standard error; then nothing comes
    // back and *exitCode holds the code to end with. Needs a QCoreApplication, not a display.
    static std::optional<CommandLine> read(const QStringList &arguments, int *exitCode);

    // The settings it names, with the files they name checked (StartChecks). Throws
    // SettingsError.
    Settings loadSettings() const;
};

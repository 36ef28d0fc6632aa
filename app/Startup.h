#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class TFMain;

namespace Startup {

// What the station's command line asks for.
struct CommandLine
{
    QString settingsFile; // --config FILE, or the per-user file
    // --config was given: that file must exist (only the per-user file may be missing).
    bool settingsFileNamed = false;
    bool service = false; // --service: no window
    bool benchStartup = false;
    bool benchQuit = false;
};

// Reads the command line (arguments[0] is the program). --help and --version print to standard
// output, a wrong option prints the usage to standard error; then nothing comes back and
// *exitCode holds the code to end with. Needs a QCoreApplication, not a display.
std::optional<CommandLine> readCommandLine(const QStringList &arguments, int *exitCode);

// The exit code of a start that settings end, under --service: EX_CONFIG, which the unit does
// not restart on. The window ends with 1.
constexpr int ServiceSettingsError = 78;

// For the window, before any platform plugin is loaded: when no display is named (DISPLAY,
// WAYLAND_DISPLAY and QT_QPA_PLATFORM unset) and the settings cannot be used, says why on
// standard error and returns true; the start then ends with exit code 1. With a display, the
// window's start reports it in a box instead. Needs a QCoreApplication.
bool settingsUnusableWithoutDisplay(const CommandLine &commandLine);

// Reads the settings and creates the main window. A failure that is not the database's own ends
// the run: it is reported as an application error and nullptr comes back.
std::unique_ptr<TFMain> createMainWindow(const CommandLine &commandLine);
// The same from a command line; nullptr for a command line that asks for no window.
std::unique_ptr<TFMain> createMainWindow(const QStringList &arguments);

// Runs the station without a window until SIGTERM or SIGINT (--service); needs a
// QCoreApplication, never a display. Returns the exit code.
int runService(const CommandLine &commandLine);

} // namespace Startup

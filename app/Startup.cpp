// SPDX-License-Identifier: GPL-3.0-or-later
#include "Startup.h"

#include "CodePage.h"
#include "ErrorReporter.h"
#include "Main.h"
#include "StationLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {

// Takes a start from its command line to a window, or reports why there is none. Without a
// display, the settings are first loaded as a trial, and createMainWindow loads them again for the
// window itself. createMainWindow turns exceptions into a report and a null pointer, so its
// callers test the pointer.
bool displayNamed()
{
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    }
    return false;
}

} // namespace

bool Startup::settingsUnusableWithoutDisplay(const CommandLine &commandLine)
{
    if (commandLine.service || displayNamed())
        return false;
    try {
        // Loaded only to see whether it throws; the result is dropped. Exceptions other than
        // SettingsError pass on to the caller.
        commandLine.loadSettings();
    } catch (const SettingsError &error) {
        StationLog::failure(StationLog::station(), QString::fromUtf8(error.what()));
        return true;
    }
    return false;
}

std::unique_ptr<TFMain> Startup::createMainWindow(const QStringList &arguments)
{
    int exitCode = 0;
    const std::optional<CommandLine> commandLine = CommandLine::read(arguments, &exitCode);
    return commandLine ? createMainWindow(*commandLine) : nullptr;
}

std::unique_ptr<TFMain> Startup::createMainWindow(const CommandLine &commandLine)
{
    try {
        const Settings settings = commandLine.loadSettings();
        for (const QString &warning : settings.warnings)
            qCWarning(StationLog::station()).noquote() << warning;
        // Set before the window is built, so that code run by its constructor already finds this
        // code page.
        CodePage::setName(settings.codePage);
        return std::make_unique<TFMain>(settings);
    } catch (const SettingsError &error) {
        ErrorReporter::reportSettings(QString::fromUtf8(error.what()));
    } catch (const std::exception &error) {
        ErrorReporter::reportFatal(error);
    } catch (...) {
        ErrorReporter::reportFatal(std::runtime_error("Unknown exception"));
    }
    return nullptr;
}

void Startup::startServiceProgram(char *argv[])
{
    // On success execv replaces this process under the same process ID, so the lines after it run
    // only on failure. argv is passed on unchanged.
    const QByteArray program = QFile::encodeName(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kapikarti-nox")));
    ::execv(program.constData(), argv);
    StationLog::failure(
        StationLog::station(),
        QStringLiteral("%1 could not be started (%2): the service runs in this "
                       "process")
            .arg(QFile::decodeName(program), QString::fromLocal8Bit(strerror(errno))));
}

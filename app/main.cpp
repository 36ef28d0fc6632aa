// SPDX-License-Identifier: GPL-3.0-or-later
#include "Main.h"
#include "CommandLine.h"
#include "ServiceStation.h"
#include "Startup.h"
#include "Station.h"
#include "StationLog.h"
#include "StopSignals.h"
#include "Translations.h"
#include "WindowEnd.h"
#include "WindowIcon.h"

#include <QApplication>

namespace {

// Closing the window stops the station at once, also when a call to the device waits in the
// middle of the close: the run then ends within its bound. A stop signal closes the open boxes
// and then the window; a lost display stops the station from the exit hook.
int runWindow(TFMain &window, QApplication &application)
{
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &window,
                     [&window] { window.station().stop(); });
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::requested, &window, [&window](int signalNumber) {
        StationLog::line(StationLog::station(),
                         QStringLiteral("Durduruluyor (sinyal %1)").arg(signalNumber));
        WindowEnd::closeBoxes(window);
        window.close();
    });
    WindowEnd::stopStationAtExit(window);
    // The lists' drivers are loaded by the time the records are in, the delivery's once it has
    // delivered or failed.
    QObject::connect(&window, &TFMain::recordsLoaded, &window, &WindowEnd::armAgain);
    QObject::connect(&window.station(), &Station::pendingCountChanged, &window,
                     &WindowEnd::armAgain);
    window.show();
    const int exitCode = application.exec();
    WindowEnd::disarm();
    return exitCode;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("kapikarti"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KAPIKARTI_VERSION));
    // With TZ unset, glibc reads the zone file again for every date-time the database drivers
    // build, which makes loading a large entry/exit list several times slower.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    StationLog::stampMessages();
    // The command line is read before the GUI starts: --help, --version, a wrong option and
    // unusable settings answer without a display.
    std::optional<CommandLine> commandLine;
    int exitCode = 0;
    {
        QCoreApplication reader(argc, argv);
        commandLine = CommandLine::read(reader.arguments(), &exitCode);
        if (commandLine && commandLine->service)
            Startup::startServiceProgram(argv);
        if (commandLine && Startup::settingsUnusableWithoutDisplay(*commandLine))
            return 1;
    }
    if (!commandLine)
        return exitCode;
    if (commandLine->service) {
        QCoreApplication service(argc, argv);
        return runService(*commandLine);
    }
    QApplication application(argc, argv);
    installTranslations(application);
    installWindowIcon(application);
    std::unique_ptr<TFMain> window = Startup::createMainWindow(*commandLine);
    if (!window)
        return 1;
    return runWindow(*window, application);
}

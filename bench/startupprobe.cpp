// SPDX-License-Identifier: GPL-3.0-or-later
// kapikarti-startup-probe: the station's window started as kapikarti starts it, with the
// start-up probe (StartupProbe.h); it ends once every record is in. kapikarti-bench startup runs
// it: kapikarti-startup-probe --config FILE.
#include "StartupProbe.h"
#include "CommandLine.h"
#include "Main.h"
#include "Startup.h"
#include "StationLog.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("kapikarti"));
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    StationLog::stampMessages();
    QApplication application(argc, argv);
    int exitCode = 0;
    const std::optional<CommandLine> commandLine =
        CommandLine::read(application.arguments(), &exitCode);
    if (!commandLine)
        return exitCode;
    std::unique_ptr<TFMain> window = Startup::createMainWindow(*commandLine);
    if (!window)
        return 1;
    window->show();
    StartupProbe probe(*window, clockNs(CLOCK_MONOTONIC));
    return application.exec();
}

// SPDX-License-Identifier: GPL-3.0-or-later
// kapikarti-nox: the station as a system service, without a window. It links no library of the
// window (Qt Gui, Qt Widgets, X11, OpenGL, fontconfig), which kapikarti --service starts it
// for.
#include "CommandLine.h"
#include "OdbcDriverLogs.h"
#include "ServiceStation.h"
#include "StationLog.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("kapikarti"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KAPIKARTI_VERSION));
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    StationLog::stampMessages();
    QCoreApplication application(argc, argv);
    int exitCode = 0;
    const std::optional<CommandLine> commandLine =
        CommandLine::read(application.arguments(), &exitCode);
    if (!commandLine)
        return exitCode;
    // Before the station's threads and its first ODBC call.
    OdbcDriverLogs::keepOff();
    return runService(*commandLine);
}

#include "Startup.h"

#include "CodePage.h"
#include "ErrorReporter.h"
#include "Main.h"
#include "ServiceStation.h"
#include "Settings.h"
#include "StationLog.h"
#include "StopSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

std::optional<Startup::CommandLine> Startup::readCommandLine(const QStringList &arguments,
                                                             int *exitCode)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Door card station: records the card reads of a time-attendance device into the "
        "personnel database."));
    const QCommandLineOption config(QStringLiteral("config"),
                                    QStringLiteral("Read the settings from <file> instead of %1.")
                                        .arg(Settings::defaultFilePath()),
                                    QStringLiteral("file"));
    const QCommandLineOption service(
        QStringLiteral("service"),
        QStringLiteral("Run without a window or display, as a system service: log lines go to "
                       "standard output, failures to standard error; SIGTERM ends the run."));
    QCommandLineOption benchStartup(QStringLiteral("bench-startup"),
                                    QStringLiteral("Report the start-up times (benchmarks)."));
    QCommandLineOption benchQuit(QStringLiteral("bench-quit"),
                                 QStringLiteral("Quit after that report (benchmarks)."));
    benchStartup.setFlags(QCommandLineOption::HiddenFromHelp);
    benchQuit.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({config, service, benchStartup, benchQuit});
    // Qt's own help option would add --help-all, which needs the GUI to list Qt's options.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays help on commandline options."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();

    *exitCode = 0;
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
        const QString error = parser.positionalArguments().isEmpty()
                                  ? parser.errorText()
                                  : QStringLiteral("Unexpected argument '%1'.")
                                        .arg(parser.positionalArguments().front());
        std::fprintf(stderr, "%s\n\n%s", qPrintable(error), qPrintable(parser.helpText()));
        *exitCode = 2;
        return std::nullopt;
    }
    if (parser.isSet(help) || parser.isSet(version)) {
        const QString text =
            parser.isSet(help)
                ? parser.helpText()
                : QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                QCoreApplication::applicationVersion());
        std::fputs(qPrintable(text), stdout);
        return std::nullopt;
    }
    CommandLine commandLine;
    commandLine.settingsFile =
        parser.isSet(config) ? parser.value(config) : Settings::defaultFilePath();
    commandLine.settingsFileNamed = parser.isSet(config);
    commandLine.service = parser.isSet(service);
    commandLine.benchStartup = parser.isSet(benchStartup);
    commandLine.benchQuit = parser.isSet(benchQuit);
    return commandLine;
}

namespace {

Settings loadSettings(const Startup::CommandLine &commandLine)
{
    return Settings::load(commandLine.settingsFile, commandLine.settingsFileNamed
                                                        ? Settings::Presence::Required
                                                        : Settings::Presence::MayBeMissing);
}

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
        loadSettings(commandLine);
    } catch (const SettingsError &error) {
        StationLog::failure(StationLog::station(), QString::fromUtf8(error.what()));
        return true;
    }
    return false;
}

std::unique_ptr<TFMain> Startup::createMainWindow(const QStringList &arguments)
{
    int exitCode = 0;
    const std::optional<CommandLine> commandLine = readCommandLine(arguments, &exitCode);
    return commandLine ? createMainWindow(*commandLine) : nullptr;
}

std::unique_ptr<TFMain> Startup::createMainWindow(const CommandLine &commandLine)
{
    try {
        const Settings settings = loadSettings(commandLine);
        CodePage::setName(settings.codePage);
        return std::make_unique<TFMain>(settings);
    } catch (const std::exception &error) {
        ErrorReporter::reportFatal(error);
    } catch (...) {
        ErrorReporter::reportFatal(std::runtime_error("Unknown exception"));
    }
    return nullptr;
}

int Startup::runService(const CommandLine &commandLine)
{
    StationLog::splitOutput();
    std::unique_ptr<ServiceStation> station;
    try {
        const Settings settings = loadSettings(commandLine);
        CodePage::setName(settings.codePage);
        station = std::make_unique<ServiceStation>(settings);
    } catch (const SettingsError &error) {
        StationLog::failure(StationLog::station(), QString::fromUtf8(error.what()));
        return ServiceSettingsError;
    } catch (const std::exception &error) {
        StationLog::failure(StationLog::station(), QString::fromUtf8(error.what()));
        return 1;
    }
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::requested, station.get(), [&](int signalNumber) {
        StationLog::line(StationLog::station(),
                         QStringLiteral("Durduruluyor (sinyal %1)").arg(signalNumber));
        station->stop();
    });
    station->start();
    return QCoreApplication::exec();
}

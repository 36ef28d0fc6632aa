// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include "StartChecks.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// Turns the program's arguments into a settings path and two flags, then loads and checks the
// settings that path names. Reading either returns a value or prints a message and leaves the exit
// code to the caller; it does not end the process itself. Loading is a separate step that relies
// on the flag telling a named file from the default one.
std::optional<CommandLine> CommandLine::read(const QStringList &arguments, int *exitCode)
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
    parser.addOptions({config, service});
    // Qt's own help option would add --help-all, which needs the GUI to list Qt's options.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays help on commandline options."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();

    *exitCode = 0;
    // parse() only reports an error, where process() would print it and exit. This test comes
    // before the help test, so "--help extra" is an error with code 2, not a help request.
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
        // A stray argument is named even when there is an unknown option too, because errorText()
        // says nothing about positional arguments.
        const QString error = parser.positionalArguments().isEmpty()
                                  ? parser.errorText()
                                  : QStringLiteral("Unexpected argument '%1'.")
                                        .arg(parser.positionalArguments().front());
        std::fprintf(stderr, "%s\n\n%s", qPrintable(error), qPrintable(parser.helpText()));
        *exitCode = 2;
        return std::nullopt;
    }
    // Help wins when both options are given. The exit code is still the 0 set above, so an empty
    // result does not by itself mean failure.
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
    // Kept apart from the path because naming the default file explicitly still makes it required.
    commandLine.settingsFileNamed = parser.isSet(config);
    commandLine.service = parser.isSet(service);
    return commandLine;
}

Settings CommandLine::loadSettings() const
{
    const Settings settings =
        Settings::load(settingsFile, settingsFileNamed ? Settings::Presence::Required
                                                       : Settings::Presence::MayBeMissing);
    // Runs after the load because it checks the files that the loaded settings name.
    StartChecks::verify(settings);
    return settings;
}

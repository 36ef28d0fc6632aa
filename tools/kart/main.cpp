// SPDX-License-Identifier: GPL-3.0-or-later
#include "CardConsole.h"
#include "Output.h"
#include "VirtualCard.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>

#include <cstdio>

namespace {

// Checks the command line, then joins a virtual card to a console on standard input and runs the
// event loop until quit. Bad arguments end the program with this code before either object exists.
// No connection is made at start: the first kart command opens it, so a reader that is not there
// shows up only then.
constexpr int UsageError = 2;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kapikarti-kart"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KAPIKARTI_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Virtual contactless card for the kapikarti station: presents cards on the virtual "
        "reader of pcscd (vsmartcard-vpcd), which a PC/SC station reads like a real one. "
        "Commands are read from standard input:\n"
        "  kart UID [kalsin] [yanitsiz]  present a card (kalsin: leave it lying; yanitsiz: it "
        "refuses GET DATA)\n"
        "  birak                         take it away\n"
        "  help, quit"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption addressOption(QStringLiteral("address"),
                                           QStringLiteral("Address of the computer running pcscd."),
                                           QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Port of the virtual reader (its DEVICENAME in /etc/reader.conf.d/vpcd; "
                       "the second reader listens on the next port)."),
        QStringLiteral("PORT"), QStringLiteral("35963"));
    parser.addOption(addressOption);
    parser.addOption(portOption);
    // parse() only reports errors, unlike process(), which would end the program itself. That lets
    // the message go through Output and the exit code be UsageError, but help and version then
    // have to be handled by hand below. showHelp() and showVersion() do not return.
    if (!parser.parse(QCoreApplication::arguments())) {
        Output::error(parser.errorText());
        std::fputs(qPrintable(parser.helpText()), stderr);
        return UsageError;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp();
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        Output::error(
            QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().front()));
        return UsageError;
    }
    // Only a numeric address is taken; a host name is not looked up and leaves the address null.
    const QHostAddress address(parser.value(addressOption));
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // The range has to be checked before the cast to quint16, which would turn 70000 into 4464.
    // Port 0 is refused since it names no port to connect to.
    if (address.isNull() || !ok || port == 0 || port > 65535) {
        Output::error(QStringLiteral("--address wants an IP address and --port a port number"));
        return UsageError;
    }

    // The order matters: the console refers to the card, and locals are destroyed in reverse, so
    // the console goes first. Both need the application object made above for their events.
    VirtualCard card(address, quint16(port));
    CardConsole console(card);
    Output::line(QStringLiteral("virtual reader %1:%2; type help for the commands")
                     .arg(address.toString())
                     .arg(port));
    return app.exec();
}

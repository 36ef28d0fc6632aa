// SPDX-License-Identifier: GPL-3.0-or-later
#include "Console.h"
#include "LinkKey.h"
#include "Output.h"
#include "SimulatedDevice.h"
#include "UserFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>

#include <cstdio>
#include <optional>

namespace {

// Starts a simulated device from the command line: options are parsed first, then the users, the
// key and the punch log are set up, and only then does the device listen and the console take
// commands. Each step that fails prints its reason and ends the program, so the event loop runs
// only with all the requested parts in place. This code stands for a malformed command line.
constexpr int UsageError = 2;
// For a well-formed command line that cannot be carried out: a file that cannot be used, or an
// address that cannot be listened on.
constexpr int StartError = 1;

struct Endpoint
{
    QHostAddress address;
    quint16 port = 0;
};

// ADDR:PORT, with an IPv6 address in brackets.
std::optional<Endpoint> parseEndpoint(const QString &text)
{
    // The last colon splits off the port, since an IPv6 address has colons of its own: [::1]:4370
    // gives the host [::1], which loses its brackets below, and port 4370.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    Endpoint endpoint;
    // setAddress() takes numeric addresses only, so a host name or an empty host fails. The port
    // is checked before it is narrowed to 16 bits; 0 passes, as it asks for any free port.
    if (!ok || port > 65535 || !endpoint.address.setAddress(host))
        return std::nullopt;
    endpoint.port = quint16(port);
    return endpoint;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kapikarti-cihaz"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KAPIKARTI_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated time-attendance device for the kapikarti station. Commands "
                       "are read from standard input; type help for the list."));
    // Qt's own help option would add --help-all, for options this program does not take.
    parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Displays help on commandline options.")));
    parser.addVersionOption();
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Address and port to listen on (port 0: any free)."),
        QStringLiteral("ADDR:PORT"), QStringLiteral("127.0.0.1:4370"));
    const QCommandLineOption usersOption(QStringLiteral("users"),
                                         QStringLiteral("Users, one CARD;NAME a line (UTF-8)."),
                                         QStringLiteral("FILE"));
    const QCommandLineOption quietPollsOption(
        QStringLiteral("quiet-polls"),
        QStringLiteral("Print no line for the station's polls (ReadRTLog)."));
    parser.addOption(listenOption);
    parser.addOption(usersOption);
    const QCommandLineOption punchLogOption(
        QStringLiteral("punch-log"),
        QStringLiteral("Keep the punch log (every card read) in FILE, so that it survives a "
                       "restart; read it when it exists."),
        QStringLiteral("FILE"));
    const QCommandLineOption keyOption(
        QStringLiteral("key"),
        QStringLiteral("Take only TLS links with the pre-shared key in FILE (hex or base64, at "
                       "least 32 bytes; only its owner may read the file)."),
        QStringLiteral("FILE"));
    parser.addOption(quietPollsOption);
    parser.addOption(punchLogOption);
    parser.addOption(keyOption);
    // Unlike process(), parse() leaves errors, help and version to this code, so an error can end
    // with UsageError. showHelp() and showVersion() end the program themselves.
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
        std::fputs(qPrintable(parser.helpText()), stderr);
        return UsageError;
    }
    // Checked before any file is opened, so a mistyped address is reported as a usage error even
    // when a file is bad too.
    const std::optional<Endpoint> endpoint = parseEndpoint(parser.value(listenOption));
    if (!endpoint) {
        Output::error(
            QStringLiteral("--listen %1 is not ADDR:PORT").arg(parser.value(listenOption)));
        return UsageError;
    }

    QList<DeviceProtocol::UserRecord> users;
    if (parser.isSet(usersOption)) {
        QString error;
        const auto read = UserFile::read(parser.value(usersOption), &error);
        // This tests whether there is a result, not whether it holds users: an empty list is no
        // error here. Without --users the list also stays empty.
        if (!read) {
            Output::error(error);
            return StartError;
        }
        users = *read;
    }

    SimulatedDevice device(users);
    if (parser.isSet(keyOption)) {
        QString error;
        const std::optional<QByteArray> key = LinkKey::readFile(parser.value(keyOption), &error);
        if (!key) {
            Output::error(error);
            return StartError;
        }
        // Set before listen(), so that no station can connect while the device is still without
        // its key. A key file that fails ends the program instead of falling back to links without
        // a key.
        device.setLinkKey(*key);
    }
    device.setQuietPolls(parser.isSet(quietPollsOption));
    if (parser.isSet(punchLogOption)) {
        QString error;
        // Also done before listening, so the log is in place before the first connection can
        // arrive.
        if (!device.keepPunchLogIn(parser.value(punchLogOption), &error)) {
            Output::error(error);
            return StartError;
        }
    }
    if (!device.listen(endpoint->address, endpoint->port)) {
        Output::error(QStringLiteral("cannot listen on %1: %2")
                          .arg(parser.value(listenOption), device.listenError()));
        return StartError;
    }
    // The endpoint is asked of the device because the option's text does not tell the port when it
    // was given as 0.
    Output::line(QStringLiteral("listening %1").arg(device.endpoint()));
    // Made after the device it works on, and so destroyed before it.
    Console console(device);
    return app.exec();
}

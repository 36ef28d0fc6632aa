// SPDX-License-Identifier: GPL-3.0-or-later
#include "Console.h"

#include "InputLines.h"
#include "Output.h"
#include "SimulatedDevice.h"
#include "TypedCardNumber.h"
#include "UserFile.h"

#include <QCoreApplication>
#include <QDateTime>

#include <utility>

namespace {

// Turns typed lines into calls on the simulated device. InputLines delivers each line to run(),
// which splits it into a command word and an argument, checks the argument and then makes one
// device call. A line that fails its check is reported through Output::error() and leaves the
// device untouched, and the console goes on with the next one. Everything runs on the event loop's
// thread, so a command is finished before the next is read.
constexpr int MaxFlood = 1000000;

} // namespace

Console::Console(SimulatedDevice &device, QObject *parent) : QObject(parent), m_device(device)
{
    // Owned by this console as its parent, so the reader and the handler that captures this end
    // with it.
    new InputLines([this](const QString &line) { run(line); }, this);
}

void Console::run(const QString &line)
{
    QString text = line;
    // InputLines splits at the line feed only, so a line with a CR LF ending still carries its CR
    // here.
    if (text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    const QString trimmed = text.trimmed();
    // Only the first space splits: "card 7 at T" gives the command "card" and the argument "7 at
    // T". Without a space the whole line is the command and the argument is empty.
    const qsizetype space = trimmed.indexOf(QLatin1Char(' '));
    const QString command = space < 0 ? trimmed : trimmed.left(space);
    const QString argument = space < 0 ? QString() : trimmed.mid(space + 1).trimmed();

    if (command.isEmpty())
        return;
    if (command == QLatin1String("card") || command == QLatin1String("offline")) {
        // "card N" or "card N at YYYY-MM-DDTHH:MM:SS[.zzz]" (local time of the device); the
        // same for "offline", a read stored in the punch log only.
        const QStringList parts = argument.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // value() gives an empty string when no number was typed, where an index would be out of
        // range.
        const std::optional<quint32> card = parseCardNumber(parts.value(0));
        if (!card) {
            Output::error(
                QStringLiteral("card \"%1\" is not a number from -2147483648 to 4294967295")
                    .arg(parts.value(0)));
            return;
        }
        // Stays empty when no time was typed, which tells the device call apart from a read at a
        // given time.
        std::optional<qint64> readAt;
        if (parts.size() > 1) {
            // Parsed before the count of parts is checked; value(2) is an empty string for "7 at",
            // which yields an invalid time and so ends in the message below.
            const QDateTime at = QDateTime::fromString(parts.value(2), Qt::ISODateWithMs);
            if (parts.size() != 3 || parts[1] != QLatin1String("at") || !at.isValid()) {
                Output::error(
                    QStringLiteral("expected \"%1 N at YYYY-MM-DDTHH:MM:SS[.zzz]\"").arg(command));
                return;
            }
            // Text without an offset is taken as local time, and the device gets it as
            // milliseconds since the epoch.
            readAt = at.toMSecsSinceEpoch();
        }
        if (command == QLatin1String("card"))
            m_device.queueCard(*card, readAt);
        else
            m_device.storePunch(*card, readAt);
    } else if (command == QLatin1String("clock")) {
        // "clock +SECONDS" or "clock -SECONDS".
        bool ok = false;
        // The conversion takes "+90" as 90 and "-90" as -90, but also a bare "90"; the sign is
        // therefore checked on the text, so that a shift is not mistaken for a time to set.
        const qint64 seconds = argument.toLongLong(&ok);
        if (!ok ||
            (!argument.startsWith(QLatin1Char('+')) && !argument.startsWith(QLatin1Char('-')))) {
            Output::error(QStringLiteral("expected \"clock +SECONDS\" or \"clock -SECONDS\""));
            return;
        }
        // The commands below that take no argument test for an empty one as part of their match,
        // so "drop now" falls through to the unknown command message instead of dropping the link.
        m_device.shiftClock(seconds);
    } else if (command == QLatin1String("punches") && argument.isEmpty()) {
        m_device.printPunches();
    } else if (command == QLatin1String("queue") && argument.isEmpty()) {
        m_device.printQueue();
    } else if (command == QLatin1String("drop") && argument.isEmpty()) {
        m_device.dropStation();
    } else if (command == QLatin1String("stall") && argument.isEmpty()) {
        m_device.stallStation();
    } else if (command == QLatin1String("garbage") && argument.isEmpty()) {
        m_device.sendGarbage();
    } else if (command == QLatin1String("truncate") && argument.isEmpty()) {
        m_device.truncateNextReply();
    } else if (command == QLatin1String("drip") && argument.isEmpty()) {
        m_device.dripReplies();
    } else if (command == QLatin1String("flood")) {
        bool ok = false;
        // Text that is no number or does not fit an int clears ok, so the range check works on a
        // real value: 1 and 1000000 pass, 0 and 1000001 do not.
        const int count = argument.toInt(&ok);
        if (!ok || count < 1 || count > MaxFlood) {
            Output::error(QStringLiteral("expected \"flood N\", N from 1 to %1").arg(MaxFlood));
            return;
        }
        m_device.flood(count);
    } else if (command == QLatin1String("add")) {
        // The name keeps its own spaces: everything after "add ".
        QString error;
        // The offset was found in trimmed, which is the same text as text.trimmed(): in "add
        // 42;Desk" the space is at 3, so the parser gets "42;Desk".
        const auto user = UserFile::parseLine(text.trimmed().mid(space + 1), &error);
        if (!user) {
            Output::error(error);
            return;
        }
        m_device.addUser(*user);
    } else if (command == QLatin1String("users") && argument.isEmpty()) {
        m_device.printUsers();
    } else if (command == QLatin1String("quit") && argument.isEmpty()) {
        // Only asks the event loop to end; run() returns normally, and lines already read together
        // with this one are still carried out.
        QCoreApplication::quit();
    } else if (command == QLatin1String("help") && argument.isEmpty()) {
        printHelp();
    } else {
        Output::error(QStringLiteral("unknown command \"%1\"; try help").arg(trimmed));
    }
}

// The list is kept by hand beside the branches of run(), so a command added or changed there needs
// its line here.
void Console::printHelp()
{
    Output::line(QStringLiteral("commands:"));
    Output::line(
        QStringLiteral("  card N          a card is held to the reader (N: 32-bit, signed or "
                       "unsigned)"));
    Output::line(
        QStringLiteral("  card N at TIME  the same, read at TIME (YYYY-MM-DDTHH:MM:SS[.zzz], "
                       "local)"));
    Output::line(QStringLiteral("  offline N [at T] store a read of card N in the punch log only"));
    Output::line(QStringLiteral("  punches         how many punches the punch log holds"));
    Output::line(QStringLiteral("  queue           how many events wait for acknowledgement"));
    Output::line(QStringLiteral("  clock +S / -S   move the device's clock by S seconds"));
    Output::line(QStringLiteral("  drop            close the station's connection"));
    Output::line(
        QStringLiteral("  stall           stop answering the station, keep its link open"));
    Output::line(QStringLiteral("  garbage         send the station random bytes"));
    Output::line(QStringLiteral("  truncate        send half of the next reply, then close"));
    Output::line(
        QStringLiteral("  drip            send replies one byte at a time, slower than the "
                       "station waits"));
    Output::line(QStringLiteral("  flood N         queue N card reads at once"));
    Output::line(QStringLiteral("  add CARD;NAME   enrol a user (empty CARD: no card)"));
    Output::line(QStringLiteral("  users           list the users as CARD;NAME"));
    Output::line(QStringLiteral("  help            this list"));
    Output::line(QStringLiteral("  quit            stop the device"));
}

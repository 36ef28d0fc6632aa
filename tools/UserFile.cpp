// SPDX-License-Identifier: GPL-3.0-or-later
#include "UserFile.h"

#include "TypedCardNumber.h"

#include <QFile>

namespace UserFile {

// Turns a text file of CARD;NAME lines into user records. read strips the line ends, skips blank
// and comment lines, passes the rest to parseLine and stops at the first bad line, so no partial
// list is returned.
std::optional<DeviceProtocol::UserRecord> parseLine(const QString &line, QString *error)
{
    const qsizetype separator = line.indexOf(QLatin1Char(';'));
    if (separator < 0) {
        *error = QStringLiteral("\"%1\" is not CARD;NAME").arg(line);
        return std::nullopt;
    }
    DeviceProtocol::UserRecord user;
    const QString card = line.left(separator).trimmed();
    if (!card.isEmpty()) {
        const std::optional<quint32> number = parseCardNumber(card);
        if (!number) {
            *error = QStringLiteral("card \"%1\" is not a number from -2147483648 to 4294967295")
                         .arg(card);
            return std::nullopt;
        }
        // Stored in one spelling: -1 becomes 4294967295 and 007 becomes 7.
        user.card = QString::number(*number);
    }
    // Only the first semicolon separates, so later ones belong to the name. Spaces around the name
    // are kept.
    user.name = line.mid(separator + 1);
    // Counted in UTF-8 bytes, so a name with accented letters reaches the limit with fewer
    // characters.
    if (user.name.toUtf8().size() > DeviceProtocol::MaxShortText) {
        *error = QStringLiteral("name is longer than %1 bytes").arg(DeviceProtocol::MaxShortText);
        return std::nullopt;
    }
    return user;
}

std::optional<QList<DeviceProtocol::UserRecord>> read(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QList<DeviceProtocol::UserRecord> users;
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        QString line = QString::fromUtf8(file.readLine());
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        QString lineError;
        std::optional<DeviceProtocol::UserRecord> user = parseLine(line, &lineError);
        if (!user) {
            *error = QStringLiteral("%1:%2: %3").arg(path).arg(lineNumber).arg(lineError);
            return std::nullopt;
        }
        // Counts accepted users, not lines, so skipped lines leave no gap in the numbers.
        user->enroll = quint32(users.size() + 1);
        users.append(*user);
    }
    return users;
}

} // namespace UserFile

// SPDX-License-Identifier: GPL-3.0-or-later
#include "StationLog.h"

#include <QRegularExpression>

#include <cstdio>
#include <sys/stat.h>

namespace StationLog {

// Sends the station's messages through Qt's logging and writes them out as single lines. line(),
// warning() and failure() emit under a category; stampMessages() or splitOutput() stores the
// shared Output settings and installs writeMessage(), which formats and writes every message from
// then on. Until one of the two has run, Qt's own handler prints the messages. The categories
// start at info level, so debug text shows only when logging rules turn it on.
Q_LOGGING_CATEGORY(device, "kapikarti.device", QtInfoMsg)
Q_LOGGING_CATEGORY(database, "kapikarti.database", QtInfoMsg)
Q_LOGGING_CATEGORY(cards, "kapikarti.cards", QtInfoMsg)
Q_LOGGING_CATEGORY(journal, "kapikarti.journal", QtInfoMsg)
Q_LOGGING_CATEGORY(station, "kapikarti.station", QtInfoMsg)
Q_LOGGING_CATEGORY(driver, "kapikarti.driver", QtInfoMsg)

void line(const QLoggingCategory &category, const QString &text)
{
    // The category arrives as an argument, so the logger is built by hand and the level check that
    // Qt's macros would make is made here. Without noquote() the text would be printed in
    // quotation marks with its special characters escaped.
    if (category.isInfoEnabled())
        QMessageLogger(nullptr, 0, nullptr, category.categoryName()).info().noquote() << text;
}

void warning(const QLoggingCategory &category, const QString &text)
{
    if (category.isWarningEnabled())
        QMessageLogger(nullptr, 0, nullptr, category.categoryName()).warning().noquote() << text;
}

void failure(const QLoggingCategory &category, const QString &text)
{
    if (category.isCriticalEnabled())
        QMessageLogger(nullptr, 0, nullptr, category.categoryName()).critical().noquote() << text;
}

QString oneLine(const QString &text)
{
    if (!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    // One match takes a whole run of breaks with the space around it: "a \r\n\n  b" becomes "a b".
    // The text is trimmed first, so a closing line break leaves no space at the end.
    static const QRegularExpression lineBreaks(QStringLiteral("\\s*[\\r\\n]+\\s*"));
    return text.trimmed().replace(lineBreaks, QStringLiteral(" "));
}

bool isDriverNotice(const QString &text)
{
    // The drivers write these with qWarning in Qt's default category: their own class names,
    // QSqlDatabase's, and two bare texts of the PostgreSQL driver.
    static const QRegularExpression notice(
        QStringLiteral("^\\s*(Q(PSQL|ODBC|SQLite|Sql)\\w*\\b|qGetBinaryData|"
                       "Unable to free statement|This version of PostgreSQL)"));
    return notice.match(text).hasMatch();
}

bool journalStreamIs(int fd)
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    struct stat status = {};
    // An index of -1 means the variable is unset or has no colon, 0 that the device part is empty.
    if (colon <= 0 || fstat(fd, &status) != 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeOk);
    // Both numbers must agree, as an inode number is unique only within its device. The variable
    // alone proves nothing: a child process inherits it even when its standard error was
    // redirected.
    return deviceOk && inodeOk && device == qulonglong(status.st_dev) &&
           inode == qulonglong(status.st_ino);
}

namespace {

struct Output
{
    bool journal = false; // syslog priority first, no time
    bool split = false;   // info and debug to standard output
};

Output &output()
{
    static Output theOutput;
    return theOutput;
}

int syslogPriority(QtMsgType type)
{
    // The values of QtMsgType are not in order of severity, so each is mapped by hand; in syslog
    // the lower number is the more urgent.
    switch (type) {
    case QtDebugMsg:
        return 7;
    case QtInfoMsg:
        return 6;
    case QtWarningMsg:
        return 4;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 2;
    }
    return 4;
}

void writeMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // A copy, because the context is const and a driver's notice changes its category below.
    QMessageLogContext where(context.file, context.line, context.function, context.category);
    if (qstrcmp(context.category, "default") == 0 && isDriverNotice(message)) {
        // Qt let the message through by the level of the default category, so the driver
        // category's own level has to be checked here.
        if (!driver().isDebugEnabled())
            return;
        type = QtDebugMsg;
        where.category = driver().categoryName();
    }
    const Output &how = output();
    // The inner oneLine() joins the breaks of the message, the outer one those a
    // QT_MESSAGE_PATTERN may add.
    QByteArray text = oneLine(qFormatLogMessage(type, where, oneLine(message))).toUtf8();
    if (how.journal)
        text.prepend('<' + QByteArray::number(syslogPriority(type)) + '>');
    text.append('\n');
    // The type is the one set above, so a driver's warning turned into debug goes to standard
    // output when split.
    FILE *stream = how.split && (type == QtInfoMsg || type == QtDebugMsg) ? stdout : stderr;
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
    // One line at a time, so that a reader of a pipe (journald) sees each as it happens.
    std::fflush(stream);
}

void install(Output how)
{
    // Set before the handler is installed, so that its first message already finds the right
    // format.
    output() = how;
    // QT_MESSAGE_PATTERN, when set, wins over either.
    qSetMessagePattern(
        how.journal ? QStringLiteral("%{category}: %{message}")
                    : QStringLiteral("%{time yyyy-MM-dd hh:mm:ss.zzz} %{category}: %{message}"));
    qInstallMessageHandler(writeMessage);
}

} // namespace

void stampMessages()
{
    install({.journal = journalStreamIs(fileno(stderr)), .split = false});
}

void splitOutput()
{
    install({.journal = true, .split = true});
}

} // namespace StationLog

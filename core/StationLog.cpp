#include "StationLog.h"

#include <cstdio>

namespace StationLog {

Q_LOGGING_CATEGORY(device, "kapikarti.device", QtInfoMsg)
Q_LOGGING_CATEGORY(database, "kapikarti.database", QtInfoMsg)
Q_LOGGING_CATEGORY(cards, "kapikarti.cards", QtInfoMsg)
Q_LOGGING_CATEGORY(journal, "kapikarti.journal", QtInfoMsg)
Q_LOGGING_CATEGORY(station, "kapikarti.station", QtInfoMsg)

void line(const QLoggingCategory &category, const QString &text)
{
    if (category.isInfoEnabled())
        QMessageLogger(nullptr, 0, nullptr, category.categoryName()).info().noquote() << text;
}

void failure(const QLoggingCategory &category, const QString &text)
{
    if (category.isWarningEnabled())
        QMessageLogger(nullptr, 0, nullptr, category.categoryName()).warning().noquote() << text;
}

void stampMessages()
{
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd hh:mm:ss.zzz} %{category}: %{message}"));
}

namespace {

void writeSplit(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    FILE *stream = type == QtInfoMsg || type == QtDebugMsg ? stdout : stderr;
    const QByteArray text = qFormatLogMessage(type, context, message).toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
    std::fputc('\n', stream);
    // One line at a time, so that a reader of a pipe (journald) sees each as it happens.
    std::fflush(stream);
}

} // namespace

void splitOutput()
{
    qInstallMessageHandler(writeSplit);
}

} // namespace StationLog

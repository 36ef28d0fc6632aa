#pragma once

#include <QLoggingCategory>
#include <QString>

// The station's log. Every line of the log tab and every failure shown in a box also goes
// through Qt's logging, one category for each part of the station, so that a service manager's
// journal keeps them: lines at info level, failures at warning level. No password is ever
// written into either.
namespace StationLog {

Q_DECLARE_LOGGING_CATEGORY(device)   // kapikarti.device: the link, the clock, the users
Q_DECLARE_LOGGING_CATEGORY(database) // kapikarti.database: lists and delivery of records
Q_DECLARE_LOGGING_CATEGORY(cards)    // kapikarti.cards: card reads and transfers
Q_DECLARE_LOGGING_CATEGORY(journal)  // kapikarti.journal: the station's own journal
Q_DECLARE_LOGGING_CATEGORY(station)  // kapikarti.station: the rest, and the boxes' failures

void line(const QLoggingCategory &category, const QString &text);
void failure(const QLoggingCategory &category, const QString &text);

// Every message carries its time and category: "2026-12-16 07:01:02.345 kapikarti.cards: ...".
// A QT_MESSAGE_PATTERN in the environment still wins.
void stampMessages();
// For the windowless service: info and debug to standard output, the rest to standard error.
void splitOutput();

} // namespace StationLog

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>
#include <QString>

// The station's log. Every line of the log tab and every failure shown in a box also goes
// through Qt's logging, one category for each part of the station, so that a service manager's
// journal keeps them: lines at info level, a device out of reach or a link lost at warning level,
// failures at critical level; each message once. No password is ever written into either.
namespace StationLog {

Q_DECLARE_LOGGING_CATEGORY(device)   // kapikarti.device: the link, the clock, the users
Q_DECLARE_LOGGING_CATEGORY(database) // kapikarti.database: lists and delivery of records
Q_DECLARE_LOGGING_CATEGORY(cards)    // kapikarti.cards: card reads and transfers
Q_DECLARE_LOGGING_CATEGORY(journal)  // kapikarti.journal: the station's own journal
Q_DECLARE_LOGGING_CATEGORY(station)  // kapikarti.station: the rest, and the boxes' failures
// kapikarti.driver: the Qt SQL drivers' own notices ("Unable to free statement: ...", "This
// version of PostgreSQL is not supported ..."), at debug level, so off unless
// QT_LOGGING_RULES="kapikarti.driver.debug=true". The station reports each failure itself.
Q_DECLARE_LOGGING_CATEGORY(driver)

void line(const QLoggingCategory &category, const QString &text);
void warning(const QLoggingCategory &category, const QString &text);
void failure(const QLoggingCategory &category, const QString &text);

// Every message is one line (line breaks inside it joined) and carries its time and category:
// "2026-12-16 07:01:02.345 kapikarti.cards: ...", all on standard error. When standard error is
// the journal's stream (JOURNAL_STREAM names it), the journal's format instead (journalFormat).
// A QT_MESSAGE_PATTERN in the environment still wins.
void stampMessages();
// For the windowless service: info and debug to standard output, the rest to standard error, in
// the journal's format: "<6>kapikarti.cards: ...", the syslog priority first (<3> failures, <4>
// warnings, <6> information, <7> debug) and no time (the journal adds its own).
void splitOutput();

// One message as a line: line breaks and the spaces around them become one space, blank lines
// go. Exposed for the tests.
QString oneLine(const QString &text);
// Whether a message of Qt's default category is an SQL driver's own notice.
bool isDriverNotice(const QString &text);
// Whether JOURNAL_STREAM ("device:inode") names the file open as file descriptor fd.
bool journalStreamIs(int fd);

} // namespace StationLog

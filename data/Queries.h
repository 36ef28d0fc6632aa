// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSqlDriver>
#include <QString>
#include <QStringList>

#include <optional>

// Every SQL text the station sends, in one place. The SQL Server texts are the ones the personnel
// database has always been read with; SQLite and PostgreSQL get the same queries in their dialect.
namespace Queries {

enum class Dialect { SqlServer, SQLite, PostgreSQL };

// A statement that runs longer than a minute is cut off by the server instead of freezing the
// station's one thread.
constexpr int DefaultStatementLimitMs = 60000;

// The dialect of the connected server, from what the driver reports (an ODBC driver may point at
// any server), not from the provider name.
Dialect dialectFor(QSqlDriver::DbmsType dbms);

// The entry/exit list: all of PSGIRIS.
QString attendanceSelect(Dialect dialect);
// The same rows newest first (by PSGIRISID, the identity, which follows the order of insertion),
// up to and including upToId (rows written after the read began are not among them) and, when
// given, above aboveId. Without upToId the table held no row with an id.
QString attendanceSelectNewestFirst(Dialect dialect, std::optional<qint64> upToId,
                                    std::optional<qint64> aboveId = {});
// The lowest and the highest PSGIRISID (both null on an empty table).
QString attendanceIdRange();
// The staff list: active staff of PSICIL with the full name joined.
QString staffSelect(Dialect dialect);
// One entry/exit record with the given columns (names from the fixed field list, never user
// text) and one "?" placeholder each; no columns at all gives a row of defaults.
QString attendanceInsert(const QStringList &columns);
// Many records in one statement: rowCount rows of the given columns, one "?" each.
QString attendanceInsertRows(const QStringList &columns, int rowCount);

// The date and time of every record of one card ("?": PDKSNO), to tell whether a record whose
// insert had no known outcome is stored already. With aboveId (and upToId), only among the rows
// with a PSGIRISID above it (and up to upToId): a range of the key's index, however large the
// table.
QString attendanceTimesOfCard(std::optional<qint64> aboveId = {},
                              std::optional<qint64> upToId = {});
// PSGIRISID, PDKSNO, TARIH and SAAT of the rows of cardCount cards ("?" each) with a PSGIRISID
// above aboveId (all rows without it): the rows a batch may have left, in one range of the key.
QString attendanceRowsOfCards(std::optional<qint64> aboveId, int cardCount);
// The highest PSGIRISID (null on an empty table): one look-up in the key's index.
QString attendanceHighestId();
// PostgreSQL: the sequence that numbers PSGIRISID and how many values a session takes from it at
// a time (its cache); no row when PSGIRISID has no sequence of its own.
QString attendanceKeySequence();
// PostgreSQL: the next value of a sequence ("?": its name) for this session.
QString nextValueOf();
// Whether a failed insert was refused for the record itself (a constraint, a trigger, a value
// of the wrong kind), given the error's native code, rather than for the connection or the
// server's state; only asked while the connection still answers.
bool isRecordRefusal(Dialect dialect, const QString &nativeErrorCode);

// Cheap round trip that tells whether the connection is still alive.
QString ping();
// Run once after connecting; empty when the dialect needs none. statementLimitMs: the longest a
// statement may run on the server before the server ends it.
QStringList sessionSetup(Dialect dialect, int statementLimitMs = DefaultStatementLimitMs);
// The same settings for one transaction only, run right after it begins (PostgreSQL's SET LOCAL,
// as set_config(..., true) in one round trip); empty when the dialect needs none.
QStringList transactionSetup(Dialect dialect, int statementLimitMs = DefaultStatementLimitMs);

// The schema of a new embedded SQLite file. A table there already is left as it is: the window's
// connection and the records' readers may both find the file new.
QStringList sqliteSchema();
// Declared column types of a table in an SQLite file (columns: cid, name, type, ...).
QString sqliteTableInfo(const QString &table);

} // namespace Queries

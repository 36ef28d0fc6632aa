// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSqlError>
#include <QString>

// What a person reads of a database failure that a site can put right: a Turkish line saying
// what happened and what to do, then the driver's own text, trimmed and otherwise unchanged, on
// a line of its own. A failure of no known kind keeps the driver's text alone.
namespace DatabaseProblem {

enum class Kind { Other, ReadOnlyFile, MissingFile, ServerDown, LoginRefused, NoTable, NoColumn };

// Recognised by the codes SQLite, PostgreSQL (SQLSTATE) and SQL Server give, or by the drivers'
// texts where a driver gives no code.
Kind kindOf(const QSqlError &error, const QString &driverText);
// driverText (the password already taken out) headed by the Turkish line of its kind.
QString describe(const QSqlError &error, const QString &driverText);

} // namespace DatabaseProblem

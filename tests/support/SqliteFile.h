// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Runs one statement on an SQLite file through a connection of its own (beside the station's):
// the error text, or empty when it succeeded.
QString execOnSqliteFile(const QString &path, const QString &statement);

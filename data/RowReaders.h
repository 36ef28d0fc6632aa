// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "StringPool.h"

#include <QSqlQuery>

#include <functional>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

// Read the rows of a result column by column for the entry/exit list. Integer columns give their
// number, date-time columns WallTime milliseconds (from QDateTime or ISO text), text columns an
// interned id; a value of another shape reads as null.

// WallTime milliseconds of a date-time as drivers give it: QDateTime, QDate or ISO text.
std::optional<qint64> dateTimeValue(const QVariant &value);

// Through Qt SQL: every driver.
class QtRowReader
{
public:
    // progress, when given, is called for every row that arrives.
    explicit QtRowReader(QSqlQuery &query, std::function<void()> progress = {})
        : m_query(query), m_progress(std::move(progress))
    {}

    bool next()
    {
        if (m_progress)
            m_progress();
        return m_query.next();
    }
    bool isNull(int column) const { return m_query.isNull(column); }
    std::optional<qint64> integer(int column) const;
    std::optional<qint64> dateTime(int column) const;
    quint32 text(int column, StringPool &texts) const;

private:
    QSqlQuery &m_query;
    std::function<void()> m_progress;
};

// Straight from SQLite on the connection's own handle. Qt's driver makes a QVariant and a
// QString of every value, which doubles the time to load a large table.
class SQLiteRowReader
{
public:
    // Throws DatabaseError when the statement cannot be prepared.
    SQLiteRowReader(sqlite3 *db, const QString &sql);
    ~SQLiteRowReader();
    SQLiteRowReader(const SQLiteRowReader &) = delete;
    SQLiteRowReader &operator=(const SQLiteRowReader &) = delete;

    // The handle of a Qt SQLite connection, or nullptr for other drivers.
    static sqlite3 *handleOf(const QSqlDatabase &db);

    // Throws DatabaseError when a step fails.
    bool next();
    bool isNull(int column) const;
    std::optional<qint64> integer(int column) const;
    std::optional<qint64> dateTime(int column) const;
    quint32 text(int column, StringPool &texts) const;

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_statement = nullptr;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#include "RowReaders.h"

#include "DatabaseError.h"
#include "WallTime.h"

#include <QDateTime>
#include <QSqlDriver>
#include <QVariant>

#include <sqlite3.h>

#include <cmath>

std::optional<qint64> QtRowReader::integer(int column) const
{
    if (m_query.isNull(column))
        return std::nullopt;
    bool ok = false;
    const qint64 number = m_query.value(column).toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

std::optional<qint64> QtRowReader::dateTime(int column) const
{
    if (m_query.isNull(column))
        return std::nullopt;
    return dateTimeValue(m_query.value(column));
}

// Drivers give date-times as QDateTime (PostgreSQL, ODBC) or as text (SQLite).
std::optional<qint64> dateTimeValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        return WallTime::fromDateTime(value.toDateTime());
    case QMetaType::QDate:
        return WallTime::fromDate(value.toDate());
    case QMetaType::QString:
        return WallTime::parse(*static_cast<const QString *>(value.constData()));
    default:
        return std::nullopt;
    }
}

quint32 QtRowReader::text(int column, StringPool &texts) const
{
    return texts.intern(m_query.value(column).toString());
}

SQLiteRowReader::SQLiteRowReader(sqlite3 *db, const QString &sql) : m_db(db)
{
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &m_statement, nullptr) !=
        SQLITE_OK)
        throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(m_db)));
}

SQLiteRowReader::~SQLiteRowReader()
{
    sqlite3_finalize(m_statement);
}

sqlite3 *SQLiteRowReader::handleOf(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

bool SQLiteRowReader::next()
{
    const int status = sqlite3_step(m_statement);
    if (status == SQLITE_ROW)
        return true;
    if (status != SQLITE_DONE)
        throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(m_db)));
    return false;
}

bool SQLiteRowReader::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

namespace {

// The whole text as a number, as SQLite's CAST reads it where nothing is left over: an integer,
// or a real with no fraction ("12.0").
std::optional<qint64> integerOfText(QByteArrayView text)
{
    const QByteArray trimmed = text.trimmed().toByteArray();
    bool ok = false;
    const qint64 number = trimmed.toLongLong(&ok);
    if (ok)
        return number;
    const double real = trimmed.toDouble(&ok);
    if (ok && real == std::trunc(real) && std::abs(real) < 9.2e18)
        return qint64(real);
    return std::nullopt;
}

// Julian day numbers, as SQLite's date and time functions read a number (date(2460374.5) is
// 2024-03-05), up to the last day those functions accept. A number before 30 December 1899 (the
// day zero of SAAT, the earliest date-time this system writes) is taken as no date: it is more
// likely a count from another epoch than a day in antiquity.
constexpr double JulianDayOf1970 = 2440587.5;
constexpr double JulianDayZero = 2415018.5;
constexpr double LastJulianDay = 5373484.5;

} // namespace

std::optional<qint64> SQLiteRowReader::integer(int column) const
{
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return sqlite3_column_int64(m_statement, column);
    case SQLITE_FLOAT: {
        // Only a real without a fraction is an integer beyond doubt.
        const double real = sqlite3_column_double(m_statement, column);
        if (real == std::trunc(real) && std::abs(real) < 9.2e18)
            return qint64(real);
        return std::nullopt;
    }
    case SQLITE_TEXT:
        return integerOfText(
            QByteArrayView(reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column)),
                           sqlite3_column_bytes(m_statement, column)));
    default:
        return std::nullopt;
    }
}

std::optional<qint64> SQLiteRowReader::dateTime(int column) const
{
    const int type = sqlite3_column_type(m_statement, column);
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        const double julianDay = sqlite3_column_double(m_statement, column);
        if (julianDay < JulianDayZero || julianDay > LastJulianDay)
            return std::nullopt;
        return qint64(std::llround((julianDay - JulianDayOf1970) * double(WallTime::MsPerDay)));
    }
    if (type != SQLITE_TEXT)
        return std::nullopt;
    const auto *bytes = sqlite3_column_text(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    // Date-time text is short and ASCII: widen it on the stack, no allocation per value.
    char16_t wide[64];
    if (size > int(std::size(wide)))
        return WallTime::parse(QString::fromUtf8(reinterpret_cast<const char *>(bytes), size));
    for (int i = 0; i < size; ++i)
        wide[i] = bytes[i];
    return WallTime::parse(QStringView(wide, size));
}

quint32 SQLiteRowReader::text(int column, StringPool &texts) const
{
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    return texts.internUtf8(QByteArrayView(bytes, sqlite3_column_bytes(m_statement, column)));
}

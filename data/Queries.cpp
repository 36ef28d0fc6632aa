// SPDX-License-Identifier: GPL-3.0-or-later
#include "Queries.h"

Queries::Dialect Queries::dialectFor(QSqlDriver::DbmsType dbms)
{
    switch (dbms) {
    case QSqlDriver::SQLite:
        return Dialect::SQLite;
    case QSqlDriver::PostgreSQL:
        return Dialect::PostgreSQL;
    default:
        // The database of record is SQL Server; an unidentified ODBC server is taken as one.
        return Dialect::SqlServer;
    }
}

QString Queries::attendanceSelect(Dialect)
{
    return QStringLiteral("SELECT * FROM PSGIRIS WHERE 1=1");
}

QString Queries::attendanceSelectNewestFirst(Dialect dialect, std::optional<qint64> upToId,
                                             std::optional<qint64> aboveId)
{
    QString rows =
        upToId ? QStringLiteral(" AND PSGIRISID <= %1").arg(*upToId) : QStringLiteral(" AND 1=0");
    if (upToId && aboveId)
        rows += QStringLiteral(" AND PSGIRISID > %1").arg(*aboveId);
    return attendanceSelect(dialect) + rows + QStringLiteral(" ORDER BY PSGIRISID DESC");
}

QString Queries::attendanceIdRange()
{
    // Two subqueries: each is one look-up in the key's index (SQLite scans the whole table for
    // MIN and MAX together).
    return QStringLiteral(
        "SELECT (SELECT MIN(PSGIRISID) FROM PSGIRIS), (SELECT MAX(PSGIRISID) FROM PSGIRIS)");
}

QString Queries::staffSelect(Dialect dialect)
{
    switch (dialect) {
    case Dialect::SqlServer:
        return QStringLiteral(
            "select PDKSNO, SICILID, ADI +' '+ SOYADI AS ADSOYAD  from PSICIL WHERE CALISIYOR=1");
    case Dialect::SQLite:
    case Dialect::PostgreSQL:
        break;
    }
    return QStringLiteral(
        "select PDKSNO, SICILID, ADI || ' ' || SOYADI AS ADSOYAD  from PSICIL WHERE CALISIYOR=1");
}

QString Queries::attendanceInsert(const QStringList &columns)
{
    if (columns.isEmpty())
        return QStringLiteral("INSERT INTO PSGIRIS DEFAULT VALUES");
    QStringList placeholders;
    placeholders.fill(QStringLiteral("?"), columns.size());
    return QStringLiteral("INSERT INTO PSGIRIS (%1) VALUES (%2)")
        .arg(columns.join(QStringLiteral(", ")), placeholders.join(QStringLiteral(", ")));
}

QString Queries::attendanceInsertRows(const QStringList &columns, int rowCount)
{
    QStringList placeholders;
    placeholders.fill(QStringLiteral("?"), columns.size());
    const QString row = QStringLiteral("(%1)").arg(placeholders.join(QStringLiteral(", ")));
    QStringList rows;
    rows.fill(row, rowCount);
    return QStringLiteral("INSERT INTO PSGIRIS (%1) VALUES %2")
        .arg(columns.join(QStringLiteral(", ")), rows.join(QStringLiteral(", ")));
}

QString Queries::attendanceRowsOfCards(std::optional<qint64> aboveId, int cardCount)
{
    QStringList placeholders;
    placeholders.fill(QStringLiteral("?"), cardCount);
    // The id is written out for the planner, as in attendanceTimesOfCard.
    const QString range = aboveId ? QStringLiteral("PSGIRISID > %1 AND ").arg(*aboveId) : QString();
    return QStringLiteral(
               "SELECT PSGIRISID, PDKSNO, TARIH, SAAT FROM PSGIRIS WHERE %1PDKSNO IN (%2)")
        .arg(range, placeholders.join(QStringLiteral(", ")));
}

QString Queries::attendanceKeySequence()
{
    // Unquoted names, as the site's tables are made: PostgreSQL folds them to lower case.
    return QStringLiteral(
        "SELECT seqrelid::regclass::text, seqcache FROM pg_sequence "
        "WHERE seqrelid = pg_get_serial_sequence('psgiris', 'psgirisid')::regclass");
}

QString Queries::nextValueOf()
{
    return QStringLiteral("SELECT nextval(?)");
}

QString Queries::attendanceTimesOfCard(std::optional<qint64> aboveId, std::optional<qint64> upToId)
{
    // The ids are written out, not bound: the planner sees how narrow the range is (a bound value
    // may get a plan made for any value, a scan of the whole table).
    QString range;
    if (aboveId)
        range += QStringLiteral("PSGIRISID > %1 AND ").arg(*aboveId);
    if (upToId)
        range += QStringLiteral("PSGIRISID <= %1 AND ").arg(*upToId);
    return QStringLiteral("SELECT TARIH, SAAT FROM PSGIRIS WHERE %1PDKSNO = ?").arg(range);
}

QString Queries::attendanceHighestId()
{
    return QStringLiteral("SELECT MAX(PSGIRISID) FROM PSGIRIS");
}

bool Queries::isRecordRefusal(Dialect dialect, const QString &nativeErrorCode)
{
    const QString code = nativeErrorCode.trimmed();
    // SQLSTATE classes 22 (data exception) and 23 (integrity constraint); P0 is a trigger's
    // RAISE in PostgreSQL.
    const bool sqlStateRefusal = code.size() == 5 && (code.startsWith(QLatin1String("22")) ||
                                                      code.startsWith(QLatin1String("23")) ||
                                                      code.startsWith(QLatin1String("P0")));
    switch (dialect) {
    case Dialect::SQLite: {
        // TOOBIG, CONSTRAINT, MISMATCH, RANGE, also as extended codes.
        bool ok = false;
        const int primary = code.toInt(&ok) & 0xff;
        return ok && (primary == 18 || primary == 19 || primary == 20 || primary == 25);
    }
    case Dialect::PostgreSQL:
        return sqlStateRefusal;
    case Dialect::SqlServer: {
        // Native errors: constraint, duplicate key, NULL refused, truncation, conversion,
        // a trigger's RAISERROR or rollback.
        static const QStringList refusals{QStringLiteral("547"),   QStringLiteral("2627"),
                                          QStringLiteral("2601"),  QStringLiteral("515"),
                                          QStringLiteral("8152"),  QStringLiteral("2628"),
                                          QStringLiteral("241"),   QStringLiteral("242"),
                                          QStringLiteral("50000"), QStringLiteral("3609")};
        return sqlStateRefusal || refusals.contains(code);
    }
    }
    return false;
}

QString Queries::ping()
{
    return QStringLiteral("SELECT 1");
}

QStringList Queries::sessionSetup(Dialect dialect, int statementLimitMs)
{
    // Date-times with a time zone come back in UTC ("+00"), whatever the
    // server's own zone: the drivers read that offset (not every historical one, such as
    // "+01:56:56") and show the value in the station's zone.
    if (dialect == Dialect::PostgreSQL)
        return {QStringLiteral("SET statement_timeout = %1").arg(statementLimitMs),
                QStringLiteral("SET TIME ZONE 'UTC'")};
    return {};
}

QStringList Queries::transactionSetup(Dialect dialect, int statementLimitMs)
{
    if (dialect == Dialect::PostgreSQL)
        return {QStringLiteral("SELECT set_config('statement_timeout', '%1', true), "
                               "set_config('TimeZone', 'UTC', true)")
                    .arg(statementLimitMs)};
    return {};
}

QStringList Queries::sqliteSchema()
{
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS PSGIRIS ("
                       "PSGIRISID INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "TARIH DATETIME, "
                       "SAAT DATETIME, "
                       "SICILID INTEGER, "
                       "MAKINENO INTEGER, "
                       "SEKLI INTEGER, "
                       "TIP VARCHAR(5), "
                       "ACIKLAMA VARCHAR(50), "
                       "PDKSNO VARCHAR(20))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS PSICIL ("
                       "SICILID INTEGER, "
                       "PDKSNO VARCHAR(20), "
                       "ADI VARCHAR(50), "
                       "SOYADI VARCHAR(50), "
                       "CALISIYOR INTEGER)"),
    };
}

QString Queries::sqliteTableInfo(const QString &table)
{
    return QStringLiteral("PRAGMA table_info(\"%1\")")
        .arg(QString(table).replace(QStringLiteral("\""), QStringLiteral("\"\"")));
}

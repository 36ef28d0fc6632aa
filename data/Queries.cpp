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

QString Queries::ping()
{
    return QStringLiteral("SELECT 1");
}

QStringList Queries::sessionSetup(Dialect dialect)
{
    // A statement that runs longer than a minute is cut off by the server instead of freezing the
    // station's one thread.
    if (dialect == Dialect::PostgreSQL)
        return {QStringLiteral("SET statement_timeout = 60000")};
    return {};
}

QStringList Queries::sqliteSchema()
{
    return {
        QStringLiteral("CREATE TABLE PSGIRIS ("
                       "PSGIRISID INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "TARIH DATETIME, "
                       "SAAT DATETIME, "
                       "SICILID INTEGER, "
                       "MAKINENO INTEGER, "
                       "SEKLI INTEGER, "
                       "TIP VARCHAR(5), "
                       "ACIKLAMA VARCHAR(50), "
                       "PDKSNO VARCHAR(20))"),
        QStringLiteral("CREATE TABLE PSICIL ("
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

// SPDX-License-Identifier: GPL-3.0-or-later
#include "SqliteFile.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

// Runs the statement on a short-lived connection whose handle and query die in the inner block,
// before removeDatabase needs them gone. The connection name is fixed, so calls must not overlap.
QString execOnSqliteFile(const QString &path, const QString &statement)
{
    const QString name = QStringLiteral("support.sqlitefile");
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open()) {
            error = db.lastError().text();
        } else {
            QSqlQuery query(db);
            if (!query.exec(statement))
                error = query.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

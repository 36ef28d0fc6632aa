// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Field.h"

#include <QHash>
#include <QList>
#include <QSqlRecord>
#include <QString>

// The columns of a query result as the datasets bind their fields to them: found by name ignoring
// case (PostgreSQL folds unquoted names to lower case) and classified into the field kinds of the
// access layer, so a field meets a column of the wrong kind with the access layer's type-mismatch
// error instead of a silent conversion.
class ResultColumns
{
public:
    enum class Kind {
        Integer,
        LargeInt, // 64 bits (or unsigned 32): more than an integer field holds
        DateTime,
        String,
        WideString,
        Float,
        Boolean,
        Bytes,
        Date,
        Time,
        Unknown
    };

    // declaredTypes: column name (lower case) -> declared SQL type, for drivers that report only
    // the storage class (SQLite gives DATETIME columns as text).
    ResultColumns(const QSqlRecord &record, const QHash<QString, QString> &declaredTypes);

    int count() const { return int(m_names.size()); }
    // -1 when the result has no such column.
    int indexOf(const QString &name) const;
    Kind kind(int column) const { return m_kinds.at(column); }

    // The column of the field, or the access layer's error text for it ("Field 'X' not found",
    // "Type mismatch for field 'X', expecting: A actual: B") with column set to -1.
    QString bind(const TField &field, int &column) const;

    static QString kindName(Kind kind);
    static QString kindName(TField::Kind kind);
    static bool accepts(TField::Kind field, Kind column);
    static Kind kindOfDeclaredType(const QString &declaredType);

private:
    QList<QString> m_names;
    QList<Kind> m_kinds;
};

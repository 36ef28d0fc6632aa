// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultColumns.h"

#include <QSqlField>

namespace {

// ODBC's Unicode text types (SQL_WCHAR, SQL_WVARCHAR, SQL_WLONGVARCHAR), which QODBC reports as
// the field's sqlType; no other driver uses these numbers.
bool isOdbcWideText(int sqlType)
{
    // The test is on the driver's own type number because Qt gives 8-bit and Unicode text the same
    // QString meta type.
    return sqlType == -8 || sqlType == -9 || sqlType == -10;
}

// Classifies a column by the C++ type the driver reports for its values. The constructor uses this
// only when the column has no declared type.
ResultColumns::Kind kindOfField(const QSqlField &field)
{
    using Kind = ResultColumns::Kind;
    switch (field.metaType().id()) {
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
        return Kind::Integer;
    // An unsigned 32-bit column can hold 4294967295, while a signed 32-bit integer ends at
    // 2147483647, so UInt is grouped with the 64-bit types.
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return Kind::LargeInt;
    case QMetaType::QDateTime:
        return Kind::DateTime;
    case QMetaType::QDate:
        return Kind::Date;
    case QMetaType::QTime:
        return Kind::Time;
    case QMetaType::QString:
        return isOdbcWideText(field.typeID()) ? Kind::WideString : Kind::String;
    case QMetaType::Float:
    case QMetaType::Double:
        return Kind::Float;
    case QMetaType::Bool:
        return Kind::Boolean;
    case QMetaType::QByteArray:
        return Kind::Bytes;
    // Any other type, including an invalid one, becomes Unknown, which accepts() lets through for
    // every field.
    default:
        return Kind::Unknown;
    }
}

} // namespace

// Fills m_names and m_kinds in step, so one index, the column's position in the result, serves
// both lists.
ResultColumns::ResultColumns(const QSqlRecord &record, const QHash<QString, QString> &declaredTypes)
{
    for (int i = 0; i < record.count(); ++i) {
        const QSqlField field = record.field(i);
        m_names.append(field.name());
        // The keys of declaredTypes are lower case, so the name is folded before the lookup. A
        // missing or empty declared type falls back to what the driver reports.
        const auto declared = declaredTypes.constFind(field.name().toLower());
        m_kinds.append(declared != declaredTypes.constEnd() && !declared->isEmpty()
                           ? kindOfDeclaredType(*declared)
                           : kindOfField(field));
    }
}

// A linear scan from the left: when two columns share a name apart from case, the first one wins.
int ResultColumns::indexOf(const QString &name) const
{
    for (int i = 0; i < m_names.size(); ++i) {
        if (m_names.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// An empty return value means success and leaves the column's index in column. On either error
// column ends as -1.
QString ResultColumns::bind(const TField &field, int &column) const
{
    column = indexOf(field.fieldName());
    if (column < 0)
        return QStringLiteral("Field '%1' not found").arg(field.fieldName());
    if (accepts(field.kind(), kind(column)))
        return {};
    // The kind is read before column is reset, since kind(-1) would index outside the list.
    const Kind actual = kind(column);
    column = -1;
    // An Integer field SICILID on a BIGINT column gives "Type mismatch for field 'SICILID',
    // expecting: Integer actual: LargeInt". Passing the three texts in one arg() call keeps a "%"
    // inside a field name from being taken as a placeholder.
    return QStringLiteral("Type mismatch for field '%1', expecting: %2 actual: %3")
        .arg(field.fieldName(), kindName(field.kind()), kindName(actual));
}

bool ResultColumns::accepts(TField::Kind field, Kind column)
{
    // A column whose kind cannot be known (an expression over an empty result) is taken on trust.
    if (column == Kind::Unknown)
        return true;
    // Matching is strict apart from text: an Integer field refuses LargeInt and Float columns, and
    // a DateTime field refuses plain Date and Time columns.
    switch (field) {
    case TField::Kind::Integer:
    case TField::Kind::AutoInc:
        return column == Kind::Integer;
    case TField::Kind::DateTime:
        return column == Kind::DateTime;
    case TField::Kind::AnsiString:
    case TField::Kind::WideString:
        // Text columns may be 8-bit or Unicode.
        return column == Kind::String || column == Kind::WideString;
    case TField::Kind::Lookup:
        return false;
    }
    return false;
}

// SQLite's own rules for the affinity of a declared type, with date and time names kept apart
// because this system stores them as text.
ResultColumns::Kind ResultColumns::kindOfDeclaredType(const QString &declaredType)
{
    // The tests below look for substrings, so lengths and prefixes do not matter, and the first
    // hit decides when a type contains several of the words.
    const QString type = declaredType.toUpper();
    // SQLite stores every integer in up to 64 bits; the declared type tells what the column is
    // meant to hold.
    if (type.contains(QLatin1String("BIGINT")) || type.contains(QLatin1String("INT8")))
        return Kind::LargeInt;
    // This has to follow the BIGINT and INT8 test, because both of those names contain INT as
    // well. INTEGER and SMALLINT end here.
    if (type.contains(QLatin1String("INT")))
        return Kind::Integer;
    // NVARCHAR(20) also gives String rather than WideString; accepts() treats the two alike.
    if (type.contains(QLatin1String("CHAR")) || type.contains(QLatin1String("CLOB")) ||
        type.contains(QLatin1String("TEXT")))
        return Kind::String;
    // DATE, TIME, DATETIME and TIMESTAMP all become DateTime here, whereas kindOfField() keeps
    // Date and Time as kinds of their own.
    if (type.contains(QLatin1String("DATE")) || type.contains(QLatin1String("TIME")))
        return Kind::DateTime;
    if (type.contains(QLatin1String("BLOB")))
        return Kind::Bytes;
    if (type.contains(QLatin1String("BOOL")))
        return Kind::Boolean;
    // What is left, such as REAL or DECIMAL(10,2), counts as Float, a kind that no field kind
    // accepts.
    return Kind::Float;
}

QString ResultColumns::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Integer:
        return QStringLiteral("Integer");
    case Kind::LargeInt:
        return QStringLiteral("LargeInt");
    case Kind::DateTime:
        return QStringLiteral("DateTime");
    case Kind::String:
        return QStringLiteral("String");
    case Kind::WideString:
        return QStringLiteral("WideString");
    case Kind::Float:
        return QStringLiteral("Float");
    case Kind::Boolean:
        return QStringLiteral("Boolean");
    case Kind::Bytes:
        return QStringLiteral("Bytes");
    case Kind::Date:
        return QStringLiteral("Date");
    case Kind::Time:
        return QStringLiteral("Time");
    // bind() never prints this name in a mismatch, because accepts() passes Unknown columns.
    case Kind::Unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

QString ResultColumns::kindName(TField::Kind kind)
{
    switch (kind) {
    case TField::Kind::Integer:
        return QStringLiteral("Integer");
    case TField::Kind::AutoInc:
        return QStringLiteral("AutoInc");
    case TField::Kind::DateTime:
        return QStringLiteral("DateTime");
    // AnsiString shares the word "String" with the column kind, so both sides of a mismatch text
    // use one vocabulary.
    case TField::Kind::AnsiString:
        return QStringLiteral("String");
    case TField::Kind::WideString:
        return QStringLiteral("WideString");
    case TField::Kind::Lookup:
        break;
    }
    return QStringLiteral("String");
}

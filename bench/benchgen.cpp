// SPDX-License-Identifier: GPL-3.0-or-later
// kapikarti-benchgen: the benchmark data.
//   kapikarti-benchgen sqlite FILE ROWS     a new station SQLite file: 2,000 staff, ROWS records
//   kapikarti-benchgen pg-schema            CREATE TABLE statements for PostgreSQL
//   kapikarti-benchgen pg-copy psicil       COPY text of the staff (to standard output)
//   kapikarti-benchgen pg-copy psgiris ROWS COPY text of ROWS records (to standard output)
//   kapikarti-benchgen users FILE COUNT     a simulator users file (CARD;NAME lines)
//   kapikarti-benchgen fingerprint          a digest of what the generated data depends on
//                                           (schemas, staff, a sample of records); scripts/bench
//                                           makes its kept files again when it changes
#include "DataGenerator.h"
#include "Queries.h"
#include "TADOConnection.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

#include <cstdio>
#include <exception>

namespace {

using namespace DataGenerator;

QVariant nullable(const std::optional<qint32> &value)
{
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<int>());
}

QVariant nullable(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<QString>());
}

void check(QSqlQuery &query, bool ok)
{
    if (!ok)
        throw std::runtime_error(query.lastError().text().toStdString());
}

int makeSqlite(const QString &path, int rows)
{
    QFile::remove(path);
    // The station's own connection creates a missing file with its schema.
    TADOConnection connection(nullptr, QStringLiteral("benchgen"));
    connection.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + path);
    connection.Open();
    QSqlDatabase db = connection.database();
    db.transaction();
    QSqlQuery staffInsert(db);
    check(staffInsert, staffInsert.prepare(QStringLiteral(
                           "INSERT INTO PSICIL (SICILID, PDKSNO, ADI, SOYADI, CALISIYOR) "
                           "VALUES (?, ?, ?, ?, ?)")));
    for (const Staff &s : staff()) {
        staffInsert.bindValue(0, s.sicilId);
        staffInsert.bindValue(1, s.pdksNo);
        staffInsert.bindValue(2, s.adi);
        staffInsert.bindValue(3, s.soyadi);
        staffInsert.bindValue(4, s.calisiyor ? 1 : 0);
        check(staffInsert, staffInsert.exec());
    }
    QSqlQuery insert(db);
    check(insert, insert.prepare(QStringLiteral(
                      "INSERT INTO PSGIRIS (TARIH, SAAT, SICILID, MAKINENO, SEKLI, TIP, ACIKLAMA, "
                      "PDKSNO) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")));
    attendance(rows, [&](const Attendance &a) {
        insert.bindValue(0, isoDate(a.tarih));
        insert.bindValue(1, isoTimeOfDay(a.saat));
        insert.bindValue(2, nullable(a.sicilId));
        insert.bindValue(3, nullable(a.makineNo));
        insert.bindValue(4, nullable(a.sekli));
        insert.bindValue(5, nullable(a.tip));
        insert.bindValue(6, nullable(a.aciklama));
        insert.bindValue(7, a.pdksNo);
        check(insert, insert.exec());
    });
    staffInsert.finish();
    insert.finish();
    if (!db.commit())
        throw std::runtime_error(db.lastError().text().toStdString());
    return 0;
}

// COPY text format: tab between columns, \N for NULL.
QString copyText(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('\t'), QStringLiteral("\\t"))
        .replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return escaped;
}

template <typename T> QString copyValue(const std::optional<T> &value)
{
    if (!value)
        return QStringLiteral("\\N");
    if constexpr (std::is_same_v<T, QString>)
        return copyText(*value);
    else
        return QString::number(*value);
}

void writePgSchema(QTextStream &out)
{
    out << "CREATE TABLE PSGIRIS (PSGIRISID SERIAL PRIMARY KEY, TARIH TIMESTAMP, SAAT TIMESTAMP, "
           "SICILID INTEGER, MAKINENO INTEGER, SEKLI INTEGER, TIP VARCHAR(5), "
           "ACIKLAMA VARCHAR(50), PDKSNO VARCHAR(20));\n"
           "CREATE TABLE PSICIL (SICILID INTEGER, PDKSNO VARCHAR(20), ADI VARCHAR(50), "
           "SOYADI VARCHAR(50), CALISIYOR INTEGER);\n";
}

int pgSchema()
{
    QTextStream out(stdout);
    writePgSchema(out);
    return 0;
}

void writePgCopy(QTextStream &out, const QString &table, int rows)
{
    out.setEncoding(QStringConverter::Utf8);
    if (table == QLatin1String("psicil")) {
        // columns: SICILID, PDKSNO, ADI, SOYADI, CALISIYOR
        for (const Staff &s : staff())
            out << s.sicilId << '\t' << copyText(s.pdksNo) << '\t' << copyText(s.adi) << '\t'
                << copyText(s.soyadi) << '\t' << (s.calisiyor ? 1 : 0) << '\n';
        return;
    }
    // columns: TARIH, SAAT, SICILID, MAKINENO, SEKLI, TIP, ACIKLAMA, PDKSNO
    attendance(rows, [&](const Attendance &a) {
        out << a.tarih.toString(QStringLiteral("yyyy-MM-dd")) << " 00:00:00\t1899-12-30 "
            << a.saat.toString(QStringLiteral("HH:mm:ss")) << '\t' << copyValue(a.sicilId) << '\t'
            << copyValue(a.makineNo) << '\t' << copyValue(a.sekli) << '\t' << copyValue(a.tip)
            << '\t' << copyValue(a.aciklama) << '\t' << copyText(a.pdksNo) << '\n';
    });
}

int pgCopy(const QString &table, int rows)
{
    QTextStream out(stdout);
    writePgCopy(out, table, rows);
    return 0;
}

// The kept data files are large (ten million rows take minutes to make), so they are made again
// when what they hold would change, not whenever the generator is relinked: the digest covers
// both schemas, the staff and the records of a 10,000-row set, which go through the same code
// as any other count (days are spread by the count).
int fingerprint()
{
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QTextStream out(&buffer);
        out << "kapikarti-benchgen data 1\n"
            << Queries::sqliteSchema().join(QLatin1Char('\n')) << '\n';
        writePgSchema(out);
        writePgCopy(out, QStringLiteral("psicil"), 0);
        writePgCopy(out, QStringLiteral("psgiris"), 10'000);
        for (const User &user : users(2'100))
            out << user.card << ';' << user.name << '\n';
    }
    std::printf("%s\n",
                QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().constData());
    return 0;
}

int makeUsers(const QString &path, int count)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out << "# " << count << " benchmark users: CARD;NAME\n";
    for (const User &user : users(count))
        out << user.card << ';' << user.name << '\n';
    return 0;
}

int usage()
{
    std::fputs("usage: kapikarti-benchgen sqlite FILE ROWS | pg-schema | pg-copy psicil | "
               "pg-copy psgiris ROWS | users FILE COUNT | fingerprint\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    try {
        const QString command = args.value(0);
        if (command == QLatin1String("sqlite") && args.size() == 3)
            return makeSqlite(args[1], args[2].toInt());
        if (command == QLatin1String("pg-schema") && args.size() == 1)
            return pgSchema();
        if (command == QLatin1String("pg-copy") && args.value(1) == QLatin1String("psicil"))
            return pgCopy(args[1], 0);
        if (command == QLatin1String("pg-copy") && args.value(1) == QLatin1String("psgiris") &&
            args.size() == 3)
            return pgCopy(args[1], args[2].toInt());
        if (command == QLatin1String("users") && args.size() == 3)
            return makeUsers(args[1], args[2].toInt());
        if (command == QLatin1String("fingerprint") && args.size() == 1)
            return fingerprint();
        return usage();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "kapikarti-benchgen: %s\n", error.what());
        return 1;
    }
}

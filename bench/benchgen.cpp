// kapikarti-benchgen: the benchmark data.
//   kapikarti-benchgen sqlite FILE ROWS     a new station SQLite file: 2,000 staff, ROWS records
//   kapikarti-benchgen pg-schema            CREATE TABLE statements for PostgreSQL
//   kapikarti-benchgen pg-copy psicil       COPY text of the staff (to standard output)
//   kapikarti-benchgen pg-copy psgiris ROWS COPY text of ROWS records (to standard output)
//   kapikarti-benchgen users FILE COUNT     a simulator users file (CARD;NAME lines)
#include "DataGenerator.h"
#include "TADOConnection.h"

#include <QCoreApplication>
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

int pgSchema()
{
    QTextStream out(stdout);
    out << "CREATE TABLE PSGIRIS (PSGIRISID SERIAL PRIMARY KEY, TARIH TIMESTAMP, SAAT TIMESTAMP, "
           "SICILID INTEGER, MAKINENO INTEGER, SEKLI INTEGER, TIP VARCHAR(5), "
           "ACIKLAMA VARCHAR(50), PDKSNO VARCHAR(20));\n"
           "CREATE TABLE PSICIL (SICILID INTEGER, PDKSNO VARCHAR(20), ADI VARCHAR(50), "
           "SOYADI VARCHAR(50), CALISIYOR INTEGER);\n";
    return 0;
}

int pgCopy(const QString &table, int rows)
{
    QTextStream out(stdout);
    out.setEncoding(QStringConverter::Utf8);
    if (table == QLatin1String("psicil")) {
        // columns: SICILID, PDKSNO, ADI, SOYADI, CALISIYOR
        for (const Staff &s : staff())
            out << s.sicilId << '\t' << copyText(s.pdksNo) << '\t' << copyText(s.adi) << '\t'
                << copyText(s.soyadi) << '\t' << (s.calisiyor ? 1 : 0) << '\n';
        return 0;
    }
    // columns: TARIH, SAAT, SICILID, MAKINENO, SEKLI, TIP, ACIKLAMA, PDKSNO
    attendance(rows, [&](const Attendance &a) {
        out << a.tarih.toString(QStringLiteral("yyyy-MM-dd")) << " 00:00:00\t1899-12-30 "
            << a.saat.toString(QStringLiteral("HH:mm:ss")) << '\t' << copyValue(a.sicilId) << '\t'
            << copyValue(a.makineNo) << '\t' << copyValue(a.sekli) << '\t' << copyValue(a.tip)
            << '\t' << copyValue(a.aciklama) << '\t' << copyText(a.pdksNo) << '\n';
    });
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
               "pg-copy psgiris ROWS | users FILE COUNT\n",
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
        return usage();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "kapikarti-benchgen: %s\n", error.what());
        return 1;
    }
}

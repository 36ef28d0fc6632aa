// SPDX-License-Identifier: GPL-3.0-or-later
#include "DatabaseProblem.h"

#include <QStringList>

namespace {

// Sorts a database failure into a kind and puts a Turkish line for that kind above the driver's
// text. describe passes the trimmed text to kindOf, which tries exact codes and then known
// phrases, kind by kind, and headline gives the line for the result. The first kind that matches
// wins, so the order of the tests matters.
bool mentions(const QString &text, std::initializer_list<const char *> phrases)
{
    for (const char *phrase : phrases) {
        if (text.contains(QLatin1String(phrase), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Whole codes are compared, not parts: "8" must not match inside "18456".
bool codeIs(const QString &code, std::initializer_list<const char *> codes)
{
    for (const char *known : codes) {
        if (code == QLatin1String(known))
            return true;
    }
    return false;
}

QString headline(DatabaseProblem::Kind kind)
{
    using Kind = DatabaseProblem::Kind;
    switch (kind) {
    case Kind::ReadOnlyFile:
        return QStringLiteral("Veritabanına yazılamıyor: veritabanı salt okunur. Dosyanın ve "
                              "klasörünün (ya da sunucudaki hesabın) yazma iznini düzeltin.");
    case Kind::MissingFile:
        return QStringLiteral("Veritabanı dosyası açılamıyor: dosya ya da klasörü yok veya "
                              "erişilemiyor. [Veritabani] Baglanti içindeki Data Source yolunu "
                              "denetleyin.");
    case Kind::ServerDown:
        return QStringLiteral("Veritabanı sunucusuna ulaşılamıyor. Sunucunun çalıştığını ve "
                              "[Veritabani] Baglanti içindeki Data Source adresini denetleyin.");
    case Kind::LoginRefused:
        return QStringLiteral("Veritabanı sunucusu girişi reddetti. [Veritabani] Baglanti "
                              "içindeki User ID ve Password değerlerini denetleyin.");
    case Kind::NoTable:
        return QStringLiteral("Veritabanında istasyonun kullandığı bir tablo yok (PSGIRIS ya da "
                              "PSICIL). Baglanti'nın personel veritabanını gösterdiğini "
                              "denetleyin.");
    case Kind::NoColumn:
        return QStringLiteral("Veritabanı tablosunda istasyonun kullandığı bir sütun yok. "
                              "Tabloların docs/database.md'deki sütunlara sahip olduğunu "
                              "denetleyin.");
    case Kind::Other:
        break;
    }
    // An empty headline tells describe to give the driver's text alone.
    return {};
}

} // namespace

DatabaseProblem::Kind DatabaseProblem::kindOf(const QSqlError &error, const QString &driverText)
{
    const QString code = error.nativeErrorCode().trimmed();
    // Both texts are searched, since a phrase may stand in either; the line break keeps one from
    // forming across the join.
    const QString text = driverText + QLatin1Char('\n') + error.driverText();
    // SQLite: 8 and its extended codes (1032 = READONLY_DBMOVED and the like) are read-only.
    if (codeIs(code, {"8", "264", "520", "776", "1032", "1288", "25006"}) ||
        mentions(text, {"readonly database", "read-only"}))
        return Kind::ReadOnlyFile;
    if (codeIs(code, {"14"}) || mentions(text, {"unable to open database file"}))
        return Kind::MissingFile;
    // Tested before ServerDown: a text with both "Login failed" and "Unable to connect to data
    // source" means that the server answered, so the login is what to put right.
    if (codeIs(code, {"28P01", "28000", "18456"}) ||
        mentions(text, {"password authentication failed", "authentication failed", "Login failed"}))
        return Kind::LoginRefused;
    if (codeIs(code, {"42P01", "208"}) || mentions(text, {"no such table", "Invalid object name"}))
        return Kind::NoTable;
    // "207" is a missing column while "208" above is a missing table; the two codes differ by one
    // digit only.
    if (codeIs(code, {"42703", "207"}) ||
        mentions(text, {"no such column", "has no column named", "Invalid column name"}))
        return Kind::NoColumn;
    // Comes last because its phrases are the broadest: a more exact cause named in the same text
    // has already been returned.
    if (codeIs(code, {"08001", "08S01"}) ||
        mentions(text, {"Connection refused", "could not connect", "No route to host",
                        "could not translate host name", "timeout expired",
                        "server closed the connection", "Unable to connect to data source"}))
        return Kind::ServerDown;
    return Kind::Other;
}

QString DatabaseProblem::describe(const QSqlError &error, const QString &driverText)
{
    const QString detail = driverText.trimmed();
    const QString head = headline(kindOf(error, detail));
    // With code "1" and the text "no such table: PSGIRIS" no code matches but the phrase does, so
    // the NoTable line comes first and the driver's text follows on the next line.
    return head.isEmpty() ? detail : head + QLatin1Char('\n') + detail;
}

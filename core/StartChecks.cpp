// SPDX-License-Identifier: GPL-3.0-or-later
#include "StartChecks.h"

#include "ConnectionString.h"
#include "DriverSetup.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include <sys/stat.h>

namespace {

// Checks the paths the settings name and throws at the first one that cannot be used. verify()
// takes the journal, then the database; each check sorts its path into a Kind with stat and hands
// a mistake to refuse(), which never returns. A database file that passes as plain is also opened
// to look for PSGIRIS, unless it is empty and may be created. No check makes the journal or the
// database file itself.
enum class Kind { Missing, Plain, Folder, Other };

// stat(2), not QFileInfo: a FIFO or a device must be told from a plain file without opening it.
Kind kindOf(const QString &path, qint64 *size = nullptr)
{
    struct stat status = {};
    // Every failure of stat counts as Missing, a path behind a folder that may not be searched as
    // well as one that is not there; *size is then left as it was. Links are followed, so a link
    // to a plain file is Plain.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return Kind::Missing;
    if (size)
        *size = status.st_size;
    if (S_ISREG(status.st_mode))
        return Kind::Plain;
    return S_ISDIR(status.st_mode) ? Kind::Folder : Kind::Other;
}

[[noreturn]] void refuse(const Settings &settings, const QString &setting, const QString &what)
{
    throw SettingsError(
        QStringLiteral("Ayar dosyası %1: %2 %3").arg(settings.filePath, setting, what));
}

void checkJournal(const Settings &settings)
{
    if (settings.journalPath.trimmed().isEmpty())
        return;
    const QString setting = QStringLiteral("[Istasyon] Gunluk=\"%1\"").arg(settings.journalPath);
    // A bare name is taken from the working directory: with "gunluk.db" in /srv, the folder
    // checked is /srv.
    const QString folder = QFileInfo(settings.journalPath).absolutePath();
    if (kindOf(folder) != Kind::Folder) {
        refuse(settings, setting,
               QStringLiteral("kullanılamaz: %1 klasörü yok. Klasörü oluşturun ya da günlüğü var "
                              "olan bir klasöre yazın.")
                   .arg(folder));
    }
    // Missing passes here: with its folder in place, the journal may still be made.
    const Kind kind = kindOf(settings.journalPath);
    if (kind == Kind::Folder || kind == Kind::Other) {
        refuse(settings, setting,
               QStringLiteral("kullanılamaz: bu düz bir dosya değil (bir klasör, aygıt ya da "
                              "FIFO). Günlük için bir dosya adı yazın."));
    }
}

// Opened for writing but never made (mode=rw): a station killed in the middle of a write leaves
// a hot journal, which only a writer may roll back, as the station's own open does next. Read
// only, that file would be refused as unreadable after every power cut.
void checkPersonnelTable(const Settings &settings, const QString &setting, const QString &file)
{
    const QString name = QStringLiteral("kapikarti.startcheck");
    QString failure;
    bool found = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(
            QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()).toString(QUrl::FullyEncoded) +
            QStringLiteral("?mode=rw"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
        QSqlQuery query(db);
        if (!db.open()) {
            // SQLite may open a file without reading it, so one that is no database often fails
            // only at the query; both errors end in failure.
            failure = db.lastError().text().trimmed();
        } else if (!query.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type IN "
                                              "('table', 'view') AND name = 'PSGIRIS' COLLATE "
                                              "NOCASE"))) {
            failure = query.lastError().text().trimmed();
        } else {
            found = query.next();
        }
        query = QSqlQuery();
        db.close();
    }
    // Qt wants no query or QSqlDatabase left on a connection when it is removed. The query is
    // cleared and the block ends db first, and the refusals wait until after this so that a throw
    // leaves no connection registered.
    QSqlDatabase::removeDatabase(name);
    if (!failure.isEmpty()) {
        refuse(settings, setting,
               QStringLiteral("okunamıyor: dosya bir SQLite veritabanı değil ya da açılamıyor. "
                              "Personel veritabanının yolunu yazın.\n%1")
                   .arg(failure));
    }
    if (!found) {
        refuse(settings, setting,
               QStringLiteral("kullanılamaz: dosyada PSGIRIS tablosu yok. Personel veritabanının "
                              "yolunu yazın."));
    }
}

void checkDatabase(const Settings &settings)
{
    const ConnectionString connection = ConnectionString::parse(settings.connectionString);
    const QString file = connection.value(QString::fromLatin1(ConnectionString::DataSource));
    // Other backends, a blank Data Source and :memory: name no file to look at.
    if (DriverSetup::from(connection).backend != DriverSetup::Backend::SQLite ||
        file.trimmed().isEmpty() || file == QLatin1String(":memory:"))
        return;
    const QString setting =
        QStringLiteral("[Veritabani] Baglanti içindeki Data Source=\"%1\"").arg(file);
    qint64 size = 0;
    switch (kindOf(file, &size)) {
    case Kind::Missing:
        if (!settings.createDatabaseFile) {
            refuse(settings, setting,
                   QStringLiteral("kullanılamaz: böyle bir dosya yok. Yolu düzeltin; yeni ve boş "
                                  "bir veritabanı isteniyorsa [Veritabani] bölümüne "
                                  "DosyaOlustur=1 yazın."));
        }
        // SQLite can make the file but not its folder.
        if (kindOf(QFileInfo(file).absolutePath()) != Kind::Folder) {
            refuse(settings, setting,
                   QStringLiteral("kullanılamaz: %1 klasörü yok. Yolu düzeltin ya da klasörü "
                                  "oluşturun.")
                       .arg(QFileInfo(file).absolutePath()));
        }
        return;
    case Kind::Folder:
    case Kind::Other:
        // As refuse() never returns, this case cannot run on into Plain.
        refuse(settings, setting,
               QStringLiteral("kullanılamaz: bu düz bir dosya değil (bir klasör, aygıt ya da "
                              "FIFO). Personel veritabanının yolunu yazın."));
    case Kind::Plain:
        break;
    }
    // An empty file is one that a start ended while making; DosyaOlustur=1 lets it be made.
    if (size == 0 && settings.createDatabaseFile)
        return;
    checkPersonnelTable(settings, setting, file);
}

} // namespace

void StartChecks::verify(const Settings &settings)
{
    // With both settings wrong, the journal's mistake is the one reported.
    checkJournal(settings);
    checkDatabase(settings);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "Settings.h"

#include "ConnectionString.h"
#include "DatabaseError.h"
#include "DeviceKey.h"
#include "DriverSetup.h"
#include "LinkKey.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QStandardPaths>
#include <QStringConverter>
#include <QStringDecoder>

#include <algorithm>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far more than any settings file needs; a bigger one is the wrong file.
constexpr qint64 MaxFileBytes = 16 * 1024 * 1024;

// A file with a password is safe when only its owner can read it (600), or when it belongs to
// root and to the group this process runs as and only root and that group can read it (640
// root:kapikarti, as the service has it): the service reads it but cannot change it, and no
// other user reads it. Writable by the group or readable by others is never safe.
bool passwordFileSafe(const QString &filePath)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(filePath).constData(), &status) != 0)
        return false;
    const mode_t groupOrOthers = S_IRWXG | S_IRWXO;
    if ((status.st_mode & groupOrOthers) == 0)
        return true;
    return (status.st_mode & groupOrOthers & ~S_IRGRP) == 0 && status.st_uid == 0 &&
           status.st_gid == ::getegid();
}

void refuseIfSecretReadable(const Settings &settings)
{
    const bool password = !ConnectionString::parse(settings.connectionString).password().isEmpty();
    const bool key = !settings.deviceKey.trimmed().isEmpty();
    if ((!password && !key) || !LinkKey::othersCanReach(settings.filePath))
        return;
    if (passwordFileSafe(settings.filePath))
        return;
    throw SettingsError(QStringLiteral("Ayar dosyası %1 %2 içeriyor ve başka kullanıcılar onu "
                                       "okuyabiliyor. Dosyayı kısıtlayın: chmod 600 %1 (ya da "
                                       "sahibi root ve istasyonun grubu olarak chmod 640).")
                            .arg(settings.filePath, password
                                                        ? QStringLiteral("bir veritabanı parolası")
                                                        : QStringLiteral("bir cihaz anahtarı")));
}

// A value in double quotes may hold backslash escapes.
QString unquoted(const QString &value)
{
    if (value.size() < 2 || !value.startsWith(QLatin1Char('"')) ||
        !value.endsWith(QLatin1Char('"')))
        return value;
    QString text;
    for (qsizetype i = 1; i < value.size() - 1; ++i) {
        QChar c = value[i];
        if (c == QLatin1Char('\\') && i + 1 < value.size() - 1) {
            c = value[++i];
            if (c == QLatin1Char('n'))
                c = QLatin1Char('\n');
            else if (c == QLatin1Char('t'))
                c = QLatin1Char('\t');
        }
        text.append(c);
    }
    return text;
}

int firstNonUtf8Line(const QByteArray &content)
{
    const QList<QByteArray> lines = content.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QStringDecoder decoder(QStringConverter::Utf8);
        const QString line = decoder(lines[i]); // converts, which sets the error flag
        if (decoder.hasError())
            return int(i + 1);
    }
    return int(lines.size());
}

// The text of the file, or SettingsError naming what is wrong with it: a BOM of another
// encoding, bytes that are no UTF-8 (with the first such line), or NUL characters (UTF-16
// without a BOM).
QString utf8Text(const QByteArray &content, const QString &filePath)
{
    const auto bom = QStringConverter::encodingForData(content);
    if (bom && *bom != QStringConverter::Utf8) {
        throw SettingsError(
            QStringLiteral(
                "Ayar dosyası %1 %2 kodlamasıyla yazılmış; dosyayı UTF-8 olarak kaydedin.")
                .arg(filePath, QString::fromLatin1(QStringConverter::nameForEncoding(*bom))));
    }
    QStringDecoder decoder(QStringConverter::Utf8);
    const QString text = decoder(content);
    if (decoder.hasError()) {
        throw SettingsError(QStringLiteral("Ayar dosyası %1 UTF-8 metin değil (satır %2); dosyayı "
                                           "UTF-8 olarak kaydedin.")
                                .arg(filePath)
                                .arg(firstNonUtf8Line(content)));
    }
    if (text.contains(QChar(0))) {
        throw SettingsError(
            QStringLiteral("Ayar dosyası %1 NUL karakterleri içeriyor (UTF-16 metin mi?); "
                           "dosyayı UTF-8 olarak kaydedin.")
                .arg(filePath));
    }
    return text;
}

// The keys the station knows, by section as the examples write them.
struct KnownSection
{
    const char *name;
    std::initializer_list<const char *> keys;
};

const KnownSection KnownSections[] = {
    {"Cihaz",
     {"Tur", "Adres", "Port", "OtomatikBaglan", "Anahtar", "AnahtarDosyasi", "Okuyucu",
      "KartNoBicimi"}},
    {"Veritabani", {"Baglanti", "DosyaOlustur"}},
    {"Istasyon", {"KodSayfasi", "Gunluk", "MakineNo"}},
};

const KnownSection *knownSection(const QString &name)
{
    for (const KnownSection &section : KnownSections) {
        if (name.compare(QLatin1String(section.name), Qt::CaseInsensitive) == 0)
            return &section;
    }
    return nullptr;
}

// Edits (insert, delete, change) from one text to the other, ignoring case.
qsizetype editDistance(const QString &a, const QString &b)
{
    const QString x = a.toLower();
    const QString y = b.toLower();
    QList<qsizetype> row(y.size() + 1);
    for (qsizetype j = 0; j <= y.size(); ++j)
        row[j] = j;
    for (qsizetype i = 1; i <= x.size(); ++i) {
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const qsizetype above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[y.size()];
}

QString nearestKey(const KnownSection &section, const QString &key)
{
    QString nearest;
    qsizetype best = std::numeric_limits<qsizetype>::max();
    for (const char *known : section.keys) {
        const qsizetype distance = editDistance(key, QLatin1String(known));
        if (distance < best) {
            best = distance;
            nearest = QLatin1String(known);
        }
    }
    return nearest;
}

QString unknownKeyWarning(const QString &filePath, const KnownSection &section, const QString &key)
{
    return QStringLiteral("Ayar dosyası %1: [%2] bölümünde \"%3\" diye bir anahtar yok, yok "
                          "sayıldı; \"%4\" mü demek istediniz?")
        .arg(filePath, QLatin1String(section.name), key, nearestKey(section, key));
}

QString keyOutsideSectionWarning(const QString &filePath, int lineNumber, const QString &key)
{
    return QStringLiteral("Ayar dosyası %1, satır %2: \"%3\" hiçbir bölümün altında değil, yok "
                          "sayıldı; onu ait olduğu bölümün ([Cihaz], [Veritabani] ya da "
                          "[Istasyon]) altına taşıyın.")
        .arg(filePath)
        .arg(lineNumber)
        .arg(key);
}

struct IniContent
{
    // "section/key" in lower case -> value
    QHash<QString, QString> values;
    QStringList warnings;
};

// A value runs to the end of its line: a connection string is written plainly as
// "Provider=SQLite;Data Source=...". ";" and "#" start a comment only at the start of a line.
// A key outside any section and an unknown key of a known section are passed over with a
// warning. Throws SettingsError when no line is a section or a setting.
IniContent readIni(const QString &text, const QString &filePath)
{
    IniContent ini;
    QString section;
    bool recognised = false;
    int lineNumber = 0;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        ++lineNumber;
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.sliced(1, line.size() - 2).trimmed().toString();
            recognised = true;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        recognised = true;
        const QString key = line.left(equals).trimmed().toString();
        if (section.isEmpty()) {
            ini.warnings << keyOutsideSectionWarning(filePath, lineNumber, key);
            continue;
        }
        const KnownSection *known = knownSection(section);
        if (known && nearestKey(*known, key).compare(key, Qt::CaseInsensitive) != 0)
            ini.warnings << unknownKeyWarning(filePath, *known, key);
        ini.values.insert((section + QLatin1Char('/') + key).toLower(),
                          unquoted(line.sliced(equals + 1).trimmed().toString()));
    }
    if (!recognised) {
        throw SettingsError(QStringLiteral("Ayar dosyası %1 hiçbir bölüm ya da ayar içermiyor; "
                                           "[Cihaz], [Veritabani] ve [Istasyon] bölümlerini "
                                           "örnek dosyadaki gibi yazın.")
                                .arg(filePath));
    }
    return ini;
}

// Refused before any open: opening a FIFO for reading would wait for a writer, and a device
// may answer anything.
void refuseIfNoPlainFile(const QString &filePath)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(filePath).constData(), &status) != 0)
        return; // the open below says why
    if (S_ISDIR(status.st_mode)) {
        throw SettingsError(QStringLiteral("Ayar dosyası %1 bir klasör, dosya değil; --config "
                                           "ile ayar dosyasının kendisini verin.")
                                .arg(filePath));
    }
    if (!S_ISREG(status.st_mode)) {
        throw SettingsError(QStringLiteral("Ayar dosyası %1 düz bir dosya değil (bir aygıt, "
                                           "FIFO ya da soket); --config ile düz bir ayar "
                                           "dosyası verin.")
                                .arg(filePath));
    }
    if (status.st_size > MaxFileBytes) {
        throw SettingsError(QStringLiteral("Ayar dosyası %1 bir ayar dosyası için fazla büyük "
                                           "(16 MB üstü); --config ile doğru dosyayı verin.")
                                .arg(filePath));
    }
}

QByteArray readFile(const QString &filePath)
{
    refuseIfNoPlainFile(filePath);
    QFile file(filePath);
    QByteArray content;
    if (file.open(QIODevice::ReadOnly))
        content = file.read(MaxFileBytes + 1);
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        throw SettingsError(QStringLiteral("Ayar dosyası %1 okunamıyor; dosyanın iznini ya da "
                                           "yolunu düzeltin.\n%2")
                                .arg(filePath, file.errorString().trimmed()));
    }
    return content;
}

// "[Cihaz] Port=\"abc\"": where a value stands and what it is.
QString placeOf(const char *section, const char *key, const QString &value)
{
    return QStringLiteral("[%1] %2=\"%3\"").arg(QLatin1String(section), QLatin1String(key), value);
}

[[noreturn]] void refuseValue(const QString &filePath, const char *section, const char *key,
                              const QString &value, const QString &expected)
{
    throw SettingsError(QStringLiteral("Ayar dosyası %1: %2 kullanılamaz; %3")
                            .arg(filePath, placeOf(section, key, value), expected));
}

Settings::DeviceKind deviceKindNamed(const QString &value, const QString &filePath)
{
    const QString kind = value.trimmed().toLower();
    if (kind.isEmpty() || kind == QLatin1String("ag"))
        return Settings::DeviceKind::Network;
    if (kind == QLatin1String("pcsc"))
        return Settings::DeviceKind::Pcsc;
    refuseValue(filePath, "Cihaz", "Tur", value,
                QStringLiteral("Ag (ağdaki cihaz) ya da PCSC (bu bilgisayardaki kart okuyucu) "
                               "yazın."));
}

CardNumberFormat cardNumberFormatOf(const QString &value, const QString &filePath)
{
    if (value.trimmed().isEmpty())
        return Settings().cardNumberFormat;
    if (const std::optional<CardNumberFormat> format = cardNumberFormatNamed(value))
        return *format;
    refuseValue(filePath, "Cihaz", "KartNoBicimi", value,
                QStringLiteral("ondalik, ondalik-ters ya da onaltilik yazın."));
}

void checkPort(const QString &value, const QString &filePath)
{
    bool ok = false;
    const int port = value.toInt(&ok, 10);
    if (!ok || port < 1 || port > 65535) {
        refuseValue(filePath, "Cihaz", "Port", value,
                    QStringLiteral("cihazın TCP portunu 1 ile 65535 arasında bir tam sayı "
                                   "olarak yazın (çoğu cihazda 4370)."));
    }
}

// Letters, digits and "-" in labels of at most 63 characters, no label starting or ending with
// "-", at most 253 characters in all; a final "." is allowed.
bool isHostNameSyntax(QString name)
{
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty() || name.size() > 253)
        return false;
    for (const QString &label : name.split(QLatin1Char('.'))) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) ||
            label.endsWith(QLatin1Char('-')))
            return false;
        for (const QChar c : label) {
            if (!(c.isDigit() || c == QLatin1Char('-') ||
                  (c.toLatin1() >= 'a' && c.toLatin1() <= 'z') ||
                  (c.toLatin1() >= 'A' && c.toLatin1() <= 'Z')))
                return false;
        }
    }
    // All digits and dots is a mistyped IPv4 address, not a name.
    return std::any_of(name.begin(), name.end(), [](QChar c) { return c.isLetter(); });
}

void checkAddress(const QString &value, const QString &filePath)
{
    if (value.trimmed().isEmpty()) {
        refuseValue(filePath, "Cihaz", "Adres", value,
                    QStringLiteral("cihazın IP adresini ya da ağdaki adını yazın (örnek: "
                                   "192.168.1.20)."));
    }
    if (QHostAddress().setAddress(value.trimmed()) || isHostNameSyntax(value.trimmed()))
        return;
    refuseValue(filePath, "Cihaz", "Adres", value,
                QStringLiteral("bu ne bir IP adresi ne de geçerli bir ağ adı; cihazın IP adresini "
                               "(örnek: 192.168.1.20) ya da adını (örnek: turnike-1.firma.local) "
                               "yazın."));
}

// The provider is checked at start, not at the first connect. The connection string itself is
// never shown: it may hold a password.
void checkProvider(const QString &connectionString, const QString &filePath)
{
    const QString provider = ConnectionString::parse(connectionString).provider();
    try {
        DriverSetup::from(ConnectionString::parse(connectionString));
    } catch (const DatabaseError &) {
        throw SettingsError(QStringLiteral("Ayar dosyası %1: [Veritabani] Baglanti içindeki "
                                           "Provider=\"%2\" kullanılamaz; SQLOLEDB.1 (SQL "
                                           "Server), SQLite ya da PostgreSQL yazın.")
                                .arg(filePath, provider));
    }
}

bool switchedOn(const QString &value)
{
    return value.trimmed() == QLatin1String("1");
}

std::optional<int> machineNoOf(const QString &value, const QString &filePath)
{
    if (value.trimmed().isEmpty())
        return std::nullopt;
    bool whole = false;
    const int number = value.trimmed().toInt(&whole);
    if (whole)
        return number;
    throw SettingsError(QStringLiteral("Ayar dosyası %1: [Istasyon] MakineNo=%2 bir tam sayı "
                                       "değil; istasyonun numarasını rakamla yazın (örneğin "
                                       "MakineNo=3) ya da satırı silin")
                            .arg(filePath, value));
}

} // namespace

QString Settings::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/kapikarti.ini");
}

Settings Settings::load(const QString &filePath, Presence presence)
{
    const QFileInfo info(filePath);
    // A link that leads nowhere is not a missing file: it is read, and fails as unreadable.
    if (!info.exists() && !info.isSymLink()) {
        if (presence == Presence::Required) {
            throw SettingsError(QStringLiteral("Ayar dosyası %1 yok; dosya adını düzeltin ya da "
                                               "dosyayı oluşturun.")
                                    .arg(filePath));
        }
        Settings settings;
        settings.filePath = filePath;
        return settings;
    }
    Settings settings = parse(readFile(filePath), filePath);
    refuseIfSecretReadable(settings);
    // A key that cannot serve is a start-up failure, not a surprise at the first connect.
    DeviceKey::load(settings);
    return settings;
}

Settings Settings::parse(const QByteArray &content, const QString &filePath)
{
    const IniContent ini = readIni(utf8Text(content, filePath), filePath);
    auto text = [&ini](const char *key, const QString &fallback) {
        return ini.values.value(QString::fromLatin1(key).toLower(), fallback);
    };
    Settings settings;
    settings.filePath = filePath;
    settings.warnings = ini.warnings;
    settings.deviceAddress = text("Cihaz/Adres", settings.deviceAddress);
    settings.devicePort = text("Cihaz/Port", settings.devicePort);
    settings.connectionString = text("Veritabani/Baglanti", {});
    settings.createDatabaseFile = switchedOn(text("Veritabani/DosyaOlustur", {}));
    settings.codePage = text("Istasyon/KodSayfasi", settings.codePage);
    settings.journalPath = text("Istasyon/Gunluk", {});
    settings.machineNo = machineNoOf(text("Istasyon/MakineNo", {}), filePath);
    settings.autoConnect = switchedOn(text("Cihaz/OtomatikBaglan", {}));
    settings.deviceKey = text("Cihaz/Anahtar", {}).trimmed();
    settings.deviceKeyFile = text("Cihaz/AnahtarDosyasi", {}).trimmed();
    settings.deviceKind = deviceKindNamed(text("Cihaz/Tur", {}), filePath);
    settings.readerName = text("Cihaz/Okuyucu", {});
    settings.cardNumberFormat = cardNumberFormatOf(text("Cihaz/KartNoBicimi", {}), filePath);
    if (settings.deviceKind == DeviceKind::Network) {
        checkAddress(settings.deviceAddress, filePath);
        checkPort(settings.devicePort, filePath);
    }
    checkProvider(settings.connectionString, filePath);
    return settings;
}

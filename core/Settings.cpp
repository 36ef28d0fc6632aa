// SPDX-License-Identifier: GPL-3.0-or-later
#include "Settings.h"

#include "ConnectionString.h"
#include "DeviceKey.h"
#include "LinkKey.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QStringConverter>
#include <QStringDecoder>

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
    throw SettingsError(QStringLiteral("The settings file %1 holds %2 and other users can read "
                                       "it; restrict it with: chmod 600 %1 (or chmod 640 with "
                                       "owner root and the station's own group)")
                            .arg(settings.filePath, password ? QStringLiteral("a database password")
                                                             : QStringLiteral("a device key")));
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
            QStringLiteral("The settings file %1 is written in %2; save it as UTF-8")
                .arg(filePath, QString::fromLatin1(QStringConverter::nameForEncoding(*bom))));
    }
    QStringDecoder decoder(QStringConverter::Utf8);
    const QString text = decoder(content);
    if (decoder.hasError()) {
        throw SettingsError(QStringLiteral("The settings file %1 is not UTF-8 text (line %2); "
                                           "save it as UTF-8")
                                .arg(filePath)
                                .arg(firstNonUtf8Line(content)));
    }
    if (text.contains(QChar(0))) {
        throw SettingsError(
            QStringLiteral("The settings file %1 holds NUL characters (UTF-16 text?); save it "
                           "as UTF-8")
                .arg(filePath));
    }
    return text;
}

// "section/key" in lower case -> value. A value runs to the end of its line: a connection string
// is written plainly as "Provider=SQLite;Data Source=...". ";" and "#" start a comment only at the
// start of a line. Throws SettingsError when no line is a section or a setting.
QHash<QString, QString> readIni(const QString &text, const QString &filePath)
{
    QHash<QString, QString> values;
    QString section;
    bool recognised = false;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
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
        const QString key = line.left(equals).trimmed().toString();
        values.insert((section.isEmpty() ? key : section + QLatin1Char('/') + key).toLower(),
                      unquoted(line.sliced(equals + 1).trimmed().toString()));
        recognised = true;
    }
    if (!recognised) {
        throw SettingsError(
            QStringLiteral("The settings file %1 holds no section and no setting").arg(filePath));
    }
    return values;
}

QByteArray readFile(const QString &filePath)
{
    const QFileInfo info(filePath);
    if (info.isDir()) {
        throw SettingsError(
            QStringLiteral("The settings file %1 is a folder, not a file").arg(filePath));
    }
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw SettingsError(QStringLiteral("The settings file %1 cannot be read: %2")
                                .arg(filePath, file.errorString()));
    }
    if (!info.isFile() || file.size() > MaxFileBytes) {
        throw SettingsError(
            QStringLiteral("%1 is not a settings file (not a plain file of at most 16 MB)")
                .arg(filePath));
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw SettingsError(QStringLiteral("The settings file %1 cannot be read: %2")
                                .arg(filePath, file.errorString()));
    }
    return content;
}

Settings::DeviceKind deviceKindNamed(const QString &value, const QString &filePath)
{
    const QString kind = value.trimmed().toLower();
    if (kind.isEmpty() || kind == QLatin1String("ag"))
        return Settings::DeviceKind::Network;
    if (kind == QLatin1String("pcsc"))
        return Settings::DeviceKind::Pcsc;
    throw SettingsError(QStringLiteral("The settings file %1 names an unknown device kind "
                                       "[Cihaz] Tur=%2; write Ag (a network device) or PCSC (a "
                                       "card reader on this computer)")
                            .arg(filePath, value));
}

CardNumberFormat cardNumberFormatOf(const QString &value, const QString &filePath)
{
    if (value.trimmed().isEmpty())
        return Settings().cardNumberFormat;
    if (const std::optional<CardNumberFormat> format = cardNumberFormatNamed(value))
        return *format;
    throw SettingsError(QStringLiteral("The settings file %1 names an unknown card number format "
                                       "[Cihaz] KartNoBicimi=%2; write ondalik, ondalik-ters or "
                                       "onaltilik")
                            .arg(filePath, value));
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
            throw SettingsError(
                QStringLiteral("The settings file %1 does not exist").arg(filePath));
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
    const QHash<QString, QString> ini = readIni(utf8Text(content, filePath), filePath);
    auto text = [&ini](const char *key, const QString &fallback) {
        return ini.value(QString::fromLatin1(key).toLower(), fallback);
    };
    Settings settings;
    settings.filePath = filePath;
    settings.deviceAddress = text("Cihaz/Adres", settings.deviceAddress);
    settings.devicePort = text("Cihaz/Port", settings.devicePort);
    settings.connectionString = text("Veritabani/Baglanti", {});
    settings.codePage = text("Istasyon/KodSayfasi", settings.codePage);
    settings.journalPath = text("Istasyon/Gunluk", {});
    settings.machineNo = machineNoOf(text("Istasyon/MakineNo", {}), filePath);
    settings.autoConnect = text("Cihaz/OtomatikBaglan", {}).trimmed() == QLatin1String("1");
    settings.deviceKey = text("Cihaz/Anahtar", {}).trimmed();
    settings.deviceKeyFile = text("Cihaz/AnahtarDosyasi", {}).trimmed();
    settings.deviceKind = deviceKindNamed(text("Cihaz/Tur", {}), filePath);
    settings.readerName = text("Cihaz/Okuyucu", {});
    settings.cardNumberFormat = cardNumberFormatOf(text("Cihaz/KartNoBicimi", {}), filePath);
    return settings;
}

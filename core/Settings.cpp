#include "Settings.h"

#include "ConnectionString.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace {

void refuseIfPasswordReadable(const QString &filePath, const QString &connectionString)
{
    if (ConnectionString::parse(connectionString).password().isEmpty())
        return;
    const QFileDevice::Permissions readableByOthers =
        QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
        QFileDevice::WriteOther;
    if (QFile::permissions(filePath) & readableByOthers) {
        throw SettingsError(
            QStringLiteral("The settings file %1 holds a database password and "
                           "other users can read it; restrict it with: chmod 600 %1")
                .arg(filePath));
    }
}

// Qt's own INI reader ends a value at ";" and splits it at ",", but a connection string is
// written plainly as "Provider=SQLite;Data Source=...". This reader takes the whole rest of the
// line; a value in double quotes may hold backslash escapes. ";" and "#" start a comment only at
// the start of a line.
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

bool readIni(QIODevice &device, QSettings::SettingsMap &map)
{
    QString section;
    const QStringList lines = QString::fromUtf8(device.readAll()).split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        map.insert(section.isEmpty() ? key : section + QLatin1Char('/') + key,
                   unquoted(line.mid(equals + 1).trimmed()));
    }
    return true;
}

bool refuseToWrite(QIODevice &, const QSettings::SettingsMap &)
{
    return false;
}

QSettings::Format stationIniFormat()
{
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("ini"), readIni, refuseToWrite);
    return format;
}

QString text(const QSettings &ini, const char *key, const QString &fallback)
{
    return ini.value(QLatin1String(key), fallback).toString();
}

} // namespace

QString Settings::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/kapikarti.ini");
}

Settings Settings::load(const QString &filePath)
{
    Settings settings;
    settings.filePath = filePath;
    if (!QFile::exists(filePath))
        return settings;

    QSettings ini(filePath, stationIniFormat());
    settings.deviceAddress = text(ini, "Cihaz/Adres", settings.deviceAddress);
    settings.devicePort = text(ini, "Cihaz/Port", settings.devicePort);
    settings.connectionString = text(ini, "Veritabani/Baglanti", {});
    settings.codePage = text(ini, "Istasyon/KodSayfasi", settings.codePage);
    settings.journalPath = text(ini, "Istasyon/Gunluk", {});
    settings.autoConnect = text(ini, "Cihaz/OtomatikBaglan", {}).trimmed() == QLatin1String("1");
    refuseIfPasswordReadable(filePath, settings.connectionString);
    return settings;
}

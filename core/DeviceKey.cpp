// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceKey.h"

#include "LinkKey.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

// Turns the two key settings into at most one link key and names the station for the TLS link.
// Empty settings give no key and no error, while a key that is set but unusable throws, so it is
// not mistaken for an unset one.
std::optional<QByteArray> DeviceKey::load(const Settings &settings)
{
    const bool inline_ = !settings.deviceKey.isEmpty();
    const bool inFile = !settings.deviceKeyFile.isEmpty();
    // Checked before either source is read, so neither setting silently wins over the other.
    if (inline_ && inFile) {
        throw SettingsError(QStringLiteral("Ayar dosyası %1 hem [Cihaz] Anahtar hem [Cihaz] "
                                           "AnahtarDosyasi veriyor; birini silin.")
                                .arg(settings.filePath));
    }
    QString error;
    std::optional<QByteArray> key;
    if (inline_) {
        key = LinkKey::parse(settings.deviceKey.toLatin1(), &error);
        if (!key) {
            throw SettingsError(QStringLiteral("Ayar dosyası %1: [Cihaz] Anahtar kullanılamaz: %2.")
                                    .arg(settings.filePath, error));
        }
    } else if (inFile) {
        // A relative name counts from the settings file's folder, not the working directory:
        // /etc/k/a.ini with link.key gives /etc/k/link.key. An absolute name is taken as it
        // stands.
        const QString path =
            QFileInfo(settings.filePath).dir().absoluteFilePath(settings.deviceKeyFile);
        key = LinkKey::readFile(path, &error);
        if (!key) {
            throw SettingsError(QStringLiteral("Ayar dosyası %1: [Cihaz] AnahtarDosyasi "
                                               "kullanılamaz: %2.")
                                    .arg(settings.filePath, error));
        }
    }
    return key;
}

QString DeviceKey::stationIdentity()
{
    const QString host = QSysInfo::machineHostName();
    // The fixed name stands in when the system reports no host name, so the identity is never
    // empty.
    return host.isEmpty() ? QStringLiteral("kapikarti") : host;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "LinkKey.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>

#include <cctype>

namespace {

// A key file holds one line of text; anything far bigger is the wrong file.
constexpr qint64 MaxFileBytes = 4096;

// Strongest first. Both exchange an ephemeral elliptic-curve key, so a key that leaks later
// does not open recorded sessions.
constexpr const char *CipherNames[] = {
    "ECDHE-PSK-CHACHA20-POLY1305",
    "ECDHE-PSK-AES256-CBC-SHA384",
    "ECDHE-PSK-AES128-CBC-SHA256",
};

bool isHex(QByteArrayView text)
{
    if (text.isEmpty() || text.size() % 2 != 0)
        return false;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

} // namespace

std::optional<QByteArray> LinkKey::parse(QByteArrayView text, QString *error)
{
    const QByteArray trimmed = text.toByteArray().trimmed();
    QByteArray key;
    if (isHex(trimmed)) {
        key = QByteArray::fromHex(trimmed);
    } else {
        const auto decoded =
            QByteArray::fromBase64Encoding(trimmed, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            *error = QStringLiteral("the key is neither hex nor base64");
            return std::nullopt;
        }
        key = *decoded;
    }
    if (key.size() < MinBytes) {
        *error = QStringLiteral("the key holds %1 bytes, at least %2 are needed")
                     .arg(key.size())
                     .arg(MinBytes);
        return std::nullopt;
    }
    if (key.size() > MaxBytes) {
        *error = QStringLiteral("the key holds %1 bytes, at most %2 are taken")
                     .arg(key.size())
                     .arg(MaxBytes);
        return std::nullopt;
    }
    return key;
}

bool LinkKey::othersCanReach(const QString &path)
{
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteGroup | QFileDevice::WriteOther;
    return (QFile::permissions(path) & others) != 0;
}

std::optional<QByteArray> LinkKey::readFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        *error =
            QStringLiteral("the key file %1 cannot be read: %2")
                .arg(path, file.exists() ? file.errorString() : QStringLiteral("no such file"));
        return std::nullopt;
    }
    if (othersCanReach(path)) {
        *error = QStringLiteral("other users can read the key file %1; restrict it with: "
                                "chmod 600 %1")
                     .arg(path);
        return std::nullopt;
    }
    const QByteArray content = file.read(MaxFileBytes + 1);
    if (content.size() > MaxFileBytes) {
        *error = QStringLiteral("the key file %1 is too big for a key").arg(path);
        return std::nullopt;
    }
    QString why;
    std::optional<QByteArray> key = parse(content, &why);
    if (!key)
        *error = QStringLiteral("the key file %1: %2").arg(path, why);
    return key;
}

QSslConfiguration LinkKey::tlsConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2);
    QList<QSslCipher> ciphers;
    for (const char *name : CipherNames) {
        const QSslCipher cipher(QString::fromLatin1(name));
        if (!cipher.isNull())
            ciphers.append(cipher);
    }
    configuration.setCiphers(ciphers);
    // The pre-shared key proves both ends; there are no certificates to check.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setCaCertificates({});
    // Every connect makes a new session; a ticket would only be state to keep safe.
    configuration.setSslOption(QSsl::SslOptionDisableSessionTickets, true);
    return configuration;
}

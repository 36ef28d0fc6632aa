// SPDX-License-Identifier: GPL-3.0-or-later
#include "LinkKey.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>

#include <algorithm>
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

// A key this short in distinct bytes is typed, not drawn at random.
constexpr int MinDistinctBytes = 16;

bool isHexDigit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

qsizetype hexDigitCount(QByteArrayView text)
{
    return std::count_if(text.begin(), text.end(), isHexDigit);
}

bool startsWithWord(QByteArrayView text, QByteArrayView word)
{
    return text.size() >= word.size() &&
           text.first(word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

std::optional<QByteArray> fromHex(QByteArrayView digits, QString *error)
{
    if (hexDigitCount(digits) != digits.size()) {
        const qsizetype at =
            std::find_if_not(digits.begin(), digits.end(), isHexDigit) - digits.begin();
        *error = QStringLiteral("anahtarın %1. karakteri onaltılık bir basamak değil; anahtarı "
                                "yeniden kopyalayın")
                     .arg(at + 1);
        return std::nullopt;
    }
    if (digits.isEmpty() || digits.size() % 2 != 0) {
        *error = QStringLiteral("onaltılık anahtarda %1 basamak var, çift sayıda olmalı; anahtarı "
                                "yeniden kopyalayın")
                     .arg(digits.size());
        return std::nullopt;
    }
    return QByteArray::fromHex(digits.toByteArray());
}

std::optional<QByteArray> fromBase64(QByteArrayView text, QString *error)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || text.size() % 4 != 0) {
        *error = QStringLiteral("anahtar geçerli bir base64 metni değil; anahtarı yeniden "
                                "kopyalayın");
        return std::nullopt;
    }
    return *decoded;
}

// The form is decided once, never tried one after the other: "hex:" or "base64:" in front, or
// else the whole text. A text of hex digits is hex. A text that is mostly hex digits is a hex
// key with a typo, which base64 would quietly read as another key: it is refused. Random base64
// holds about one hex digit in three.
std::optional<QByteArray> decode(QByteArrayView text, QString *error)
{
    if (text.isEmpty()) {
        *error = QStringLiteral("anahtar boş; cihazınkiyle aynı anahtarı yazın");
        return std::nullopt;
    }
    if (startsWithWord(text, "hex:"))
        return fromHex(text.sliced(4).trimmed(), error);
    if (startsWithWord(text, "base64:"))
        return fromBase64(text.sliced(7).trimmed(), error);
    const qsizetype digits = hexDigitCount(text);
    if (digits == text.size() || digits * 4 >= text.size() * 3)
        return fromHex(text, error);
    return fromBase64(text, error);
}

int distinctBytes(const QByteArray &key)
{
    bool seen[256] = {};
    int count = 0;
    for (const char byte : key) {
        bool &mark = seen[static_cast<unsigned char>(byte)];
        count += mark ? 0 : 1;
        mark = true;
    }
    return count;
}

} // namespace

std::optional<QByteArray> LinkKey::parse(QByteArrayView text, QString *error)
{
    const std::optional<QByteArray> key = decode(text.trimmed(), error);
    if (!key)
        return std::nullopt;
    if (key->size() < MinBytes) {
        *error = QStringLiteral("anahtar %1 bayt, en az %2 bayt olmalı; yeni bir anahtar üretin "
                                "(openssl rand -hex 32)")
                     .arg(key->size())
                     .arg(MinBytes);
        return std::nullopt;
    }
    if (key->size() > MaxBytes) {
        *error = QStringLiteral("anahtar %1 bayt, en çok %2 bayt olabilir")
                     .arg(key->size())
                     .arg(MaxBytes);
        return std::nullopt;
    }
    if (distinctBytes(*key) < MinDistinctBytes) {
        *error = QStringLiteral("anahtarda yalnız %1 farklı bayt var, rastgele bir anahtarda en az "
                                "%2 olur; yeni bir anahtar üretin (openssl rand -hex 32)")
                     .arg(distinctBytes(*key))
                     .arg(MinDistinctBytes);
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
        *error = QStringLiteral("anahtar dosyası %1 okunamıyor; yolunu ya da iznini düzeltin\n%2")
                     .arg(path, file.exists() ? file.errorString().trimmed()
                                              : QStringLiteral("dosya yok"));
        return std::nullopt;
    }
    if (othersCanReach(path)) {
        *error = QStringLiteral("anahtar dosyası %1 başka kullanıcılarca okunabiliyor; "
                                "kısıtlayın: chmod 600 %1")
                     .arg(path);
        return std::nullopt;
    }
    const QByteArray content = file.read(MaxFileBytes + 1);
    if (content.size() > MaxFileBytes) {
        *error = QStringLiteral("anahtar dosyası %1 bir anahtar için fazla büyük; doğru dosyayı "
                                "verin")
                     .arg(path);
        return std::nullopt;
    }
    QString why;
    std::optional<QByteArray> key = parse(content, &why);
    if (!key)
        *error = QStringLiteral("anahtar dosyası %1: %2").arg(path, why);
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

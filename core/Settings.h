// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CardUid.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

class SettingsError : public std::runtime_error
{
public:
    explicit SettingsError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The station's settings, read from one INI file:
//   [Cihaz] Tur, Adres, Port, OtomatikBaglan, Anahtar, AnahtarDosyasi, Okuyucu, KartNoBicimi
//   [Veritabani] Baglanti   [Istasyon] KodSayfasi, Gunluk, MakineNo
// Section and key names, and the words of Tur and KartNoBicimi, match ignoring case. The file is
// UTF-8 (a BOM and CRLF line ends are fine); a value runs to the end of its line.
struct Settings
{
    // The kind of device: one on the network that speaks our device protocol (Tur=Ag), or a
    // contactless card reader on this computer through PC/SC (Tur=PCSC).
    enum class DeviceKind { Network, Pcsc };

    QString filePath;
    DeviceKind deviceKind = DeviceKind::Network;
    QString deviceAddress = QStringLiteral("127.0.0.1");
    QString devicePort = QStringLiteral("4370");
    // Empty: the embedded SQLite database in the per-user data location.
    QString connectionString;
    QString codePage = QStringLiteral("windows-1254");
    // Connect at start and again after a lost link, without a press of Connect.
    bool autoConnect = false;
    // The key the device link is secured with (DeviceKey), as written: in the file itself, or in
    // the file that deviceKeyFile names. Neither: the link is plain TCP.
    QString deviceKey;
    QString deviceKeyFile;
    // The journal file; empty: journal.db in the per-user data location.
    QString journalPath;
    // The station's number, written into MAKINENO of each of its records; none: the column is
    // left to the database.
    std::optional<int> machineNo;
    // The PC/SC reader to watch, by its name or the name without its trailing index numbers;
    // empty: every reader present.
    QString readerName;
    // How a card's UID becomes the card number text.
    CardNumberFormat cardNumberFormat = CardNumberFormat::DecimalReversed;

    // Whether the file has to be there: one named on the command line must, the per-user
    // default may be missing (and then every setting keeps its default).
    enum class Presence { Required, MayBeMissing };

    // The per-user configuration file.
    static QString defaultFilePath();
    // A missing key keeps the default. Throws SettingsError when the file is required and
    // missing, is no readable file, is not UTF-8 text, holds no setting line at all, holds a
    // password or a device key while other users can read it (safe: 600, or 640 owned by root
    // and by the group this process runs as), or names a device key that is not fit for use
    // (DeviceKey::load).
    static Settings load(const QString &filePath, Presence presence = Presence::MayBeMissing);
    // The settings of a file's content (filePath only names it in messages). Throws SettingsError
    // for text that is not UTF-8, that holds no section or setting line, or whose Tur or
    // KartNoBicimi is not one of their words.
    static Settings parse(const QByteArray &content, const QString &filePath);
};

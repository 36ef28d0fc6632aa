#pragma once

#include <QString>

#include <stdexcept>

class SettingsError : public std::runtime_error
{
public:
    explicit SettingsError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The station's settings, read from one INI file:
//   [Cihaz] Adres, Port, OtomatikBaglan   [Veritabani] Baglanti   [Istasyon] KodSayfasi, Gunluk
struct Settings
{
    QString filePath;
    QString deviceAddress = QStringLiteral("127.0.0.1");
    QString devicePort = QStringLiteral("4370");
    // Empty: the embedded SQLite database in the per-user data location.
    QString connectionString;
    QString codePage = QStringLiteral("windows-1254");
    // Connect at start and again after a lost link, without a press of Connect.
    bool autoConnect = false;
    // The journal file; empty: journal.db in the per-user data location.
    QString journalPath;

    // The per-user configuration file.
    static QString defaultFilePath();
    // A missing file or key keeps the default. Throws SettingsError when the file holds a
    // password and other users can read it.
    static Settings load(const QString &filePath);
};

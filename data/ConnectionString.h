// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

// The database setting: "Key=Value;Key=Value...". Keys are matched ignoring case and repeated
// blanks; a value may be quoted with " or ' (a doubled quote stands for itself), which keeps a ";"
// inside it. Unknown keys are kept but mean nothing; the last of repeated keys wins.
class ConnectionString
{
public:
    // Canonical key names; the aliases that OLE DB and ODBC users write are mapped onto them.
    static constexpr const char *Provider = "Provider";
    static constexpr const char *DataSource = "Data Source";
    static constexpr const char *InitialCatalog = "Initial Catalog";
    static constexpr const char *UserId = "User ID";
    static constexpr const char *Password = "Password";
    static constexpr const char *WorkstationId = "Workstation ID";
    static constexpr const char *PacketSize = "Packet Size";
    static constexpr const char *UseEncryption = "Use Encryption for Data";
    // How the database link is encrypted and its server checked (PostgreSQL's words: disable,
    // allow, prefer, require, verify-ca, verify-full); wins over UseEncryption.
    static constexpr const char *SslMode = "SSL Mode";
    // The file of the certificate authorities that a server's certificate must come from.
    static constexpr const char *SslRootCert = "SSL Root Cert";
    static constexpr const char *Driver = "Driver";
    static constexpr const char *TdsVersion = "TDS_Version";

    ConnectionString() = default;
    static ConnectionString parse(const QString &text);

    bool contains(const QString &key) const;
    // Empty when the key is absent.
    QString value(const QString &key) const;
    QString provider() const { return value(QString::fromLatin1(Provider)); }
    QString password() const { return value(QString::fromLatin1(Password)); }

    // The setting written back with the password replaced by ***, safe for logs and messages.
    QString redacted() const;
    static QString redacted(const QString &text) { return parse(text).redacted(); }

private:
    struct Entry
    {
        QString key;   // as written
        QString value; // unquoted
    };
    static QString canonicalKey(const QString &key);
    const Entry *find(const QString &key) const;

    QList<Entry> m_entries;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

class QSslConfiguration;

// The key that a station and its device share to secure their link (TLS with a pre-shared
// key, docs/device-protocol.md). Written as hex or base64; at least MinBytes random bytes.
// No message here ever holds the key itself; the messages are Turkish, for the station's
// settings and the simulator's --key alike.
namespace LinkKey {

inline constexpr qsizetype MinBytes = 32;
// OpenSSL takes no longer pre-shared key.
inline constexpr qsizetype MaxBytes = 256;

// The key of its text, blanks and line breaks around it ignored. "hex:" or "base64:" in front
// names the form; without it a text of hex digits is hex, one that is mostly hex digits is
// refused as a mistyped hex key, and anything else must be base64. Empty with *error when the
// text is not of its form, the key is too short or long, or it holds fewer than 16 distinct
// bytes (typed, not drawn at random).
std::optional<QByteArray> parse(QByteArrayView text, QString *error);
// The key held in a file that only its owner may read or write (like a settings file with a
// password); empty with *error otherwise.
std::optional<QByteArray> readFile(const QString &path, QString *error);
// Whether users other than its owner can read or write the file.
bool othersCanReach(const QString &path);

// The link's TLS settings, the same at both ends: TLS 1.2 with an ECDHE-PSK suite (forward
// secret; the identity hint exists only in TLS 1.2), no certificates.
QSslConfiguration tlsConfiguration();

} // namespace LinkKey

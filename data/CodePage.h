// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// The station's 8-bit code page (setting [Istasyon] KodSayfasi, default windows-1254): names
// and card numbers are kept as 8-bit text in it, as the device's users were.
namespace CodePage {

inline constexpr const char *DefaultName = "windows-1254";

// Throws std::invalid_argument when no codec of that name exists.
void setName(const QString &name);
QString name();

// Characters without a mapping become the code page's replacement character.
QByteArray encode(const QString &text);
// Encodes and cuts to the first maxBytes bytes.
QByteArray encode(const QString &text, int maxBytes);
QString decode(const QByteArray &bytes);

// Controls, line and paragraph separators become spaces (Unicode categories Cc, Zl, Zp); format
// characters (Cf: bidi overrides such as U+202E, U+200B, U+FEFF, soft hyphens) are dropped, so
// that no name can look like another or turn the text around it. Names are made visible where
// they come in (the device's users, the staff list); a visible name stays visible through any
// code page, since a code page maps a character it holds to itself and any other to its
// replacement character.
QString visibleText(const QString &text);

} // namespace CodePage

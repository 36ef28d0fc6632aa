// SPDX-License-Identifier: GPL-3.0-or-later
#include "PayloadWriter.h"

#include "Protocol.h"

#include <QtEndian>

namespace {

// UTF-8 of text, at most maxBytes long, never ending inside a character.
QByteArray utf8Within(const QString &text, qsizetype maxBytes)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= maxBytes)
        return utf8;
    qsizetype end = maxBytes;
    // utf8[end] is the first byte to go; while it is a continuation byte, the cut would split a
    // character. "abcé" is 5 bytes: with maxBytes 4 the cut moves back to 3 and leaves "abc".
    while (end > 0 && (static_cast<quint8>(utf8[end]) & 0xC0) == 0x80)
        --end;
    utf8.truncate(end);
    return utf8;
}

} // namespace

void PayloadWriter::u8(quint8 value)
{
    m_data += char(value);
}

void PayloadWriter::u16(quint16 value)
{
    char raw[2];
    // The highest byte goes first: 0x1234 is written as 12 34.
    qToBigEndian(value, raw);
    m_data.append(raw, sizeof raw);
}

void PayloadWriter::u32(quint32 value)
{
    char raw[4];
    qToBigEndian(value, raw);
    m_data.append(raw, sizeof raw);
}

void PayloadWriter::u64(quint64 value)
{
    char raw[8];
    qToBigEndian(value, raw);
    m_data.append(raw, sizeof raw);
}

void PayloadWriter::shortText(const QString &text)
{
    const QByteArray utf8 = utf8Within(text, DeviceProtocol::MaxShortText);
    // The length counts UTF-8 bytes after the cut, not characters.
    u8(quint8(utf8.size()));
    bytes(utf8);
}

void PayloadWriter::longText(const QString &text)
{
    const QByteArray utf8 = utf8Within(text, DeviceProtocol::MaxLongText);
    u16(quint16(utf8.size()));
    bytes(utf8);
}

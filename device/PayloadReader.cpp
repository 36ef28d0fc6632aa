// SPDX-License-Identifier: GPL-3.0-or-later
#include "PayloadReader.h"

#include <QtEndian>

// Hands out the payload field by field, moving a position forward. Every read goes through take(),
// which checks the bytes left before it gives a pointer; after a failure it gives null, the
// position stays and the readers return zero or empty. A caller can thus read all its fields and
// ask finish() once.
const char *PayloadReader::take(qsizetype count, const QString &field)
{
    if (!ok())
        return nullptr;
    const qsizetype left = m_data.size() - m_position;
    if (count > left) {
        fail(QStringLiteral("%1 needs %2 bytes, %3 left").arg(field).arg(count).arg(left));
        return nullptr;
    }
    const char *start = m_data.data() + m_position;
    m_position += count;
    return start;
}

quint8 PayloadReader::u8(const QString &field)
{
    const char *start = take(1, field);
    return start ? static_cast<quint8>(*start) : 0;
}

quint16 PayloadReader::u16(const QString &field)
{
    const char *start = take(2, field);
    return start ? qFromBigEndian<quint16>(start) : 0;
}

quint32 PayloadReader::u32(const QString &field)
{
    const char *start = take(4, field);
    return start ? qFromBigEndian<quint32>(start) : 0;
}

quint64 PayloadReader::u64(const QString &field)
{
    const char *start = take(8, field);
    return start ? qFromBigEndian<quint64>(start) : 0;
}

QByteArray PayloadReader::bytes(qsizetype count, const QString &field)
{
    const char *start = take(count, field);
    return start ? QByteArray(start, count) : QByteArray();
}

QString PayloadReader::shortText(const QString &field)
{
    // If the length cannot be read it is 0, and bytes() then returns empty without replacing the
    // error.
    const quint8 length = u8(field + QStringLiteral(" length"));
    return QString::fromUtf8(bytes(length, field));
}

QString PayloadReader::longText(const QString &field)
{
    const quint16 length = u16(field + QStringLiteral(" length"));
    return QString::fromUtf8(bytes(length, field));
}

void PayloadReader::fail(const QString &reason)
{
    // An empty m_error means no failure, so a reason must not be empty.
    if (ok())
        m_error = reason;
}

bool PayloadReader::finish()
{
    if (ok() && m_position != m_data.size())
        fail(QStringLiteral("%1 bytes left over after the last field")
                 .arg(m_data.size() - m_position));
    return ok();
}

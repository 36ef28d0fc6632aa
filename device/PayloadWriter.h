// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// Writes big-endian fields; the counterpart of PayloadReader.
class PayloadWriter
{
public:
    void u8(quint8 value);
    void u16(quint16 value);
    void u32(quint32 value);
    void u64(quint64 value);
    void i32(qint32 value) { u32(static_cast<quint32>(value)); }
    void i64(qint64 value) { u64(static_cast<quint64>(value)); }
    void bytes(const QByteArray &value) { m_data += value; }
    // Texts longer than their length field allows are cut at a character boundary.
    void shortText(const QString &text);
    void longText(const QString &text);

    QByteArray data() const { return m_data; }

private:
    QByteArray m_data;
};

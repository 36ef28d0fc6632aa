// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Reads big-endian fields from a payload. The first field that runs past the end stops the
// reader: later reads give zero or empty, and error() names that field.
class PayloadReader
{
public:
    explicit PayloadReader(QByteArrayView payload) : m_data(payload) {}

    quint8 u8(const QString &field);
    quint16 u16(const QString &field);
    quint32 u32(const QString &field);
    quint64 u64(const QString &field);
    qint32 i32(const QString &field) { return static_cast<qint32>(u32(field)); }
    qint64 i64(const QString &field) { return static_cast<qint64>(u64(field)); }
    QByteArray bytes(qsizetype count, const QString &field);
    // Length-prefixed UTF-8 (one length byte, or two for long texts); invalid sequences
    // become replacement characters.
    QString shortText(const QString &field);
    QString longText(const QString &field);

    // Marks the payload malformed; the first reason is kept.
    void fail(const QString &reason);
    // Fails when bytes are left over, then tells whether everything was read cleanly.
    bool finish();

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

private:
    const char *take(qsizetype count, const QString &field);

    QByteArrayView m_data;
    qsizetype m_position = 0;
    QString m_error;
};

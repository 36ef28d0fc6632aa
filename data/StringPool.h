// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <vector>

// Interned texts: a value that repeats over many rows (a name, a card number, an entry type) is
// kept once and rows hold its 32-bit id. Id 0 is the empty text.
class StringPool
{
public:
    StringPool();

    quint32 intern(const QString &text);
    // The same for UTF-8 text, looked up by its bytes so that a repeated text is not decoded
    // again.
    quint32 internUtf8(QByteArrayView utf8);
    const QString &at(quint32 id) const { return m_texts[id]; }
    qsizetype size() const { return qsizetype(m_texts.size()); }
    void clear();

private:
    std::vector<QString> m_texts;
    QHash<QString, quint32> m_ids;
    QHash<QByteArray, quint32> m_utf8Ids;
};

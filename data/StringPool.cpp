// SPDX-License-Identifier: GPL-3.0-or-later
#include "StringPool.h"

// Gives each distinct text an id, its index in m_texts; two hashes find it again by QString or by
// UTF-8 bytes.
StringPool::StringPool()
{
    clear();
}

quint32 StringPool::intern(const QString &text)
{
    if (text.isEmpty())
        return 0;
    const auto found = m_ids.constFind(text);
    if (found != m_ids.constEnd())
        return *found;
    const auto id = quint32(m_texts.size());
    m_texts.push_back(text);
    m_ids.insert(text, id);
    return id;
}

quint32 StringPool::internUtf8(QByteArrayView utf8)
{
    if (utf8.isEmpty())
        return 0;
    const QByteArray key = QByteArray::fromRawData(utf8.data(), utf8.size());
    const auto found = m_utf8Ids.constFind(key);
    if (found != m_utf8Ids.constEnd())
        return *found;
    const quint32 id = intern(QString::fromUtf8(utf8));
    // The lookup key only borrowed the caller's bytes; the stored key must own a copy.
    m_utf8Ids.insert(utf8.toByteArray(), id);
    return id;
}

void StringPool::clear()
{
    m_utf8Ids.clear();
    m_ids.clear();
    // Slot 0 is the empty text, so the first text interned gets id 1.
    m_texts.assign(1, QString());
}

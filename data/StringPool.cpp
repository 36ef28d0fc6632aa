#include "StringPool.h"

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

void StringPool::clear()
{
    m_ids.clear();
    m_texts.assign(1, QString());
}

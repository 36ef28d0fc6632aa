// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConnectionString.h"

namespace {

// Turns a "Key=Value;..." setting into a list of entries and answers lookups on it. parse finds
// each key and lets readValue take the value and move the shared position to its end. Entries keep
// the key as written; canonicalKey maps spellings through the alias table whenever keys are
// compared, so parse, find and redacted agree on which keys are the same. redacted writes the
// entries back with quoting that readValue undoes.
struct Alias
{
    const char *alias;
    const char *key;
};

// Spellings that OLE DB and ODBC connection strings use for the same settings.
constexpr Alias Aliases[] = {
    {"server", ConnectionString::DataSource},
    {"address", ConnectionString::DataSource},
    {"addr", ConnectionString::DataSource},
    {"network address", ConnectionString::DataSource},
    {"database", ConnectionString::InitialCatalog},
    {"uid", ConnectionString::UserId},
    {"user", ConnectionString::UserId},
    {"user id", ConnectionString::UserId},
    {"pwd", ConnectionString::Password},
    {"wsid", ConnectionString::WorkstationId},
    {"sslmode", ConnectionString::SslMode},
    {"sslrootcert", ConnectionString::SslRootCert},
};

// Reads one value starting at pos (after "="); leaves pos on the ";" that ends it, or past the end.
QString readValue(const QString &text, qsizetype &pos)
{
    while (pos < text.size() && text[pos].isSpace())
        ++pos;
    if (pos < text.size() && (text[pos] == u'"' || text[pos] == u'\'')) {
        const QChar quote = text[pos++];
        QString value;
        while (pos < text.size()) {
            if (text[pos] == quote) {
                // Two quotes in a row add one and reading goes on, so "a""b" gives a"b; a single
                // one ends the value. Without a closing quote the value runs to the end of the
                // text.
                if (pos + 1 < text.size() && text[pos + 1] == quote) {
                    value += quote;
                    pos += 2;
                    continue;
                }
                ++pos;
                break;
            }
            value += text[pos++];
        }
        // What stands between the closing quote and the next ";" is dropped, so that pos ends
        // where parse expects it: "ab"cd; gives ab.
        while (pos < text.size() && text[pos] != u';')
            ++pos;
        return value;
    }
    const qsizetype start = pos;
    while (pos < text.size() && text[pos] != u';')
        ++pos;
    return text.mid(start, pos - start).trimmed();
}

} // namespace

ConnectionString ConnectionString::parse(const QString &text)
{
    ConnectionString result;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype equals = text.indexOf(u'=', pos);
        const qsizetype semicolon = text.indexOf(u';', pos);
        // In "abc;Server=x" the "=" is at 10 and the ";" at 3, so "abc" is skipped and reading
        // goes on at 4. Without this test the key would be "abc;Server".
        if (equals < 0 || (semicolon >= 0 && semicolon < equals)) {
            // A part without "=" carries nothing.
            if (semicolon < 0)
                break;
            pos = semicolon + 1;
            continue;
        }
        const QString key = text.mid(pos, equals - pos).simplified();
        pos = equals + 1;
        const QString value = readValue(text, pos);
        ++pos; // the ";"
        // Tested only after the value was read, so "=x;" is passed over whole.
        if (key.isEmpty())
            continue;
        const QString canonical = canonicalKey(key);
        // Drops an earlier entry under any spelling: "Server=a;Addr=b" leaves only Addr=b. This
        // keeps one entry per canonical key, so find can stop at its first match.
        result.m_entries.removeIf([&](const Entry &entry) {
            return canonicalKey(entry.key).compare(canonical, Qt::CaseInsensitive) == 0;
        });
        result.m_entries.append({key, value});
    }
    return result;
}

QString ConnectionString::canonicalKey(const QString &key)
{
    const QString simple = key.simplified();
    for (const Alias &alias : Aliases) {
        if (simple.compare(QLatin1String(alias.alias), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(alias.key);
    }
    // Comes back in the caller's own case, which is why the callers compare ignoring case.
    return simple;
}

// The pointer leads into m_entries and holds only while that list is unchanged.
const ConnectionString::Entry *ConnectionString::find(const QString &key) const
{
    const QString canonical = canonicalKey(key);
    for (const Entry &entry : m_entries) {
        if (canonicalKey(entry.key).compare(canonical, Qt::CaseInsensitive) == 0)
            return &entry;
    }
    return nullptr;
}

bool ConnectionString::contains(const QString &key) const
{
    return find(key) != nullptr;
}

QString ConnectionString::value(const QString &key) const
{
    const Entry *entry = find(key);
    // "Server=" also gives an empty value; contains tells it from an absent key.
    return entry ? entry->value : QString();
}

QString ConnectionString::redacted() const
{
    const QString passwordKey = QString::fromLatin1(Password);
    QStringList parts;
    for (const Entry &entry : m_entries) {
        const bool secret = canonicalKey(entry.key).compare(passwordKey, Qt::CaseInsensitive) == 0;
        QString value = secret ? QStringLiteral("***") : entry.value;
        // Bare, such a value could end at its ";", be taken for a quoted one or lose its outer
        // blanks when parsed again. a;"b is written as "a;""b".
        if (value.contains(u';') || value.contains(u'"') || value.contains(u'\'') ||
            value != value.trimmed())
            value = u'"' + QString(value).replace(u'"', QStringLiteral("\"\"")) + u'"';
        parts << entry.key + u'=' + value;
    }
    return parts.join(u';');
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "TextPattern.h"

namespace {

// "*" any run, "?" one character, everything else literal; the whole text must match.
QRegularExpression wildcardPattern(const QString &foldedEntry)
{
    QString expression;
    for (const QChar c : foldedEntry) {
        if (c == QLatin1Char('*'))
            expression += QStringLiteral(".*");
        else if (c == QLatin1Char('?'))
            expression += QLatin1Char('.');
        else
            expression += QRegularExpression::escape(QString(c));
    }
    QRegularExpression pattern(QStringLiteral("\\A(?:%1)\\z").arg(expression),
                               QRegularExpression::DotMatchesEverythingOption);
    pattern.optimize();
    return pattern;
}

} // namespace

TextPattern::TextPattern(const QString &entry)
    : m_folded(folded(entry)), m_wildcard(hasWildcard(entry))
{
    if (m_wildcard)
        m_pattern = wildcardPattern(m_folded);
}

bool TextPattern::matches(const QString &text) const
{
    const QString value = folded(text);
    return m_wildcard ? m_pattern.match(value).hasMatch() : value == m_folded;
}

// The dotted and dotless i pair up by Turkish rules before the general case folding, which would
// fold I to i and İ to "i" with a combining dot.
QString TextPattern::folded(const QString &text)
{
    QString result = text;
    for (QChar &c : result) {
        if (c == u'I')
            c = u'ı';
        else if (c == u'İ')
            c = u'i';
    }
    return result.toCaseFolded();
}

bool TextPattern::hasWildcard(const QString &entry)
{
    return entry.contains(QLatin1Char('*')) || entry.contains(QLatin1Char('?'));
}

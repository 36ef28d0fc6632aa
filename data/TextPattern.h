// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRegularExpression>
#include <QString>

// A filter entry for texts: the whole text must equal the entry, letter case ignored by Turkish
// rules (i and İ are one letter, ı and I another); "*" stands for any run of characters and "?"
// for one character.
class TextPattern
{
public:
    explicit TextPattern(const QString &entry);

    bool matches(const QString &text) const;

    // The text with its case folded by Turkish rules: "İSMAİL IŞIK" gives "ismail ışık".
    static QString folded(const QString &text);
    static bool hasWildcard(const QString &entry);

private:
    QString m_folded;
    QRegularExpression m_pattern;
    bool m_wildcard = false;
};

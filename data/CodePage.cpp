// SPDX-License-Identifier: GPL-3.0-or-later
#include "CodePage.h"

#include <QTextCodec>

#include <algorithm>

#include <stdexcept>

namespace {

// Converts text between Unicode and one 8-bit codec that the whole process shares, and replaces or
// drops characters that do not show. The codec stays null until setName chooses one or the first
// use of codec() falls back to DefaultName; encode, decode and name go through it. visibleText
// does not use the codec: it judges characters by their Unicode category alone.
QTextCodec *g_codec = nullptr;

QTextCodec *codec()
{
    if (!g_codec)
        g_codec = QTextCodec::codecForName(CodePage::DefaultName);
    return g_codec;
}

enum class Visibility { Visible, Space, Nothing };

Visibility visibilityOf(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return Visibility::Space;
    case QChar::Other_Format:
        return Visibility::Nothing;
    default:
        return Visibility::Visible;
    }
}

bool isPlainAscii(const QString &text)
{
    // 0x7F (DEL) is a control, so it is left out; an empty text passes and is returned as it is.
    return std::all_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
}

} // namespace

void CodePage::setName(const QString &name)
{
    // Looked up into a local first, so an unknown name throws and leaves the codec in use
    // unchanged.
    QTextCodec *found = QTextCodec::codecForName(name.toLatin1());
    if (!found)
        throw std::invalid_argument("unknown code page: " + name.toStdString());
    g_codec = found;
}

QString CodePage::name()
{
    return QString::fromLatin1(codec()->name());
}

QByteArray CodePage::encode(const QString &text)
{
    return codec()->fromUnicode(text);
}

QByteArray CodePage::encode(const QString &text, int maxBytes)
{
    return encode(text).left(maxBytes);
}

QString CodePage::decode(const QByteArray &bytes)
{
    return codec()->toUnicode(bytes);
}

QString CodePage::visibleText(const QString &text)
{
    // Most names are plain: those are kept without a copy.
    if (isPlainAscii(text))
        return text;
    QString visible;
    visible.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        char32_t c = unit.unicode();
        qsizetype units = 1;
        // U+1F600 is stored as D83D DE00: the pair is joined so that the category is that of the
        // real character, and both units are copied. A lone surrogate is kept as visible.
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(unit, text.at(i + 1));
            units = 2;
        }
        switch (visibilityOf(c)) {
        case Visibility::Visible:
            visible.append(text.constData() + i, units);
            break;
        case Visibility::Space:
            visible.append(QLatin1Char(' '));
            break;
        case Visibility::Nothing:
            break;
        }
        // The loop adds the other 1, so a pair advances i by 2.
        i += units - 1;
    }
    return visible;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceText.h"

namespace {

bool breaksALine(QChar character)
{
    switch (character.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

} // namespace

QString DeviceText::forLog(const QString &text)
{
    QString shown = text.size() > MaxLogged ? text.left(MaxLogged - 1) : text;
    // A cut between the halves of a surrogate pair would leave half a character.
    if (shown.size() < text.size() && !shown.isEmpty() && shown.back().isHighSurrogate())
        shown.chop(1);
    for (QChar &character : shown) {
        if (!character.isSurrogate() && breaksALine(character))
            character = QLatin1Char(' ');
    }
    if (shown.size() < text.size())
        shown += QChar(0x2026);
    return shown;
}
